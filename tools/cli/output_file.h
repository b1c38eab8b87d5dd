// SPDX-License-Identifier: MIT
// Safe inputs and outputs.  A job writes to a new temporary file beside its
// target (through symbolic links: beside the file they name), and the file
// is put in place only when the job succeeded, so the target is never left
// half-written; without -f it is put there only if no file appeared at the
// path meanwhile.  Temporary files and folders, and the files a failed run
// made, are removed on failure and on every signal that ends the process.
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

// Checks that path can be read as a pack before anything else is looked at:
// it exists, is a regular file or a block device (never a pipe, which would
// block or give no size, nor a folder), and starts with the pack magic.
// Returns true when it can; false with error set ("IN is a folder", ...).
bool input_usable(const fs::path &path, std::string &error);

// Where the bytes written to path end up: path with every symbolic link on
// the way followed (to a file that may not exist yet).  Links are followed
// to the last one that names a path, so /dev/stdout redirected to a file is
// that file.
fs::path follow_links(const fs::path &path);

// How an output may be written.
enum class OutputNeeds {
  kSeek,      // a pack: written with seeks, so pipes and terminals are refused
  kSequence,  // a listing or a picture: written front to back, pipes are fine
};

// A temporary file standing in for target until commit.
struct OutputFile {
  fs::path target;       // as the user named it
  fs::path resolved;     // the file the bytes go to: target, links followed
  fs::path temp;         // empty when none is held
  bool replace = false;  // -f: an existing file may be replaced
  // The target itself is written: it exists and is no regular file (a
  // device such as /dev/null), which a rename would replace.
  bool direct = false;
  bool in_folder = false;  // output_begin_in_folder: the name itself, no link followed
};

// Creates a new empty file ".NAME.pakmora-XXXXXX" beside the resolved
// target (made unique; never an existing file) and registers it for
// cleanup.  Returns true with out set; false with error set when the folder
// cannot take a new file, or the target cannot seek and needs says it must.
// An existing target that is no regular file or folder is written in place
// (out.direct).
bool output_begin(OutputFile &out, const fs::path &target, bool replace, OutputNeeds needs,
                  std::string &error);

// As output_begin for a file of a job's own name in a folder it fills
// (unpack, preview): the name itself is the target, never what a link there
// names, and nothing at the name is opened (a pipe never blocks the job); at
// commit the name is replaced (replace) or must still be free.  Check the
// name with folder_output_allowed first.  Returns true with out set; false
// with error set.
bool output_begin_in_folder(OutputFile &out, const fs::path &target, bool replace,
                            std::string &error);

// Puts the temporary file in place of the resolved target, keeping an
// existing target's permissions.  Without replace it fails when a file has
// appeared at the target since the job began (the new output is removed,
// the file found there kept).  Returns true on success; on failure the
// temporary file is removed and error set.
bool output_commit(OutputFile &out, std::string &error);

// Removes the temporary file, if any.  Safe to call twice.
void output_discard(OutputFile &out);

// Creates a new empty file named prefix + "XXXXXX" in folder, registered for
// cleanup (no signal comes between the two).  Returns its path, or an empty
// path with error set.
fs::path create_unique_file(const fs::path &folder, const std::string &prefix, std::string &error);

// Creates a new folder named prefix + "XXXXXX" in the system's temporary
// folder, registered for cleanup.  Returns its path, or an empty path with
// error set.
fs::path create_unique_folder(const std::string &prefix, std::string &error);

// Creates the folder dir, registered for cleanup.  Returns false with ec set
// when it cannot be made (or exists).
bool create_folder(const fs::path &dir, std::error_code &ec);

// Writes text to target ("-" or empty: standard output) as the output of a
// job reading input: checked by output_allowed, then through output_begin and
// output_commit.  Returns true; false with error set, leaving no file.
bool write_text_output(const fs::path &input, const std::string &target, bool force,
                       const std::string &text, std::string &error);

// Files and folders to remove should the process be ended by a signal (a
// folder once its files are gone).  Register a name before it is made and
// take it out (unregister, every registration of it) once it is no longer to
// go, so no moment has the file without the name.  Both take a lock the
// signal handler never takes, and cost the same however many are held; the
// handler reads only what is published whole.  Any length of path.
void cleanup_register(const fs::path &path);
void cleanup_unregister(const fs::path &path);

// Installs the handlers that remove the registered paths, then end the
// process by the same signal: every signal whose default is to end it and
// that can be caught (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, ...).  Ignored signals stay ignored.
void cleanup_install();

}  // namespace pakmora_cli

#endif
