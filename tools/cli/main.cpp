// pakmora: the command-line host of the library.
//
//   pakmora [OPTIONS] COMMAND [OPTIONS] ARGS
//
// Options may come before or after the command, short ones may be bundled
// (-vf), and "--" ends them.  Exit status: 0 success, 1 the job failed,
// 2 a usage error; every failure prints one "pakmora: ..." line on standard
// error.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "arguments.h"
#include "c_header.h"
#include "commands.h"
#include "output_file.h"
#include "pakmora.h"
#include "terminal.h"
#include "text.h"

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
    "                           (--region), as raw pixels or a PNG (--png),\n"
    "                           or a JPEG block's stream (FILE.jpg, --jpeg)\n"
    "  compress IN OUT          compress the raw pack IN into OUT\n"
    "  decompress IN OUT        decompress the compressed pack IN into OUT\n"
    "  verify PACK              check that every picture of the raw pack PACK\n"
    "                           survives a compression and a decompression,\n"
    "                           and that its JPEG blocks are sound\n"
    "  preview PACK -o DIR      one PNG per picture and an index.html showing them\n"
    "  diff A B                 compare two packs picture by picture (exit 1 when\n"
    "                           they differ)\n"
    "  header PACK -o FILE.h    write a C header naming PACK's entries, with its\n"
    "                           size and content hash (and its bytes: --embed)\n"
    "  build SRC -o OUT         build a raw (or --compress: compressed) pack from\n"
    "                           a manifest or a folder of PNG and JPEG files\n"
    "  unpack PACK -o DIR       one picture file per entry and DIR/pakmora.toml,\n"
    "                           from which build makes the raw pack again\n"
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
     "  -q, --quiet         no summary line\n"
     "      --raw, --compressed\n"
     "                      with --json: read PACK as a raw or a compressed pack\n"
     "                      (default: told from each entry)\n"},
    {"compress",
     2,
     {"IN", "OUT"},
     "Usage: pakmora compress IN OUT [--payloads-only] [--tile WxH --method M]\n"
     "Compress the raw pack IN into the pack OUT: whole pictures as LZ4 blocks,\n"
     "or tiles when IN's header asks for them.  JPEG blocks are copied.\n"
     "\n"
     "  --payloads-only   write the padded compressed payloads alone: no header,\n"
     "                    no entry table, no picture sizes (the result is no pack)\n"
     "  --tile WxH        tile the untiled raw pack IN on the way: every picture\n"
     "                    asks for WxH tiles (fitted to its shape)\n"
     "  --method M        the tile method with --tile: rle, lz4 or raw.  IN on\n"
     "                    disk is not changed\n"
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
     "Usage: pakmora verify PACK [--strict]\n"
     "       pakmora verify --hash FILE.h PACK\n"
     "Compress the raw pack PACK and decompress it again in a temporary folder,\n"
     "then compare entry by entry whether every picture came back byte for byte\n"
     "(its name, width, height and pixels, or its JPEG block).  Type codes are\n"
     "not compared: they change on the way by design.  Mismatches, and with -v\n"
     "every entry, are reported on standard output, then a final line.\n"
     "Exit status 1 when any picture did not come back or a JPEG block fails.\n"
     "\n"
     "JPEG blocks are also read marker by marker: a stream that is cut or\n"
     "malformed, or whose frame size is not the block header's width and\n"
     "height, fails the check (JPEG MALFORMED, JPEG SIZE MISMATCH); a stream a\n"
     "baseline device decoder cannot take (progressive, arithmetic-coded,\n"
     "12-bit, CMYK, unusual sampling, ...) is a warning, or with --strict a\n"
     "failure (JPEG NOT BASELINE).\n"
     "\n"
     "      --strict      a JPEG block that is not baseline, or holds no JPEG\n"
     "                    stream at all, fails the check (JPEG NO STREAM)\n"
     "With --hash FILE.h, check instead that PACK (raw or compressed) is the\n"
     "pack the header FILE.h of 'pakmora header' was made from: the same size\n"
     "and XXH3-64 content hash.  A MISMATCH line and exit status 1 when not.\n"
     "\n"
     "      --hash FILE.h     the header to check PACK against\n"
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
     "entries of each type code; the pictures' total raw and stored sizes;\n"
     "the JPEG blocks by kind (baseline, progressive, ..., malformed), how many\n"
     "a baseline device decoder takes, and those whose frame size differs from\n"
     "their block header's.  Reads the entry table, the headers of tiled\n"
     "pictures and the JPEG blocks, no pixels.\n"
     "\n"
     "      --raw               read PACK as a raw pack (as compress takes it)\n"
     "      --compressed        read PACK as a compressed pack (as compress\n"
     "                          writes it); default: told from each entry\n"},
    {"extract",
     2,
     {"PACK", "NAME"},
     "Usage: pakmora extract PACK NAME -o FILE [--region X,Y,W,H]\n"
     "                       [--png [--show TYPE=LAYOUT,...]]\n"
     "       pakmora extract PACK --index N -o FILE ...\n"
     "       pakmora extract PACK NAME -o FILE.jpg|FILE.jpeg|FILE --jpeg\n"
     "Write the picture NAME of PACK (raw or compressed), or a rectangle of it,\n"
     "to FILE: its pixels as they stand, rows top to bottom with nothing\n"
     "between them, or a PNG.  A tiled picture decodes only the tiles the\n"
     "rectangle touches.  A JPEG block has no pixels: its JPEG stream (from SOI\n"
     "to EOI, without the block header) is written instead when FILE ends in\n"
     ".jpg or .jpeg (without --png) or --jpeg is given, a file image viewers\n"
     "open.  A cut or malformed stream is written all the same, with a warning.\n"
     "\n"
     "  -o, --output FILE       the file to write (\"-\": standard output, raw\n"
     "                          pixels or --jpeg only); a name ending in .png\n"
     "                          means --png.  A device (/dev/null) is written\n"
     "                          without -f\n"
     "      --index N           the entry at place N of the table (from 0), in\n"
     "                          place of NAME: names of 8 bytes repeat in packs\n"
     "      --pixels            raw pixels even to a FILE named *.png\n"
     "      --region X,Y,W,H    the W x H pixels whose top-left pixel is (X, Y)\n"
     "                          (default: the whole picture)\n"
     "      --png               write a PNG, 8 bits per channel, with the layout\n"
     "                          used in its \"pixel-layout\" text chunk\n"
     "      --show TYPE=LAYOUT,...\n"
     "                          how to show the pixels of a type code (with\n"
     "                          --png; may be repeated).  Layouts: gray8, a8,\n"
     "                          rgb565, rgb565be, bgr565, rgb565a8, rgb888,\n"
     "                          bgr888, argb8888, rgba8888, bgra8888, abgr8888.\n"
     "                          A rule for a raw type also covers its compressed\n"
     "                          form and its tiled pictures.  Default by pixel\n"
     "                          size: 1 gray8, 2 rgb565, 3 rgb565a8, 4 bgra8888\n"
     "      --layouts FILE      the [layouts] table of a manifest or project file\n"
     "                          (--show rules win)\n"
     "      --jpeg              write the JPEG stream of a JPEG block, whatever\n"
     "                          FILE's name\n"
     "  -f, --force             overwrite an existing FILE\n"
     "  -q, --quiet             no summary line\n"
     "      --raw               read PACK as a raw pack (as compress takes it)\n"
     "      --compressed        read PACK as a compressed pack (as compress\n"
     "                          writes it); default: told from each entry\n"},
    {"preview",
     1,
     {"PACK", nullptr},
     "Usage: pakmora preview PACK -o DIR [--show TYPE=LAYOUT,...]\n"
     "Write every picture of PACK (raw or compressed) as a PNG into the folder\n"
     "DIR, and DIR/index.html, a page (plain HTML and CSS, nothing loaded from\n"
     "elsewhere) that shows them in a grid with name, type, size and ratio.\n"
     "JPEG blocks are decoded (libjpeg-turbo) and shown with their facts;\n"
     "one that does not decode, empty pictures and entries that cannot be read\n"
     "appear as labelled boxes.  The PNGs are named NNN-NAME.png: NNN the entry's place\n"
     "in the table, NAME its name with every byte but letters, digits, '-' and\n"
     "'_' made '_'.  DIR is created when missing (its parent must exist); files\n"
     "of the preview that exist in DIR are replaced only with -f, other files\n"
     "are left alone.  Exit status 1 also when an entry could not be read.\n"
     "\n"
     "  -o, --output DIR        the folder to write into\n"
     "      --show TYPE=LAYOUT,...\n"
     "                          how to show the pixels of a type code (may be\n"
     "                          repeated).  Layouts: gray8, a8, rgb565,\n"
     "                          rgb565be, bgr565, rgb565a8, rgb888, bgr888,\n"
     "                          argb8888, rgba8888, bgra8888, abgr8888.  A rule\n"
     "                          for a raw type also covers its compressed form\n"
     "                          and its tiled pictures.  Default by pixel size:\n"
     "                          1 gray8, 2 rgb565, 3 rgb565a8, 4 bgra8888\n"
     "      --layouts FILE      the [layouts] table of a manifest or project file\n"
     "                          (--show rules win); a rule that matches no entry\n"
     "                          is reported\n"
     "  -j, --jobs N            pictures converted at once, 0 to 256 (default\n"
     "                          0: one per core); the files are the same for\n"
     "                          every N\n"
     "  -f, --force             replace existing files of the preview\n"
     "  -q, --quiet             no summary line\n"
     "      --raw               read PACK as a raw pack (as compress takes it)\n"
     "      --compressed        read PACK as a compressed pack (as compress\n"
     "                          writes it); default: told from each entry\n"},
    {"header",
     1,
     {"PACK", nullptr},
     "Usage: pakmora header PACK -o FILE.h [--prefix NAME]\n"
     "                      [--embed [--align N] [--section NAME]]\n"
     "Write a C header (C99 and C++) for a firmware using PACK: per entry an index\n"
     "constant PREFIX_NAME (the name in upper case, every byte but letters and\n"
     "digits made '_', made unique with _2, _3, ...; a comment maps constants to\n"
     "names) and PREFIX_NAME_TYPE, _WIDTH, _HEIGHT, _BPP, _STORED; PREFIX_COUNT;\n"
     "PREFIX_ENTRIES(X), every entry as X(constant, index, \"name\", type, width,\n"
     "height, bpp, stored); PREFIX_PACK_SIZE and PREFIX_PACK_HASH, the XXH3-64\n"
     "hash (seed 0) of the whole pack file, for the device to compare with the\n"
     "pack it finds in flash ('pakmora verify --hash' checks a pack on the host).\n"
     "\n"
     "  -o, --output FILE.h   the header to write (default, or \"-\": standard\n"
     "                        output)\n"
     "      --prefix NAME     the prefix of every name, a C identifier (default:\n"
     "                        PACK's file name without extension, in upper case)\n"
     "      --embed           also the pack's bytes, as const uint8_t\n"
     "                        PREFIX_PACK_DATA[], defined in the one source file\n"
     "                        that defines PREFIX_PACK_IMPLEMENTATION first\n"
     "      --align N         the array's alignment in bytes, a power of two up\n"
     "                        to 65536 (default 4)\n"
     "      --section NAME    the linker section of the array (letters, digits,\n"
     "                        '_', '.', '$')\n"
     "      --raw             read PACK as a raw pack; --compressed: as a\n"
     "                        compressed one (default: told from each entry)\n"
     "  -f, --force           overwrite an existing FILE.h\n"
     "  -q, --quiet           no summary line\n"},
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
     "  -q, --quiet             no final line when the packs are equal\n"
     "      --raw               read A and B as raw packs (as compress takes them)\n"
     "      --compressed        read A and B as compressed packs; default: told\n"
     "                          from each entry\n"},
    {"build",
     1,
     {"SRC", nullptr},
     "Usage: pakmora build SRC -o OUT [--type N] [--layout NAME]\n"
     "                     [--tiled rle|lz4|raw --tile WxH] [--compress]\n"
     "                     [--raw-out FILE] [--max-bytes N] [--depfile FILE]\n"
     "                     [--header FILE.h [--prefix NAME] [--embed ...]]\n"
     "Build a raw pack from pictures.  SRC is a manifest (.toml, or .json with\n"
     "the same schema; see tools/builder/README.md), or a folder: its\n"
     "pakmora.toml or pakmora.json when it has one, else every .png, .jpg and\n"
     ".jpeg directly in it, sorted by file name in byte order.  The options\n"
     "below are defaults beneath the manifest's own.  Names come from the file\n"
     "names, cut to 8 bytes; names that then collide are an error.  JPEG files\n"
     "become JPEG blocks (type 38) unless --recode.  A table of the pictures goes\n"
     "to standard output.\n"
     "\n"
     "  -o, --output OUT        the pack to write\n"
     "      --type N            type code of the pictures (default 11, or by the\n"
     "                          pixel size of --layout: 30, 1, 32, 11)\n"
     "      --layout NAME       pixel layout (default: by the type's pixel size,\n"
     "                          1 gray8, 2 rgb565, 3 rgb565a8, 4 bgra8888)\n"
     "      --alpha MODE        keep (default), flatten (over white) or premultiply\n"
     "      --dither MODE       none (default), bayer4, bayer8 or diffusion, for\n"
     "                          the 565 layouts\n"
     "      --recode            decode JPEG files to pixels instead of blocks\n"
     "      --tiled METHOD      a tiled pack: rle, lz4 or raw tiles\n"
     "      --tile WxH          the tile size each picture asks for (default 64x64)\n"
     "      --compress          write the compressed pack to OUT\n"
     "      --raw-out FILE      with --compress, keep the raw pack as FILE\n"
     "      --max-bytes N       fail (exit 1, nothing written) when OUT would be\n"
     "                          larger than N bytes\n"
     "      --keep-over-budget  write OUT all the same (still exit 1)\n"
     "      --depfile FILE      write a Makefile depfile: OUT depends on the\n"
     "                          manifest and every picture\n"
     "      --layouts FILE      type -> layout rules of a project file's [layouts]\n"
     "                          table, beneath the manifest's own\n"
     "  -j, --jobs N            worker threads of --compress (default 0: one per\n"
     "                          core); the output is the same for every N\n"
     "      --header FILE.h     also the C header of OUT, as 'pakmora header' writes\n"
     "                          it (with its --prefix, --embed, --align, --section)\n"
     "  -f, --force             overwrite existing outputs\n"
     "  -q, --quiet             no table, no summary line and no progress bar\n"
     "\n"
     "Exit status: 0 built, 1 a picture cannot be read or stored (over 65535\n"
     "pixels a side, over 16777211 bytes of payload) or an output cannot be\n"
     "written or is over budget, 2 a usage or manifest error (unknown key, bad\n"
     "value or pattern, a pattern that matches nothing, a missing file, names\n"
     "that collide).\n"},
    {"unpack",
     1,
     {"PACK", nullptr},
     "Usage: pakmora unpack PACK -o DIR [--show TYPE=LAYOUT,...] [--layouts FILE]\n"
     "Write every entry of PACK (raw or compressed) into the folder DIR: a PNG\n"
     "for pixels, a .jpg for a JPEG block, a .bin for bytes no picture file holds\n"
     "exactly (empty pictures, blocks that are no JPEG file), and\n"
     "DIR/pakmora.toml, so that 'pakmora build DIR -o X' makes the raw pack again\n"
     "byte for byte: header bytes, order, names, type codes and tile sizes.  From\n"
     "a compressed pack it makes the raw pack that compresses back to it.  A\n"
     "decompressed tiled pack has lost its type codes and tile sizes: a note says\n"
     "so.  DIR is created when missing; its files are replaced only with -f.\n"
     "\n"
     "  -o, --output DIR        the folder to write into\n"
     "      --show TYPE=LAYOUT,...\n"
     "                          the layout of a type code's PNGs (default by\n"
     "                          pixel size: 1 gray8, 2 rgb565, 3 rgb565a8,\n"
     "                          4 bgra8888)\n"
     "      --layouts FILE      the [layouts] table of a manifest or project file\n"
     "  -f, --force             replace files of an earlier unpack\n"
     "  -q, --quiet             no summary line\n"},
};

