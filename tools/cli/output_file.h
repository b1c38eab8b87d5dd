// Safe outputs: a job writes to a new temporary file beside its target, and
// the file is renamed into place only when the job succeeded, so the target
// is never left half-written.  Temporary files and folders are removed on
// failure, and on SIGINT/SIGTERM while they exist.
#ifndef PAKMORA_CLI_OUTPUT_FILE_H
#define PAKMORA_CLI_OUTPUT_FILE_H

#include <filesystem>
#include <string>

namespace pakmora_cli {

namespace fs = std::filesystem;

// Checks that target may be written as the output of a job reading input:
// it must not be the input itself (the same file by any path or link, also
// with force), must not be a folder, and must not exist unless force is set.
// Returns true when it may; false with error set otherwise.
bool output_allowed(const fs::path &input, const fs::path &target, bool force, std::string &error);

// A temporary file standing in for target until commit.
struct OutputFile {
  fs::path target;
  fs::path temp;  // empty when none is held
  // The target itself is written: it exists and is no regular file (a
  // device such as /dev/null, a pipe), which a rename would replace.
  bool direct = false;
  // An existing target may be replaced (-f).  Without it, on Windows the
  // commit fails should the target have appeared since it was checked.
  bool replace = true;
};

// Creates a new empty file ".NAME.pakmora-XXXXXX" in target's folder (made
// unique; never an existing file).  Returns true with out set; false with
// error set when the folder cannot take a new file.  An existing target
// that is no regular file or folder is written in place (out.direct).
bool output_begin(OutputFile &out, const fs::path &target, std::string &error);

// Renames the temporary file onto the target, replacing it, and keeps an
// existing target's permissions.  Returns true on success; on failure the
// temporary file is removed and error set.
bool output_commit(OutputFile &out, std::string &error);

// Removes the temporary file, if any.  Safe to call twice.
void output_discard(OutputFile &out);

// Creates a new empty file named prefix + "XXXXXX" in folder.  Returns its
// path, or an empty path with error set.
fs::path create_unique_file(const fs::path &folder, const std::string &prefix, std::string &error);

// Creates a new folder named prefix + "XXXXXX" in the system's temporary
// folder.  Returns its path, or an empty path with error set.
fs::path create_unique_folder(const std::string &prefix, std::string &error);

// Files and folders to remove should the process be interrupted; a folder is
// removed only once empty, so register its files after it.  unregister takes
// a path back out.  Paths longer than the fixed slots are not registered.
void cleanup_register(const fs::path &path);
void cleanup_unregister(const fs::path &path);

// Installs the SIGINT/SIGTERM handlers that remove the registered paths.
void cleanup_install();

}  // namespace pakmora_cli

#endif
