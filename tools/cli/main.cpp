// pakmora: the command-line host of the library.
//
//   pakmora [OPTIONS] COMMAND [OPTIONS] ARGS
//
// Options may come before or after the command, short ones may be bundled
// (-vf), and "--" ends them.  Exit status: 0 success, 1 the job failed,
// 2 a usage error; every failure prints one "pakmora: ..." line on standard
// error.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "commands.h"
#include "output_file.h"
#include "pakmora.h"
#include "terminal.h"

using namespace pakmora_cli;

namespace {

const char kGeneralHelp[] =
    "Usage: pakmora [OPTIONS] COMMAND [ARGS]\n"
    "Convert picture resource packs.\n"
    "\n"
    "Commands:\n"
    "  list PACK [-o FILE]      write PACK's listing, one line per entry\n"
    "                           (--json: one JSON document)\n"
    "  info PACK                describe PACK in a few lines\n"
    "  extract PACK NAME -o FILE\n"
    "                           write a picture, or a rectangle of it\n"
    "                           (--region), as raw pixels or a PNG (--png)\n"
    "  compress IN OUT          compress the raw pack IN into OUT\n"
    "  decompress IN OUT        decompress the compressed pack IN into OUT\n"
    "  verify PACK              check that every picture of the raw pack PACK\n"
    "                           survives a compression and a decompression\n"
    "  preview PACK -o DIR      one PNG per picture and an index.html showing them\n"
    "  diff A B                 compare two packs picture by picture (exit 1 when\n"
    "                           they differ)\n"
    "  help [COMMAND]           show this help or a command's help\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   show every library message as it comes, on standard error\n"
    "  -q, --quiet     no summary line and no progress bar\n"
    "  -f, --force     overwrite an existing output file\n"
    "  -j, --jobs N    worker threads of compress, decompress and verify, 0 to\n"
    "                  256 (default 0: one per core)\n"
    "  -h, --help      show help (pakmora COMMAND --help for a command)\n"
    "      --version   print the version\n"
    "\n"
    "An existing output file is kept unless -f is given, and the input is never\n"
    "overwritten.  Every output is written to a temporary file beside it and\n"
    "renamed into place only when the job succeeded.  Without -q a one-line summary\n"
    "(entries, sizes, ratio, time) goes to standard error, and on a terminal a\n"
    "progress bar is shown for jobs that take more than a second.\n"
    "\n"
    "Exit status: 0 success, 1 the job failed, 2 usage error.\n";

struct CommandInfo {
  const char *name;
  size_t operands;  // exactly this many
  const char *operand_names[2];
  const char *help;
};

const CommandInfo kCommands[] = {
    {"list",
     1,
     {"PACK", nullptr},
     "Usage: pakmora list PACK [--json] [-o FILE]\n"
     "Write the listing of PACK (raw or compressed), one CR LF line per entry:\n"
     "name, type, width, height, payload offset, raw and stored sizes, ratio.\n"
     "\n"
     "  --json              write one JSON document instead, for scripts: the\n"
     "                      header (count, tiled, tile method, the bytes it does\n"
     "                      not interpret, in hex) and per entry its name, type,\n"
     "                      size, offset, lengths, raw size and ratio, with the\n"
     "                      header and tile sizes of a stored tiled picture\n"
     "                      (schema \"pakmora-list\" version 1, in the README)\n"
     "  -o, --output FILE   write the listing to FILE (default, or \"-\": standard\n"
     "                      output)\n"
     "  -f, --force         overwrite an existing FILE\n"
     "  -v, --verbose       show the library's messages on standard error\n"
     "  -q, --quiet         no summary line\n"},
    {"compress",
     2,
     {"IN", "OUT"},
     "Usage: pakmora compress IN OUT [--payloads-only]\n"
     "Compress the raw pack IN into the pack OUT: whole pictures as LZ4 blocks,\n"
     "or tiles when IN's header asks for them.  JPEG blocks are copied.\n"
     "\n"
     "  --payloads-only   write the padded compressed payloads alone: no header,\n"
     "                    no entry table, no picture sizes (the result is no pack)\n"
     "  -j, --jobs N      worker threads, 0 to 256 (default 0: one per core);\n"
     "                    the output is the same for every N\n"
     "  -f, --force       overwrite an existing OUT\n"
     "  -v, --verbose     show the library's messages on standard error\n"
     "  -q, --quiet       no summary line and no progress bar\n"},
    {"decompress",
     2,
     {"IN", "OUT"},
     "Usage: pakmora decompress IN OUT\n"
     "Decompress the compressed pack IN back into the raw pack OUT.\n"
     "\n"
     "  -j, --jobs N      worker threads, 0 to 256 (default 0: one per core);\n"
     "                    the output is the same for every N\n"
     "  -f, --force       overwrite an existing OUT\n"
     "  -v, --verbose     show the library's messages on standard error\n"
     "  -q, --quiet       no summary line and no progress bar\n"},
    {"verify",
     1,
     {"PACK", nullptr},
     "Usage: pakmora verify PACK\n"
     "Compress the raw pack PACK and decompress it again in a temporary folder,\n"
     "then compare entry by entry whether every picture came back byte for byte\n"
     "(its name, width, height and pixels, or its JPEG block).  Type codes are\n"
     "not compared: they change on the way by design.  Mismatches, and with -v\n"
     "every entry, are reported on standard output, then a final line.\n"
     "Exit status 1 when any picture did not come back.\n"
     "\n"
     "  -j, --jobs N      worker threads, 0 to 256 (default 0: one per core);\n"
     "                    the output is the same for every N\n"
     "  -v, --verbose     every entry, and the library's messages on standard error\n"
     "  -q, --quiet       no final line when all is well, no progress bar\n"},
    {"info",
     1,
     {"PACK", nullptr},
     "Usage: pakmora info PACK\n"
     "Describe PACK in a few lines for a person: its entries, file size and\n"
     "tiled flag; whether it looks raw or compressed, told from its type codes\n"
     "(a pack carries no mark of either: 1, 11, 30, 32, 34, 36 stand only in raw\n"
     "packs, 14, 15, 31, 33 and tiled pictures only in compressed ones); the\n"
     "entries of each type code; the pictures' total raw and stored sizes.\n"
     "Reads the entry table and the headers of tiled pictures, no pixels.\n"},
    {"extract",
     2,
     {"PACK", "NAME"},
     "Usage: pakmora extract PACK NAME -o FILE [--region X,Y,W,H]\n"
     "                       [--png [--show TYPE=LAYOUT,...]]\n"
     "Write the picture NAME of PACK (raw or compressed), or a rectangle of it,\n"
     "to FILE: its pixels as they stand, rows top to bottom with nothing\n"
     "between them, or a PNG.  A tiled picture decodes only the tiles the\n"
     "rectangle touches.  A JPEG block has no pixels and is refused.\n"
     "\n"
     "  -o, --output FILE       the file to write (\"-\": standard output, raw\n"
     "                          pixels only)\n"
     "      --region X,Y,W,H    the W x H pixels whose top-left pixel is (X, Y)\n"
     "                          (default: the whole picture)\n"
     "      --png               write a PNG, 8 bits per channel, with the layout\n"
     "                          used in its \"pixel-layout\" text chunk\n"
     "      --show TYPE=LAYOUT,...\n"
     "                          how to show the pixels of a type code (with\n"
     "                          --png; may be repeated).  Layouts: gray8, a8,\n"
     "                          rgb565, bgr565, rgb888, bgr888, argb8888,\n"
     "                          rgba8888, bgra8888, abgr8888.  A rule for a raw\n"
     "                          type also covers its compressed form and its\n"
     "                          tiled pictures.  Default by pixel size: 1 gray8,\n"
     "                          2 rgb565, 3 rgb888, 4 rgba8888\n"
     "  -f, --force             overwrite an existing FILE\n"
     "  -q, --quiet             no summary line\n"},
    {"preview",
     1,
     {"PACK", nullptr},
     "Usage: pakmora preview PACK -o DIR [--show TYPE=LAYOUT,...]\n"
     "Write every picture of PACK (raw or compressed) as a PNG into the folder\n"
     "DIR, and DIR/index.html, a page (plain HTML and CSS, nothing loaded from\n"
     "elsewhere) that shows them in a grid with name, type, size and ratio.\n"
     "JPEG blocks, empty pictures and entries that cannot be read appear as\n"
     "labelled boxes.  The PNGs are named NNN-NAME.png: NNN the entry's place\n"
     "in the table, NAME its name with every byte but letters, digits, '-' and\n"
     "'_' made '_'.  DIR is created when missing (its parent must exist); files\n"
     "of the preview that exist in DIR are replaced only with -f, other files\n"
     "are left alone.  Exit status 1 also when an entry could not be read.\n"
     "\n"
     "  -o, --output DIR        the folder to write into\n"
     "      --show TYPE=LAYOUT,...\n"
     "                          how to show the pixels of a type code (may be\n"
     "                          repeated).  Layouts: gray8, a8, rgb565, bgr565,\n"
     "                          rgb888, bgr888, argb8888, rgba8888, bgra8888,\n"
     "                          abgr8888.  A rule for a raw type also covers its\n"
     "                          compressed form and its tiled pictures.  Default\n"
     "                          by pixel size: 1 gray8, 2 rgb565, 3 rgb888,\n"
     "                          4 rgba8888\n"
     "  -f, --force             replace existing files of the preview\n"
     "  -q, --quiet             no summary line\n"},
    {"diff",
     2,
     {"A", "B"},
     "Usage: pakmora diff A B\n"
     "Compare the packs A and B entry by entry.  Entries pair by name (the n-th\n"
     "entry of a name in A with the n-th of that name in B).  Reported, one line\n"
     "each: entries only in one pack (or renamed: the same picture under another\n"
     "name at the same place), type changes, size changes, and pictures whose\n"
     "pixels differ, with the first differing pixel (x, y) in row order; also\n"
     "changed header bytes (tiled flag, tile method, bytes 6-12 and 15).\n"
     "Compressed pictures are decoded on the way, so a raw pack and its\n"
     "compressed form compare equal: a type code and its compressed form (1 and\n"
     "14, 34 and 35, ...) count as the same, and so does 39, a tiled picture.\n"
     "JPEG blocks compare byte for byte.  A final line follows.\n"
     "Exit status: 0 equal, 1 different, 2 usage error or a pack or entry that\n"
     "cannot be read.\n"
     "\n"
     "  -v, --verbose           also a line for every equal entry\n"
     "  -q, --quiet             no final line when the packs are equal\n"},
};

const CommandInfo *find_command(const std::string &name) {
  for (const CommandInfo &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int usage_error(const std::string &command, const std::string &message) {
  std::string where = command.empty() ? "" : command + ": ";
  std::string see = command.empty() ? "pakmora --help" : "pakmora " + command + " --help";
  std::fprintf(stderr, "pakmora: %s%s (see '%s')\n", where.c_str(), message.c_str(), see.c_str());
  return kExitUsage;
}

int show_help(const CommandInfo *c) {
  std::fputs(c ? c->help : kGeneralHelp, stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// What the command line asks for.
struct Request {
  Options options;
  bool help = false;
  bool version = false;
  std::string error;  // the first usage error; empty when none
};

void note_error(Request &r, const std::string &message) {
  if (r.error.empty()) r.error = message;
}

// Takes the value of an option that needs one: the rest of a bundle ("-oFILE"),
// the text after "=" ("--output=FILE"), or the next argument.
bool take_value(int argc, char **argv, int &i, const char *inline_value, std::string &value) {
  if (inline_value && *inline_value) return value = inline_value, true;
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

bool is_one_of(const std::string &command, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (command == n) return true;
  return false;
}

// Options that take a value, and the commands that have them.
bool has_output(const std::string &c) { return is_one_of(c, {"list", "extract", "preview"}); }
bool has_jobs(const std::string &c) { return is_one_of(c, {"compress", "decompress", "verify"}); }
bool has_show(const std::string &c) { return is_one_of(c, {"extract", "preview"}); }

// Reads N of -j N: a decimal number from 0 to 256.
bool parse_jobs(const std::string &text, int &jobs) {
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n > 256) return false;
  jobs = n;
  return true;
}

// Applies the value of the option called shown ("-o", "--output") with long
// name name to the request.
void apply_value(Request &r, const std::string &name, const std::string &shown,
                 const std::string &value) {
  Options &o = r.options;
  std::string error;
  if (name == "output") {
    o.output = value;
  } else if (name == "jobs") {
    if (!parse_jobs(value, o.jobs))
      note_error(r, "option '" + shown + "' needs a number from 0 to 256, not '" + value + "'");
  } else if (name == "region") {
    if (!parse_region(value, o.region, error)) note_error(r, "option '" + shown + "': " + error);
    o.has_region = true;
  } else if (name == "show") {
    if (!parse_show(value, o.show, error)) note_error(r, error);  // it names --show
  }
}

// What a value-taking option needs, for its message.
const char *value_word(const std::string &name) {
  if (name == "jobs") return "a number N";
  if (name == "region") return "X,Y,W,H";
  if (name == "show") return "TYPE=LAYOUT,...";
  return "a FILE";
}

Request parse(int argc, char **argv) {
  Request r;
  Options &o = r.options;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      if (o.command.empty() && !options_done)
        o.command = arg;
      else
        o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      if (o.command.empty()) note_error(r, "a command is needed before '--'");
      continue;
    }
    if (arg[1] == '-') {  // long option
      std::string name = arg.substr(2), value;
      size_t eq = name.find('=');
      const char *inline_value = nullptr;
      if (eq != std::string::npos) inline_value = argv[i] + 2 + eq + 1, name.resize(eq);
      const bool takes_value =
          (name == "output" && has_output(o.command)) || (name == "jobs" && has_jobs(o.command)) ||
          (name == "region" && o.command == "extract") || (name == "show" && has_show(o.command));
      if (takes_value) {
        if ((inline_value && !*inline_value) || !take_value(argc, argv, i, inline_value, value))
          note_error(r, "option '--" + name + "' needs " + value_word(name));
        else
          apply_value(r, name, "--" + name, value);
        continue;
      }
      if (inline_value) {
        note_error(r, "option '--" + name + "' takes no value");
        continue;
      }
      if (name == "help")
        r.help = true;
      else if (name == "version" && o.command.empty())
        r.version = true;
      else if (name == "verbose")
        o.verbose = true;
      else if (name == "quiet")
        o.quiet = true;
      else if (name == "force")
        o.force = true;
      else if (name == "payloads-only" && o.command == "compress")
        o.payloads_only = true;
      else if (name == "json" && o.command == "list")
        o.json = true;
      else if (name == "png" && o.command == "extract")
        o.png = true;
      else
        note_error(r, "unknown option '" + arg + "'");
      continue;
    }
    for (size_t k = 1; k < arg.size(); ++k) {  // bundle of short options
      char c = arg[k];
      if (c == 'h')
        r.help = true;
      else if (c == 'v')
        o.verbose = true;
      else if (c == 'q')
        o.quiet = true;
      else if (c == 'f')
        o.force = true;
      else if ((c == 'o' && has_output(o.command)) || (c == 'j' && has_jobs(o.command))) {
        const std::string name = c == 'o' ? "output" : "jobs", shown = std::string("-") + c;
        std::string value;
        if (!take_value(argc, argv, i, argv[i] + k + 1, value))
          note_error(r, "option '" + shown + "' needs " + value_word(name));
        else
          apply_value(r, name, shown, value);
        break;
      } else {
        note_error(r, std::string("unknown option '-") + c + "'");
        break;
      }
    }
  }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  prepare_streams();
  argv = utf8_arguments(argc, argv);
  Request r = parse(argc, argv);
  Options &o = r.options;

  // "pakmora help [COMMAND]" reads like git's.
  if (o.command == "help" && r.error.empty()) {
    if (o.operands.size() > 1) return usage_error("help", "too many arguments");
    if (o.operands.empty()) return show_help(nullptr);
    const CommandInfo *c = find_command(o.operands[0]);
    if (!c) return usage_error("", "unknown command '" + o.operands[0] + "'");
    return show_help(c);
  }
  const CommandInfo *command = o.command.empty() ? nullptr : find_command(o.command);
  if (!o.command.empty() && !command) return usage_error("", "unknown command '" + o.command + "'");
  if (r.help) return show_help(command);  // help wins over other mistakes
  if (r.version && !command) {
    std::printf("pakmora %s\n", PAKMORA_VERSION);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (!r.error.empty()) return usage_error(o.command, r.error);
  if (!command) return usage_error("", "no command given");
  if (o.operands.size() < command->operands)
    return usage_error(o.command,
                       std::string("missing ") + command->operand_names[o.operands.size()]);
  if (o.operands.size() > command->operands)
    return usage_error(o.command, "unexpected argument '" + o.operands[command->operands] + "'");
  for (size_t i = 0; i < o.operands.size(); ++i) {
    if (std::strcmp(command->operand_names[i], "NAME") == 0) {
      if (o.operands[i].empty()) return usage_error(o.command, "an empty NAME");
      continue;  // a name, not a path
    }
    if (o.operands[i].empty()) return usage_error(o.command, "an empty path");
    // Packs are read and written with seeks: no pipes.
    if (o.operands[i] == "-")
      return usage_error(o.command, std::string(command->operand_names[i]) +
                                        " must be a file, not standard " +
                                        (i == 0 ? "input" : "output"));
  }

  if (o.command == "extract") {
    if (o.output.empty()) return usage_error(o.command, "missing -o FILE");
    if (o.png && o.output == "-")
      return usage_error(o.command, "a PNG must go to a file, not standard output");
    if (!o.show.empty() && !o.png) return usage_error(o.command, "--show needs --png");
  }

  cleanup_install();
  pakmora_set_workers(o.jobs);  // the jobs of list use none
  if (o.command == "list") return o.json ? run_list_json(o) : run_list(o);
  if (o.command == "info") return run_info(o);
  if (o.command == "extract") return run_extract(o);
  if (o.command == "preview") return run_preview(o);
  if (o.command == "diff") return run_diff(o);
  if (o.command == "compress") return run_compress(o);
  if (o.command == "decompress") return run_decompress(o);
  return run_verify(o);
}