const CommandInfo *find_command(const std::string &name) {
  for (const CommandInfo &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int usage_error(const std::string &command, const std::string &message) {
  std::string where = command.empty() ? "" : command + ": ";
  std::string see = command.empty() ? "pakmora --help" : "pakmora " + command + " --help";
  // The message quotes arguments: one line whatever they hold.
  std::fprintf(stderr, "pakmora: %s%s (see '%s')\n", one_line_text(where).c_str(),
               one_line_text(message).c_str(), see.c_str());
  return kExitUsage;
}

int show_help(const CommandInfo *c) {
  std::fputs(c ? c->help : kGeneralHelp, stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// What the command line asks for.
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
bool has_output(const std::string &c) {
  return is_one_of(c, {"list", "extract", "preview", "build", "unpack", "header"});
}
bool has_jobs(const std::string &c) {
  return is_one_of(c, {"compress", "decompress", "verify", "build", "preview"});
}
bool has_show(const std::string &c) { return is_one_of(c, {"extract", "preview", "unpack"}); }

// Value options of one command: build's settings and compress's tiling.
bool is_build_value(const std::string &c, const std::string &name) {
  if (c == "build")
    return is_one_of(name, {"type", "layout", "alpha", "dither", "tiled", "tile", "raw-out",
                            "max-bytes", "depfile", "layouts"});
  if (c == "compress") return is_one_of(name, {"tile", "method"});
  return name == "layouts" && has_show(c);
}

bool parse_decimal(const std::string &text, uint64_t max, uint64_t &value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + uint64_t(ch - '0');
  }
  return value <= max;
}

bool parse_method(const std::string &text, uint8_t &method) {
  const char *const names[] = {"rle", "lz4", "raw"};
  for (int i = 0; i < 3; ++i)
    if (text == names[i]) return method = uint8_t(i + 1), true;
  return false;
}

bool parse_tile(const std::string &text, std::pair<uint16_t, uint16_t> &tile) {
  const size_t x = text.find('x');
  uint64_t w, h;
  if (x == std::string::npos || !parse_decimal(text.substr(0, x), 65535, w) ||
      !parse_decimal(text.substr(x + 1), 65535, h) || w == 0 || h == 0)
    return false;
  tile = {uint16_t(w), uint16_t(h)};
  return true;
}
// The commands that read packs through the reader, and take --raw / --compressed.
bool has_form(const std::string &c) {
  return is_one_of(c, {"list", "info", "extract", "preview", "diff", "header"});
}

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
  } else if (name == "index") {
    uint32_t n = 0;
    bool ok = !value.empty() && value.size() <= 5;
    for (char ch : value) ok = ok && ch >= '0' && ch <= '9', n = n * 10 + uint32_t(ch - '0');
    if (!ok || n > 65534)
      note_error(
          r, "option '" + shown + "' needs an entry index from 0 to 65534, not '" + value + "'");
    o.index = n;
    o.has_index = true;
  } else if (name == "region") {
    if (!parse_region(value, o.region, error)) note_error(r, "option '" + shown + "': " + error);
    o.has_region = true;
  } else if (name == "show") {
    if (!parse_show(value, o.show, error)) note_error(r, error);  // it names --show
  } else if (name == "prefix") {
    if (!is_c_identifier(value))
      note_error(r, "option '" + shown + "' needs a C identifier, not '" + value + "'");
    o.prefix = value;
  } else if (name == "align") {
    if (!parse_align(value, o.align))
      note_error(
          r, "option '" + shown + "' needs a power of two from 1 to 65536, not '" + value + "'");
  } else if (name == "section") {
    if (!is_section_name(value))
      note_error(r, "option '" + shown + "' needs 1 to 64 letters, digits, '_', '.' or '$', not '" +
                        value + "'");
    o.section = value;
  } else if (name == "hash") {
    o.hash_header = value;
  } else if (name == "header") {
    o.header_out = value;
  } else if (name == "layouts") {
    if (!load_layouts_file(value, r.layouts, error)) note_error(r, "--layouts: " + error);
  } else if (name == "type") {
    uint64_t n = 0;
    if (!parse_decimal(value, 255, n)) note_error(r, "option '" + shown + "' needs 0 to 255");
    o.defaults.type = uint8_t(n);
  } else if (name == "layout") {
    PixelLayout layout = PixelLayout::kGray8;
    if (!layout_from_name(value, layout))
      note_error(r, "unknown layout '" + value + "' (layouts: " + layout_names() + ")");
    o.defaults.layout = layout;
  } else if (name == "alpha") {
    AlphaMode mode = AlphaMode::kKeep;
    if (!alpha_from_name(value, mode))
      note_error(r, "option '" + shown + "' needs keep, flatten or premultiply");
    o.defaults.alpha = mode;
  } else if (name == "dither") {
    Dither d = Dither::kNone;
    if (!dither_from_name(value, d))
      note_error(r, "option '" + shown + "' needs none, bayer4, bayer8 or diffusion");
    o.defaults.dither = d;
  } else if (name == "tiled" || name == "method") {
    uint8_t method = 0;
    if (!parse_method(value, method))
      note_error(r, "option '" + shown + "' needs rle, lz4 or raw, not '" + value + "'");
    o.tile_method = method;
  } else if (name == "tile") {
    std::pair<uint16_t, uint16_t> tile;
    if (!parse_tile(value, tile))
      note_error(r, "option '" + shown + "' needs WxH with sides 1 to 65535, not '" + value + "'");
    o.defaults.tile = tile;
    o.tile_given = true;
  } else if (name == "raw-out") {
    o.raw_out = value;
  } else if (name == "depfile") {
    o.depfile = value;
  } else if (name == "max-bytes") {
    uint64_t n = 0;
    if (!parse_decimal(value, UINT64_MAX / 10, n))
      note_error(r, "option '" + shown + "' needs a number of bytes");
    o.max_bytes = n;
  }
}

// What a value-taking option needs, for its message.
const char *value_word(const std::string &name) {
  if (name == "jobs") return "a number N";
  if (name == "region") return "X,Y,W,H";
  if (name == "show") return "TYPE=LAYOUT,...";
  if (name == "prefix") return "a NAME";
  if (name == "align") return "a number N";
  if (name == "section") return "a NAME";
  if (name == "hash" || name == "header") return "a FILE.h";
  if (name == "tile") return "WxH";
  if (name == "tiled" || name == "method") return "rle, lz4 or raw";
  if (name == "type" || name == "max-bytes") return "a number";
  if (name == "layout" || name == "alpha" || name == "dither") return "a NAME";
  return "a FILE";
}

// Where the command stands: the first argument that is not an option, an
// option's value (of an option that takes one in any command) or after
// "--".  Found first, so that options before the command are read as the
// command reads them.  0 when there is none.
int command_index(int argc, char **argv) {
  static const std::initializer_list<const char *> kValueOptions = {
      "output",  "jobs",   "region",  "show",      "index",   "prefix",  "align",
      "section", "header", "hash",    "type",      "layout",  "alpha",   "dither",
      "tiled",   "tile",   "raw-out", "max-bytes", "depfile", "layouts", "method"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return 0;
    if (arg == "-" || arg.size() < 2 || arg[0] != '-') return i;
    if (arg[1] == '-') {
      const std::string name = arg.substr(2);
      if (name.find('=') == std::string::npos && is_one_of(name, kValueOptions)) ++i;
      continue;
    }
    // A bundle: its value is the rest of it, or the next argument.
    const size_t at = arg.find_first_of("oj", 1);
    if (at != std::string::npos && at + 1 == arg.size()) ++i;
  }
  return 0;
}

}  // namespace

