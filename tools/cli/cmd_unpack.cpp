// pakmora unpack PACK -o DIR: one picture file per entry and DIR/pakmora.toml,
// which pakmora build turns back into the same raw pack (tools/builder).
#include <cstdio>

#include "commands.h"
#include "job.h"

namespace pakmora_cli {

using namespace pakmora_builder;

int run_unpack(const Options &o) {
  if (o.output.empty()) {
    std::fprintf(stderr, "pakmora: unpack: missing -o DIR (see 'pakmora unpack --help')\n");
    return kExitUsage;
  }
  UnpackOptions options;
  options.layouts = o.show;
  options.force = o.force;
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
