// SPDX-License-Identifier: MIT
// pakmora unpack PACK -o DIR: one picture file per entry and DIR/pakmora.toml,
// which pakmora build turns back into the same raw pack (tools/builder).
#include <cstdio>
#include <unordered_map>

#include "commands.h"
#include "job.h"
#include "output_file.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

// The unpack's files through the output machinery: every name registered for
// the signal cleanup before it is made, taken out once the run has kept it.
class RegisteredFiles : public pakmora_builder::FolderFiles {
 public:
  bool make_folder(const std::string &dir, std::string &error) override {
    std::error_code ec;
    if (create_folder(fs::u8path(dir), ec)) return true;
    return error = "cannot create the folder " + dir + ": " + ec.message(), false;
  }
  std::string begin(const std::string &target, std::string &error) override {
    OutputFile out;
    if (!output_begin_in_folder(out, fs::u8path(target), true, error)) return std::string();
    const std::string temp = out.temp.string();
    open_[temp] = out;
    return temp;
  }
  bool commit(const std::string &temp, const std::string &target, bool existed, bool replace,
              std::string &error) override {
    auto it = open_.find(temp);
    if (it == open_.end()) return error = "no temporary file " + temp, false;
    OutputFile &out = it->second;
    out.replace = replace;
    // A new name is registered before the rename puts it there.
    if (!existed) cleanup_register(out.target);
    if (!output_commit(out, error)) {
      if (!existed) cleanup_unregister(out.target);
      open_.erase(it);
      return false;
    }
    (void)target;
    open_.erase(it);
    return true;
  }
  void remove(const std::string &path) override {
    auto it = open_.find(path);
    if (it != open_.end()) {
      output_discard(it->second);
      open_.erase(it);
      return;
    }
    std::error_code ec;
    fs::remove(fs::u8path(path), ec);
    cleanup_unregister(fs::u8path(path));
  }
  void keep(const std::string &path) override { cleanup_unregister(fs::u8path(path)); }

 private:
  std::unordered_map<std::string, OutputFile> open_;  // temporary -> its output
};

}  // namespace

int run_unpack(const Options &o) {
  if (o.output.empty()) {
    std::fprintf(stderr, "pakmora: unpack: missing -o DIR (see 'pakmora unpack --help')\n");
    return kExitUsage;
  }
  RegisteredFiles files;
  UnpackOptions options;
  options.layouts = o.show;
  options.force = o.force;
  options.files = &files;
  UnpackReport report;
  const Clock::time_point start = Clock::now();
  const int status = unpack_pack(o.operands[0], o.output, options, report);
  if (status != kBuildOk) {
    std::fprintf(stderr, "pakmora: unpack: %s\n", report.error.c_str());
    return status == kBuildManifestError ? kExitUsage : kExitFailed;
  }
  for (const std::string &n : report.notes)
    std::fprintf(stderr, "pakmora: unpack: note: %s\n", n.c_str());
  if (!o.quiet)
    std::fprintf(stderr, "unpack: %s, %zu files and pakmora.toml in %s in %.2f s\n",
                 entries_text(uint32_t(report.entries)).c_str(),
                 report.files.empty() ? size_t(0) : report.files.size() - 1, o.output.c_str(),
                 std::chrono::duration<double>(Clock::now() - start).count());
  return kExitOk;
}

}  // namespace pakmora_cli