Request pakmora_cli::parse_arguments(int argc, char **argv) {
  Request r;
  Options &o = r.options;
  bool options_done = false;
  const int command_at = command_index(argc, argv);
  if (command_at) o.command = argv[command_at];
  for (int i = 1; i < argc; ++i) {
    if (i == command_at) continue;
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
          (name == "region" && o.command == "extract") || (name == "show" && has_show(o.command)) ||
          (name == "index" && o.command == "extract") ||
          ((name == "prefix" || name == "align" || name == "section") &&
           (o.command == "header" || o.command == "build")) ||
          (name == "header" && o.command == "build") || (name == "hash" && o.command == "verify") ||
          is_build_value(o.command, name);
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
      else if (name == "pixels" && o.command == "extract")
        o.pixels = true;
      else if (name == "embed" && (o.command == "header" || o.command == "build"))
        o.embed = true;
      else if (name == "compress" && o.command == "build")
        o.compress = true;
      else if (name == "keep-over-budget" && o.command == "build")
        o.keep_over_budget = true;
      else if (name == "recode" && o.command == "build")
        o.defaults.recode = true;
      else if (name == "jpeg" && o.command == "extract")
        o.jpeg = true;
      else if (name == "strict" && o.command == "verify")
        o.strict = true;
      else if ((name == "raw" || name == "compressed") && has_form(o.command))
        o.form = name == "raw" ? PAKMORA_FORM_RAW : PAKMORA_FORM_COMPRESSED;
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
  // --show rules win over those of a project file.
  for (const ShowRule &rule : r.layouts)
    if (std::none_of(o.show.begin(), o.show.end(),
                     [&](const ShowRule &x) { return x.type == rule.type; }))
      o.show.push_back(rule);
  return r;
}

// A harness that calls parse_arguments builds this file without main.
#ifndef PAKMORA_CLI_NO_MAIN
int main(int argc, char **argv) {
  prepare_streams();
  argv = utf8_arguments(argc, argv);
  Request r = parse_arguments(argc, argv);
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
    // The tool's version, then the library it loaded: a stale shared library
    // on the search path shows here.
    std::printf("pakmora %s\nlibpakmora %s (%s)\n", PAKMORA_VERSION, pakmora_version(),
                loaded_library_path().c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (!r.error.empty()) return usage_error(o.command, r.error);
  if (!command) return usage_error("", "no command given");
  // extract takes an entry by NAME or by --index N, not both.
  const size_t operands = o.command == "extract" && o.has_index ? 1 : command->operands;
  if (o.operands.size() < operands)
    return usage_error(o.command, std::string("missing ") +
                                      command->operand_names[o.operands.size()] +
                                      (o.command == "extract" ? " (or --index N)" : ""));
  if (o.operands.size() > operands)
    return usage_error(o.command, "unexpected argument '" + o.operands[operands] + "'" +
                                      (o.has_index ? " (--index N names the entry)" : ""));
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
    if (o.png && o.pixels) return usage_error(o.command, "--png and --pixels exclude each other");
    // An output named *.png is a PNG unless --pixels says otherwise.
    const std::string &out = o.output;
    if (!o.pixels && out.size() > 4) {
      std::string ext = out.substr(out.size() - 4);
      for (char &ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (ext == ".png") o.png = true;
    }
    if (o.png && o.output == "-")
      return usage_error(o.command, "a PNG must go to a file, not standard output");
    if (!o.show.empty() && !o.png) return usage_error(o.command, "--show needs --png");
    if (o.jpeg && o.png) return usage_error(o.command, "--jpeg and --png exclude each other");
    if (o.jpeg && o.has_region)
      return usage_error(o.command, "--region cuts pixels; a JPEG stream is written whole");
  }
  if (o.command == "compress" && (o.tile_given != o.tile_method.has_value()))
    return usage_error(o.command, "--tile and --method go together");
  if (o.command == "compress" && o.tile_given && o.payloads_only)
    return usage_error(o.command, "--tile takes no --payloads-only");
  if (o.command == "build" && o.keep_over_budget && !o.max_bytes)
    return usage_error(o.command, "--keep-over-budget needs --max-bytes");

  if (o.command == "build" && o.header_out.empty() && (o.embed || !o.prefix.empty()))
    return usage_error(o.command, "--embed and --prefix need --header FILE.h");
  if ((o.command == "header" || o.command == "build") && !o.embed &&
      (o.align != 4 || !o.section.empty()))
    return usage_error(o.command, "--align and --section need --embed");

  cleanup_install();
  if (o.command == "list") return o.json ? run_list_json(o) : run_list(o);
  if (o.command == "info") return run_info(o);
  if (o.command == "extract") return run_extract(o);
  if (o.command == "preview") return run_preview(o);
  if (o.command == "diff") return run_diff(o);
  if (o.command == "header") return run_header(o);
  if (!o.hash_header.empty()) return run_verify_hash(o);
  if (o.command == "build") return run_build(o);
  if (o.command == "unpack") return run_unpack(o);
  if (o.command == "compress") return run_compress(o);
  if (o.command == "decompress") return run_decompress(o);
  return run_verify(o);
}
#endif
