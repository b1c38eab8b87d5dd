// SPDX-License-Identifier: MIT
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
#include <string>
#include <vector>

#include "arguments.h"
#include "c_header.h"
#include "commands.h"
#include "output_file.h"
#include "pakmora.h"
#include "terminal.h"
#include "text.h"

using namespace pakmora_cli;
using namespace pakmora_builder;

namespace {

// The opening of pakmora --help; general_help adds the option rows of kOptions and then
// kGeneralHelpTail. manual_page also reads this text and cuts it at "Commands:\n", so that heading
// must stay spelled that way, after a blank line, or the command list would land in the
// DESCRIPTION section.
const char kGeneralHelpHead[] =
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
    "Options:\n";
// Between the two: the options of kOptions that have a general line.
const char kGeneralHelpTail[] =
    "\n"
    "An existing output file is kept unless -f is given, and the input is never\n"
    "overwritten.  Every output is written to a temporary file beside it and\n"
    "renamed into place only when the job succeeded.  Without -q a one-line summary\n"
    "(entries, sizes, ratio, time) goes to standard error, and on a terminal a\n"
    "progress bar is shown for jobs that take more than a second.\n"
    "\n"
    "Exit status: 0 success, 1 the job failed, 2 usage error.\n";

// One command as the parser, the help, the manual page and the shell completion see it. The table
// holds no function to run: main picks that by name at its end, so a new row also needs a branch
// there.
struct CommandInfo {
  const char *name;
  // At most 2, the room in operand_names. main lowers it to 1 for extract with --index, where the
  // entry is picked by its place.
  size_t operands;  // exactly this many
  // Shown in messages such as "missing IN", and read by main as well: an operand called "NAME" is
  // taken as plain text, while the others are paths that may be neither empty nor "-". The first
  // operands entries must not be nullptr.
  const char *operand_names[2];
  // Must begin with "Usage: " and hold at least one newline: manual_page skips those 7 characters
  // and copies up to the first line end, and help_as_roff strips 7 characters from each usage
  // line.
  const char *help;
};

// The order here is the order of the manual page and of the completion. "help" has no row, because
// main answers it before it looks a command up. In the help texts the indentation carries meaning
// for help_as_roff: usage lines go on at column 7 or deeper, option rows start with a hyphen at
// columns 2 to 6, and their continuation lines stand deeper than that.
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
     "                              [--method auto]\n"
     "Compress the raw pack IN into the pack OUT: whole pictures as LZ4 blocks,\n"
     "or tiles when IN's header asks for them.  JPEG blocks are copied.\n"
     "\n"
     "  --payloads-only   write the padded compressed payloads alone: no header,\n"
     "                    no entry table, no picture sizes (the result is no pack)\n"
     "  --tile WxH        tile the untiled raw pack IN on the way: every picture\n"
     "                    asks for WxH tiles (fitted to its shape)\n"
     "  --method M        the tile method with --tile: rle, lz4 or raw.  IN on\n"
     "                    disk is not changed\n"
     "  --method auto     each picture of a tiled pack by the method that stores\n"
     "                    it smallest (ties: raw, rle, lz4); OUT's header names\n"
     "                    the method most pictures took.  With --tile or alone\n"
     "                    for a tiled IN\n"
     "  -o, --output OUT  the pack to write, in place of the argument OUT\n"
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
     "  -o, --output OUT  the pack to write, in place of the argument OUT\n"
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
     "      --hash-header FILE.h\n"
     "                        PREFIX_PACK_SIZE and PREFIX_PACK_HASH in FILE.h, a\n"
     "                        header of their own: code that includes only the\n"
     "                        other builds again only when the entries change\n"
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
     "names: one of at most 8 bytes as it is, a longer one as its first 4 bytes\n"
     "and 4 characters of a hash of the whole name; names that then collide are\n"
     "an error.  Hidden files are skipped.  JPEG files become JPEG blocks (type\n"
     "38) unless --recode.  A table of the pictures (with each one's file) goes\n"
     "to standard output.\n"
     "\n"
     "  -o, --output OUT        the pack to write\n"
     "      --type N            type code of the pictures (default: by the pixel\n"
     "                          size of the layout: 30, 1, 32, 11)\n"
     "      --layout NAME       pixel layout (default: chosen per picture, rgb565\n"
     "                          when opaque, rgb565a8 with alpha; with --type\n"
     "                          alone, by its pixel size: 1 gray8, 2 rgb565,\n"
     "                          3 rgb565a8, 4 bgra8888)\n"
     "      --depth 16|32       the chosen layouts: 16 rgb565 and rgb565a8\n"
     "                          (default), 32 rgb888 and bgra8888\n"
     "      --masks a8|none     a8: pictures of one colour that differ only in\n"
     "                          alpha are stored a8 (default none)\n"
     "      --alpha MODE        keep (default), flatten (over white) or premultiply\n"
     "      --dither MODE       none (default), bayer4, bayer8 or diffusion, for\n"
     "                          the 565 layouts\n"
     "      --recode            decode JPEG files to pixels instead of blocks\n"
     "      --tiled METHOD      a tiled pack: rle, lz4 or raw tiles, or auto (with\n"
     "                          --compress): each picture by its smallest\n"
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
     "  -j, --jobs N            worker threads that decode, convert and compress\n"
     "                          the pictures (default 0: one per core); every\n"
     "                          output and message is the same for every N\n"
     "      --header FILE.h     also the C header of OUT, as 'pakmora header' writes\n"
     "                          it (with its --prefix, --embed, --align, --section,\n"
     "                          --hash-header)\n"
     "  -f, --force             overwrite existing outputs\n"
     "  -q, --quiet             no table, no summary line and no progress bar\n"
     "      --wide              long names and layouts whole in the table (by\n"
     "                          default cut, an ellipsis at the end)\n"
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
     "a compressed pack it makes a raw pack that compresses back to it, with what\n"
     "compression keeps as it was; a note names each entry whose facts it does\n"
     "not keep: a tiled picture's tile size where fitting changed it, and its type\n"
     "code where other codes share its pixel format.  A decompressed tiled pack\n"
     "has lost its type codes and tile sizes: a note says so.  DIR is created\n"
     "when missing; its files are replaced only with -f.\n"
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

// Every option: its names, what it takes, the commands that take it and a
// line of help.  Parsing, the manual page and the shell completion all read
// it.  commands is a list of command names between spaces; "*" is every
// command (and none), "" only the tool itself (no command).
struct OptionInfo {
  // Compared whole by find_long, so a shortened name is not accepted. apply_flag and apply_value
  // compare against the same spelling.
  const char *name;      // the long name, without "--"
  char short_name;       // 0: none
  // Besides marking the option as one that takes a value, the text ends the message "option
  // '--output' needs a FILE", so it is worded to follow "needs".
  const char *value;     // what a value-taking option needs ("a FILE"); nullptr: a flag
  // "layouts" is replaced by the names layout_names() gives. With "" the completion script still
  // knows that a value comes next, but offers nothing for it.
  const char *complete;  // values to complete: "file", "layouts", words between spaces, or ""
  // Each name needs a space on both sides, the first and the last too, since takes() searches for
  // the name with its spaces.
  const char *commands;
  const char *help;
  const char *meta = nullptr;     // its value in help lines ("N"); nullptr: a flag
  // A text of more than one line brings its own indentation for the later lines: 18 spaces, the
  // column where general_help starts the text.
  const char *general = nullptr;  // its text in pakmora --help; nullptr: not there
};

// Shared by --raw and --compressed, so that both are taken by the same commands. The outer spaces
// belong to the list format that takes() searches.
const char kCheckCommands[] = " list info extract preview diff header ";

// A row makes the parser accept the option, but the effect is written elsewhere: a flag needs its
// line in apply_flag, an option with a value its branch in apply_value. A row without either would
// be accepted and do nothing. Names and short letters must be unique, because the lookups return
// the first match. The row order is the order in the help, the manual page and the completion.
const OptionInfo kOptions[] = {
    {"verbose", 'v', nullptr, "", "*", "show every library message as it comes, on standard error",
     nullptr, "show every library message as it comes, on standard error"},
    {"quiet", 'q', nullptr, "", "*", "no summary line and no progress bar", nullptr,
     "no summary line and no progress bar"},
    {"force", 'f', nullptr, "", "*", "overwrite an existing output file", nullptr,
     "overwrite an existing output file"},
    {"jobs", 'j', "a number N", "", " compress decompress verify build preview ",
     "worker threads, 0 to 256 (default 0: one per core)", "N",
     "worker threads of compress, decompress and verify, 0 to\n"
     "                  256 (default 0: one per core)"},
    {"help", 'h', nullptr, "", "*", "show help (pakmora COMMAND --help for a command)", nullptr,
     "show help (pakmora COMMAND --help for a command)"},
    {"version", 0, nullptr, "", "", "print the version", nullptr, "print the version"},
    {"man", 0, nullptr, "", "", "print this manual page (roff), as installed"},
    {"bash-completion", 0, nullptr, "", "", "print the bash completion script, as installed"},
    {"output", 'o', "a FILE", "file",
     " list extract preview build unpack header compress decompress ",
     "the file (or folder) to write"},
    {"json", 0, nullptr, "", " list ", "one JSON document for scripts"},
    {"raw", 0, nullptr, "", kCheckCommands, "read the pack as a raw pack"},
    {"compressed", 0, nullptr, "", kCheckCommands, "read the pack as a compressed pack"},
    {"payloads-only", 0, nullptr, "", " compress ", "the padded compressed payloads alone"},
    {"tile", 0, "WxH", "", " compress build ", "the tile size each picture asks for"},
    {"method", 0, "rle, lz4, raw or auto", "rle lz4 raw auto", " compress ",
     "the tile method with --tile, or auto: per picture"},
    {"strict", 0, nullptr, "", " verify ", "a JPEG block that is not baseline fails"},
    {"hash", 0, "a FILE.h", "file", " verify ", "check the pack against a header's size and hash"},
    {"index", 0, "an entry index N", "", " extract ", "the entry at place N of the table"},
    {"region", 0, "X,Y,W,H", "", " extract ", "the W x H pixels whose top-left pixel is (X, Y)"},
    {"png", 0, nullptr, "", " extract ", "write a PNG"},
    {"pixels", 0, nullptr, "", " extract ", "raw pixels even to a FILE named *.png"},
    {"jpeg", 0, nullptr, "", " extract ", "write the JPEG stream of a JPEG block"},
    {"show", 0, "TYPE=LAYOUT,...", "", " extract preview unpack ",
     "how to show the pixels of a type code"},
    {"layouts", 0, "a FILE", "file", " extract preview unpack build ",
     "the [layouts] table of a manifest or project file"},
    {"prefix", 0, "a NAME", "", " header build ", "the prefix of every name in the C header"},
    {"embed", 0, nullptr, "", " header build ", "also the pack's bytes in the C header"},
    {"align", 0, "a number N", "", " header build ", "the embedded array's alignment in bytes"},
    {"section", 0, "a NAME", "", " header build ", "the embedded array's linker section"},
    {"header", 0, "a FILE.h", "file", " build ", "also the C header of the pack"},
    {"hash-header", 0, "a FILE.h", "file", " header build ",
     "the pack's size and hash in a header of their own"},
    {"type", 0, "a number", "", " build ", "type code of the pictures"},
    {"layout", 0, "a NAME", "layouts", " build ", "pixel layout of the pictures"},
    {"alpha", 0, "a NAME", "keep flatten premultiply", " build ", "what becomes of alpha"},
    {"dither", 0, "a NAME", "none bayer4 bayer8 diffusion", " build ",
     "dithering for the 565 layouts"},
    {"recode", 0, nullptr, "", " build ", "decode JPEG files to pixels instead of blocks"},
    {"depth", 0, "16 or 32", "16 32", " build ", "the layouts chosen for pictures: 16 or 32 bits"},
    {"masks", 0, "a8 or none", "a8 none", " build ", "pictures of one colour as a8 masks"},
    {"tiled", 0, "rle, lz4, raw or auto", "rle lz4 raw auto", " build ",
     "a tiled pack with these tiles (auto: per picture, with --compress)"},
    {"compress", 0, nullptr, "", " build ", "write the compressed pack"},
    {"raw-out", 0, "a FILE", "file", " build ", "with --compress, keep the raw pack as FILE"},
    {"max-bytes", 0, "a number", "", " build ", "fail when the pack would be larger"},
    {"keep-over-budget", 0, nullptr, "", " build ", "write an over-budget pack all the same"},
    {"depfile", 0, "a FILE", "file", " build ", "write a Makefile depfile"},
    {"wide", 0, nullptr, "", " build ", "table columns whole, never cut"},
};

// Tells whether opt may be used with command, where an empty command means that none was given.
// parse_arguments treats an option refused here like an unknown one, and bash_completion asks the
// same question, so both agree on what a command takes.
bool takes(const OptionInfo &opt, const std::string &command) {
  if (std::strcmp(opt.commands, "*") == 0) return true;
  // Without a command, only rows with an empty list are left at this point. The reverse holds by
  // the search below: an empty list contains no command, so "pakmora list --version" is refused.
  if (command.empty()) return !*opt.commands;
  // The added spaces make the match a whole word: " pack " is not found in " unpack ", although
  // "pack" would be.
  return std::strstr(opt.commands, (" " + command + " ").c_str()) != nullptr;
}

// The row of a long name given without its "--", or nullptr. The name must already be cut at "=":
// "output=x" matches no row, which command_index relies on.
const OptionInfo *find_long(const std::string &name) {
  for (const OptionInfo &opt : kOptions)
    if (name == opt.name) return &opt;
  return nullptr;
}

// The row of a short option letter, or nullptr. Rows without a short name hold 0 there and are
// passed over, so they cannot match a character.
const OptionInfo *find_short(char c) {
  for (const OptionInfo &opt : kOptions)
    if (opt.short_name && c == opt.short_name) return &opt;
  return nullptr;
}

// pakmora --help: its options' lines from kOptions.
std::string general_help() {
  // Each row becomes two spaces, the tag padded to 14 characters, two more spaces and the text.
  // The text thus starts at column 2 + 14 + 2 = 18, which the second line of the --jobs text
  // counts on.
  std::string s = kGeneralHelpHead;
  for (const OptionInfo &opt : kOptions) {
    // Rows without a general text, such as --man or --region, are left to the manual page and the
    // help of their commands.
    if (!opt.general) continue;
    // Four spaces take the room of "-v, ", so that the long names stand in one column whether or
    // not there is a short one.
    std::string tag = opt.short_name ? std::string("-") + opt.short_name + ", " : "    ";
    tag += "--" + std::string(opt.name) + (opt.meta ? " " + std::string(opt.meta) : "");
    // Pads only, and never cuts: "-v, --verbose" has 13 characters and gets one space, while a tag
    // longer than 14 would push its text to the right.
    if (tag.size() < 14) tag.resize(14, ' ');
    s += "  " + tag + "  " + opt.general + "\n";
  }
  return s + kGeneralHelpTail;
}

// The row of a command name, or nullptr. main keeps the pointer for the rest of its run, which is
// fine as the table is a constant of static lifetime.
const CommandInfo *find_command(const std::string &name) {
  for (const CommandInfo &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Prints the one-line message and returns the usage status, so that main can write "return
// usage_error(...)". An empty command means that the mistake belongs to no command: the message
// then has no "command: " prefix and points to the general help.
int usage_error(const std::string &command, const std::string &message) {
  std::string where = command.empty() ? "" : command + ": ";
  // Put together from the bare name, without one_line_text: main passes an empty name, "help" or a
  // name it has found in kCommands.
  std::string see = command.empty() ? "pakmora --help" : "pakmora " + command + " --help";
  // The message quotes arguments: one line whatever they hold.
  std::fprintf(stderr, "pakmora: %s%s (see '%s')\n", one_line_text(where).c_str(),
               one_line_text(message).c_str(), see.c_str());
  return kExitUsage;
}

// Prints the help of c, or the general help for nullptr. The string made by general_help() lives
// until the whole fputs statement ends, so its c_str() is still valid while it is written.
int show_help(const CommandInfo *c) {
  std::fputs(c ? c->help : general_help().c_str(), stdout);
  // Standard output may be buffered, so a failed write can show only at the flush. Its result
  // decides the exit status, and help that could not be written does not count as a success.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// The manual page and the completion script, made from the tables above so
// that they name what the parser takes.

// Text for roff: a backslash shown as such, a hyphen that starts an option
// as a minus, no line starting with a control character.
std::string roff_text(const std::string &text) {
  // Expects a single line, as the check for a control character at the end looks only at the first
  // character of the text. For example "-o, --output" becomes "\-o, \-\-output", while the hyphen
  // in "one-line" has a letter before it and stays a hyphen.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The start of the text counts as if a space stood before it, so an option at the very
    // beginning gets its minus signs too.
    const char before = i ? text[i - 1] : ' ';
    if (c == '\\')
      out += "\\e";
    else if (c == '-' && (before == ' ' || before == '-' || before == '(' || before == '\'' ||
                          before == '"' || before == '['))
      out += "\\-";
    else
      out += c;
  }
  // roff takes a line that starts with a dot or an apostrophe as a request and would not print it.
  // "\&" is a character of no width that moves the dot or apostrophe off the first place.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The column of the first character that is not a space, or npos for an empty or blank line. npos
// is the largest size_t, so it also passes a test such as ">= 7"; callers must sort out blank
// lines separately.
size_t indent_of(const std::string &line) { return line.find_first_not_of(' '); }

// A help text as roff: its usage lines as a synopsis, its option rows
// ("  -o, --output FILE   text" and their continuation lines) as tagged
// paragraphs, the rest as filled prose.
std::string help_as_roff(const char *help, bool skip_usage) {
  // Split into lines without their newlines. A last line that has no newline is taken up to the
  // terminator, where p then stops the loop.
  std::vector<std::string> lines;
  for (const char *p = help; *p;) {
    const char *end = std::strchr(p, '\n');
    lines.emplace_back(p, end ? size_t(end - p) : std::strlen(p));
    p = end ? end + 1 : p + lines.back().size();
  }
  std::string out;
  // Shared by the two loops: the first one moves it past the usage lines, and the second goes on
  // from there.
  size_t i = 0;
  // "Usage: ..." and the lines that go on with it.
  if (!lines.empty() && lines[0].rfind("Usage: ", 0) == 0) {
    // Between .nf and .fi roff keeps the line breaks, so each form of the command stays on a line
    // of its own. With skip_usage the lines are still passed over, but nothing is written for
    // them.
    if (!skip_usage) out += ".nf\n";
    // The first line has its "Usage: " at column 0 and is let in by i == 0; later ones must be
    // indented by at least 7. The test for an empty line is needed because indent_of gives npos
    // there, which would count as a deep indent and pull the text after the usage into the
    // synopsis.
    for (; i < lines.size() && (i == 0 || indent_of(lines[i]) >= 7) && !lines[i].empty(); ++i)
      if (!skip_usage) out += roff_text(lines[i].substr(7)) + "\n";  // "Usage: " or its indent
    if (!skip_usage) out += ".fi\n";
  }
  // True while lines belong to the tagged paragraph of an option row. It decides whether an
  // indented line is the continuation of that row or a line to be kept as it stands.
  bool in_option = false;
  for (; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    const size_t at = indent_of(line);
    // A blank line starts a new paragraph and ends an option's text, so that prose after it is not
    // set under the last option.
    if (at == std::string::npos) {
      out += ".PP\n";
      in_option = false;
      continue;
    }
    // Rows with a short name start at column 2 and those without one at column 6. The upper limit
    // keeps a continuation line that happens to begin with a hyphen, at column 20 or so, from
    // opening a new option.
    const bool option_row = at >= 2 && at <= 6 && line[at] == '-';
    if (option_row) {
      // The tag runs to the first gap of two spaces.
      const size_t gap = line.find("  ", at);
      // The search starts at the hyphen, so the row's own indent is not taken for the gap. From "
      // -o, --output FILE   write the listing" the tag is "-o, --output FILE". Without a gap, as
      // in "      --raw, --compressed", the whole rest of the line is the tag and the text follows
      // from the next lines.
      out +=
          ".TP\n.B " + roff_text(line.substr(at, gap == std::string::npos ? gap : gap - at)) + "\n";
      // The second test covers a row with only spaces after the gap: indent_of gives npos there,
      // which must not be added to gap.
      if (gap != std::string::npos && indent_of(line.substr(gap)) != std::string::npos)
        out += roff_text(line.substr(gap + indent_of(line.substr(gap)))) + "\n";
      in_option = true;
      continue;
    }
    // Text at the left edge can follow the rows with no blank line between, as "With --hash
    // FILE.h, ..." does in the help of verify. Without this paragraph break it would be joined to
    // the option above it.
    if (in_option && at < 2) {  // prose after the rows
      out += ".PP\n";
      in_option = false;
    }
    if (!in_option && at >= 2) {  // a list line of the general help: kept as it stands
      out += ".nf\n" + roff_text(line) + "\n.fi\n";
      continue;
    }
    // Prose and option continuations both end up here. Their indent is dropped because roff breaks
    // the line at a leading space, which would undo the filling.
    out += roff_text(line.substr(at)) + "\n";
  }
  return out;
}

// Writes the minus signs already escaped, so the result must not go through roff_text again, which
// would turn each backslash into "\e". For --verbose it gives "\-v, \-\-verbose"; hyphens inside a
// name stay as they are.
std::string option_tag(const OptionInfo &opt) {
  std::string tag;
  if (opt.short_name) tag += std::string("\\-") + opt.short_name + ", ";
  tag += "\\-\\-" + std::string(opt.name);
  return tag;
}

// Builds the whole page as one string from kCommands, kOptions and the general help. Nothing is
// read from outside, so the text depends only on these tables and on the version.
std::string manual_page() {
  // PAKMORA_VERSION is joined to the texts beside it by the compiler, so it must be a string
  // literal. The date field of .TH is left empty.
  std::string out = ".TH PAKMORA 1 \"\" \"pakmora " PAKMORA_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\npakmora \\- convert picture resource packs\n";
  out +=
      ".SH SYNOPSIS\n.B pakmora\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] "
      "\\fIARGS\\fR\n";
  for (const CommandInfo &c : kCommands) {
    // The command's usage lines, without their "Usage: ".
    out += ".br\n";
    // Takes only the first usage line of each command, from behind "Usage: " to the newline;
    // further forms appear under COMMANDS. A help text without a newline would give a null end
    // here, and the string could not be built from that range.
    const char *end = std::strchr(c.help, '\n');
    out += ".B " + roff_text(std::string(c.help + 7, end)) + "\n";
  }
  out += ".SH DESCRIPTION\n";
  // The general help without its usage line, its command list (COMMANDS
  // below) and its option list (OPTIONS).
  std::string general = kGeneralHelpHead;
  // What stays of the head ends in a blank line, and the tail begins with one. The + 1 drops the
  // tail's newline, so the two parts are joined by a single paragraph break.
  general = general.substr(0, general.find("Commands:\n")) + (kGeneralHelpTail + 1);
  // The usage line is passed over, as the SYNOPSIS section above has already given it.
  out += help_as_roff(general.c_str(), true);
  out +=
      ".SH OPTIONS\nOptions may come before or after the command, short ones may be bundled\n"
      "(\\-vf), and \\-\\- ends them.\n";
  for (const OptionInfo &opt : kOptions) {
    // Keeps the rows that can be used with no command: "*" and the empty list. Options of
    // particular commands are described by the help texts in the COMMANDS section.
    if (std::strcmp(opt.commands, "*") != 0 && *opt.commands) continue;
    out += ".TP\n.B " + option_tag(opt) + "\n" + roff_text(opt.help) + "\n";
  }
  out += ".SH COMMANDS\n";
  for (const CommandInfo &c : kCommands) {
    out += ".SS " + std::string(c.name) + "\n";
    // Here the usage lines are written, so each command's section shows its full synopsis, further
    // forms included.
    out += help_as_roff(c.help, false);
  }
  out += ".SH \"EXIT STATUS\"\n0 success, 1 the job failed, 2 a usage error.\n";
  out += ".SH \"SEE ALSO\"\nThe documentation in the source tree's docs folder and README.md.\n";
  return out;
}

// Returns a bash script with the tables written into it. It is made at run time, so a script
// installed earlier does not know options added since and has to be printed again.
std::string bash_completion() {
  // The pieces of the script: commands and globals are word lists between spaces, values and files
  // are case patterns joined by "|", and cases and words are whole case branches, one a line.
  std::string commands, globals, values, files, cases, words;
  for (const CommandInfo &c : kCommands)
    commands += std::string(commands.empty() ? "" : " ") + c.name;
  for (const OptionInfo &opt : kOptions) {
    // The spellings of the option as a case pattern, such as "-o|--output", or "--tile" alone when
    // there is no short letter.
    const std::string names =
        (opt.short_name ? std::string("-") + opt.short_name + "|" : "") + "--" + opt.name;
    if (std::strcmp(opt.commands, "*") == 0 || !*opt.commands)
      globals += (globals.empty() ? "--" : " --") + std::string(opt.name);
    // The rest of the loop is about completing a value, which a flag does not have.
    if (!opt.value) continue;
    // Every option with a value goes in here, also those that get a better branch in files or
    // words. The script needs the full list to step over values when it looks for the command.
    values += (values.empty() ? "" : "|") + names;
    std::string complete = opt.complete;
    // compgen -W expects words between spaces, so the commas of the list are taken out. The names
    // must have spaces between them besides the commas, or they would run together into one word.
    if (complete == "layouts") {
      complete = layout_names();
      complete.erase(std::remove(complete.begin(), complete.end(), ','), complete.end());
    }
    // Options that take a file share one branch. The others with known values each get a branch of
    // their own, and an option with no suggestions gets neither and is caught by the values branch
    // of the script.
    if (complete == "file")
      files += (files.empty() ? "" : "|") + names;
    else if (!complete.empty())
      words += "    " + names + ") COMPREPLY=($(compgen -W '" + complete +
               "' -- \"$cur\")); return ;;\n";
  }
  // The options offered for a command are chosen by takes(), the test the parser uses. Only long
  // names are offered.
  for (const CommandInfo &c : kCommands) {
    std::string opts;
    for (const OptionInfo &opt : kOptions)
      if (*opt.commands && takes(opt, c.name))
        opts += (opts.empty() ? "--" : " --") + std::string(opt.name);
    cases += "    " + std::string(c.name) + ") opts='" + opts + "' ;;\n";
  }
  // The order of the branches matters, as bash runs the first that matches: words and files stand
  // before values, so "--output" completes file names, while "--tile" falls through to values and
  // returns with no suggestion. The loop after it finds the command by stepping over options and
  // their values, as command_index does. files and values must not be empty, or a branch of the
  // script would have no pattern.
  return "# bash completion for pakmora, made by 'pakmora --bash-completion'\n"
         "_pakmora() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local command='' opts='' i w\n"
         "  case $prev in\n" +
         words + "    " + files +
         ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    " +
         values +
         ") return ;;\n"
         "  esac\n"
         "  for ((i = 1; i < COMP_CWORD; ++i)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case $w in\n"
         "      " +
         values +
         ") ((++i)) ;;\n"
         "      -*) ;;\n"
         "      *) command=$w; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $command in\n"
         "    '') if [[ $cur == -* ]]; then\n"
         "          COMPREPLY=($(compgen -W '" +
         globals +
         "' -- \"$cur\"))\n"
         "        else\n"
         "          COMPREPLY=($(compgen -W '" +
         commands +
         "' -- \"$cur\"))\n"
         "        fi\n"
         "        return ;;\n"
         "    help) COMPREPLY=($(compgen -W '" +
         commands + "' -- \"$cur\")); return ;;\n" + cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _pakmora pakmora\n";
}

// What the command line asks for.
void note_error(Request &r, const std::string &message) {
  // Keeps the first error and drops later ones, which are often only its consequences. Parsing
  // goes on after an error, so that a --help further along is still seen; main lets that win.
  if (r.error.empty()) r.error = message;
}

// Takes the value of an option that needs one: the rest of a bundle ("-oFILE"),
// the text after "=" ("--output=FILE"), or the next argument.
bool take_value(int argc, char **argv, int &i, const char *inline_value, std::string &value) {
  // An empty inline_value counts as none: for "-o FILE" the rest of the bundle is the empty
  // string, and the next argument is taken. "--output=" would look the same here, so
  // parse_arguments refuses it before the call.
  if (inline_value && *inline_value) return value = inline_value, true;
  if (i + 1 >= argc) return false;
  // Moves the caller's i on, so its loop does not read the value again as an operand. The value
  // may begin with a hyphen: "-o -" gives "-", and "-o --force" would give a file called
  // "--force".
  value = argv[++i];
  return true;
}

// Reads plain digits only: no sign, space or other base. It returns false for anything else and
// for a number above max, and value then holds whatever was read so far, so it must not be used.
bool parse_decimal(const std::string &text, uint64_t max, uint64_t &value) {
  // Nineteen digits give at most 9999999999999999999, which is below 2^64 (about 1.8 * 10^19). The
  // sum below can therefore not overflow, and the test against max can wait until the end.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + uint64_t(ch - '0');
  }
  return value <= max;
}

// Turns a name into its method number by its place in the list: rle 1, lz4 2, raw 3. The order of
// the names is therefore part of the result. method is not touched when the name is unknown;
// "auto" is handled by the caller.
bool parse_method(const std::string &text, uint8_t &method) {
  const char *const names[] = {"rle", "lz4", "raw"};
  for (int i = 0; i < 3; ++i)
    if (text == names[i]) return method = uint8_t(i + 1), true;
  return false;
}

bool parse_tile(const std::string &text, std::pair<uint16_t, uint16_t> &tile) {
  // Splits at the first "x": "64x32" gives 64 and 32. "64x" fails on the empty second part and
  // "1x2x3" on "2x3", as parse_decimal takes nothing but digits.
  const size_t x = text.find('x');
  uint64_t w, h;
  // The order of the tests matters: w and h are compared with 0 only after both have been read, as
  // they have no value before. The limit of 65535 makes the casts to uint16_t below exact.
  if (x == std::string::npos || !parse_decimal(text.substr(0, x), 65535, w) ||
      !parse_decimal(text.substr(x + 1), 65535, h) || w == 0 || h == 0)
    return false;
  tile = {uint16_t(w), uint16_t(h)};
  return true;
}
// Reads N of -j N: a decimal number from 0 to 256.
bool parse_jobs(const std::string &text, int &jobs) {
  // Three digits at most, so n stays at 999 or less and cannot overflow before the test against
  // 256. jobs is written only on success and otherwise keeps its earlier value.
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
  // Several branches below store a value even after they have noted an error. That does no harm,
  // because main ends with a usage error on r.error before any command runs. shown is used in
  // messages only, while name picks the branch.
  Options &o = r.options;
  std::string error;
  if (name == "output") {
    o.output = value;
  } else if (name == "jobs") {
    // 0 is accepted and stands for one thread per core, as the help says.
    if (!parse_jobs(value, o.jobs))
      note_error(r, "option '" + shown + "' needs a number from 0 to 256, not '" + value + "'");
  } else if (name == "index") {
    uint32_t n = 0;
    // Five characters give at most 99999, which fits n. Longer text still runs through the loop
    // below, where n may wrap around; it is unsigned, so that is defined, and ok is already false
    // by then.
    bool ok = !value.empty() && value.size() <= 5;
    for (char ch : value) ok = ok && ch >= '0' && ch <= '9', n = n * 10 + uint32_t(ch - '0');
    if (!ok || n > 65534)
      note_error(
          r, "option '" + shown + "' needs an entry index from 0 to 65534, not '" + value + "'");
    // A flag of its own is needed, since 0 is the first entry and cannot also mean that no index
    // was given.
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
    // The header that verify reads and checks a pack against. Not to be confused with hash_out
    // below, a file to be written. main tells the two forms of verify apart by whether this is
    // empty.
    o.hash_header = value;
  } else if (name == "header") {
    o.header_out = value;
  } else if (name == "hash-header") {
    o.hash_out = value;
  } else if (name == "layouts") {
    // Collected apart from o.show and joined to it at the end of parse_arguments, so --show wins
    // wherever the two options stand on the command line.
    if (!load_layouts_file(value, r.layouts, error)) note_error(r, "--layouts: " + error);
  } else if (name == "type") {
    // The limit of 255 makes the cast to uint8_t exact for an accepted value. Storing a value
    // marks the type as given, so type 0 also counts as a choice.
    uint64_t n = 0;
    if (!parse_decimal(value, 255, n)) note_error(r, "option '" + shown + "' needs 0 to 255");
    o.defaults.type = uint8_t(n);
  } else if (name == "layout") {
    // The starting value only serves a name that is not known, where the error noted next keeps it
    // from being used.
    PixelLayout layout = PixelLayout::kGray8;
    if (!build_layout_from_name(value, layout))
      note_error(r, "unknown layout '" + value + "' (layouts: " + layout_names() + ", i8)");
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
  } else if (name == "depth") {
    if (value != "16" && value != "32") note_error(r, "option '" + shown + "' needs 16 or 32");
    // Anything but "32" is stored as 16, which covers the accepted "16" as well as a wrong value
    // that has already been noted as an error.
    o.defaults.depth = value == "32" ? 32 : 16;
  } else if (name == "masks") {
    if (value != "a8" && value != "none") note_error(r, "option '" + shown + "' needs a8 or none");
    o.defaults.masks = value == "a8";
  } else if (name == "tiled" || name == "method") {
    // --tiled belongs to build and --method to compress, so the two never meet in one command and
    // can share their fields.
    uint8_t method = 0;
    // Set anew each time, so the last one given wins: after "--method auto --method rle"
    // tiles_auto is false again and the method is 1.
    o.tiles_auto = value == "auto";
    if (o.tiles_auto)
      method = 2;  // what a raw pack's header says until compression chooses
    else if (!parse_method(value, method))
      note_error(r, "option '" + shown + "' needs rle, lz4, raw or auto, not '" + value + "'");
    // Also set for auto, so tile_method holds a value whenever the option was given. main relies
    // on that when it checks --tile and --method against each other.
    o.tile_method = method;
  } else if (name == "tile") {
    std::pair<uint16_t, uint16_t> tile;
    if (!parse_tile(value, tile))
      note_error(r, "option '" + shown + "' needs WxH with sides 1 to 65535, not '" + value + "'");
    o.defaults.tile = tile;
    // Kept beside the size itself, so that main can ask whether compress was given a --tile at
    // all.
    o.tile_given = true;
  } else if (name == "raw-out") {
    o.raw_out = value;
  } else if (name == "depfile") {
    o.depfile = value;
  } else if (name == "max-bytes") {
    // The limit is UINT64_MAX / 10, or 1844674407370955161. That has 19 digits, so the larger
    // numbers of 19 digits, which parse_decimal could still read, are refused.
    uint64_t n = 0;
    if (!parse_decimal(value, UINT64_MAX / 10, n))
      note_error(r, "option '" + shown + "' needs a number of bytes");
    o.max_bytes = n;
  }
}

// Where the command stands: the first argument that is not an option, an
// option's value (of an option that takes one in any command) or after
// "--".  Found first, so that options before the command are read as the
// command reads them.  0 when there is none.
int command_index(int argc, char **argv) {
  // A first pass that only looks for the place and reports no mistakes; parse_arguments meets the
  // same arguments again and does. Starting at 1 leaves 0, the program's own name, free to mean
  // none.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is operands, so a command can no longer come.
    if (arg == "--") return 0;
    if (arg == "-" || arg.size() < 2 || arg[0] != '-') return i;
    if (arg[1] == '-') {
      const OptionInfo *opt = find_long(arg.substr(2));
      // In "--jobs 4 compress" the 4 must be stepped over, or it would be taken for the command.
      // Any option with a value counts, as it is not yet known which command would have to accept
      // it.
      if (opt && opt->value) ++i;  // "--name=value" finds no option here
      continue;
    }
    // A bundle: its first value-taking option takes the rest of it, or the
    // next argument when it ends the bundle.
    for (size_t k = 1; k < arg.size(); ++k) {
      // In "-vj 4 compress", v is a flag, and j takes a value and ends the bundle, so the 4 is
      // skipped. In "-j4" the value is inside the bundle and the next argument is looked at as
      // usual.
      const OptionInfo *opt = find_short(arg[k]);
      if (!opt || !opt->value) continue;
      if (k + 1 == arg.size()) ++i;
      break;
    }
  }
  return 0;
}

// Sets the flag called name (a row of kOptions without a value).
void apply_flag(Request &r, const std::string &name) {
  // The first four flags are answered by main itself and go into the request; the rest are options
  // for a command. A name that matches no line changes nothing.
  Options &o = r.options;
  if (name == "help") r.help = true;
  if (name == "version") r.version = true;
  if (name == "man") r.man = true;
  if (name == "bash-completion") r.completion = true;
  if (name == "verbose") o.verbose = true;
  if (name == "quiet") o.quiet = true;
  if (name == "force") o.force = true;
  if (name == "payloads-only") o.payloads_only = true;
  if (name == "json") o.json = true;
  if (name == "png") o.png = true;
  if (name == "pixels") o.pixels = true;
  if (name == "embed") o.embed = true;
  if (name == "compress") o.compress = true;
  if (name == "keep-over-budget") o.keep_over_budget = true;
  if (name == "recode") o.defaults.recode = true;
  if (name == "jpeg") o.jpeg = true;
  if (name == "strict") o.strict = true;
  if (name == "wide") o.wide = true;
  // --raw and --compressed set the same field, so when both are given the later one counts.
  if (name == "raw") o.form = PAKMORA_FORM_RAW;
  if (name == "compressed") o.form = PAKMORA_FORM_COMPRESSED;
}

}  // namespace

// Turns the arguments into a Request in two passes: command_index finds the command, then the loop
// reads the options as that command takes them and gathers the rest as operands. It neither prints
// nor exits: the first mistake is left in r.error for the caller, who must look at it before using
// the options. Operand counts and conflicts between options are left to main.
Request pakmora_cli::parse_arguments(int argc, char **argv) {
  Request r;
  Options &o = r.options;
  bool options_done = false;
  const int command_at = command_index(argc, argv);
  if (command_at) o.command = argv[command_at];
  for (int i = 1; i < argc; ++i) {
    if (i == command_at) continue;
    const std::string arg = argv[i];
    // A lone "-" is an operand or a value, not an option. After "--" everything is an operand,
    // whatever it begins with.
    if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      // Reached when command_index took the command for an option's value. In "pakmora --output
      // list" it skipped "list"; here --output is refused for lack of a command, and "list" then
      // becomes the command. The error about --output is already noted, and main reports it with
      // the help of list.
      if (o.command.empty() && !options_done)
        o.command = arg;
      else
        o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      // Checked here because no later argument can become the command once options_done is set.
      if (o.command.empty()) note_error(r, "a command is needed before '--'");
      continue;
    }
    if (arg[1] == '-') {  // long option
      std::string name = arg.substr(2), value;
      size_t eq = name.find('=');
      const char *inline_value = nullptr;
      // Only the first "=" splits, so "--output=a=b" gives the value "a=b". The pointer leads into
      // argv itself, 2 for the hyphens and 1 for the "=" further on, and so stays valid when arg
      // and name change.
      if (eq != std::string::npos) inline_value = argv[i] + 2 + eq + 1, name.resize(eq);
      const OptionInfo *opt = find_long(name);
      // A known option that this command does not take is handled like an unknown one from here
      // on. The command was found beforehand, so this also works for options that stand before it.
      if (opt && !takes(*opt, o.command)) opt = nullptr;
      if (opt && opt->value) {
        // An "=" with nothing after it is an error. Passed on to take_value, it would make the
        // next argument the value.
        if ((inline_value && !*inline_value) || !take_value(argc, argv, i, inline_value, value))
          note_error(r, "option '--" + name + "' needs " + opt->value);
        else
          apply_value(r, name, "--" + name, value);
        continue;
      }
      if (inline_value)
        note_error(r, "option '--" + name + "' takes no value");
      else if (opt)
        apply_flag(r, name);
      else
        note_error(r, "unknown option '" + arg + "'");
      continue;
    }
    // Flags are set one after the other until a letter takes a value, which ends the bundle:
    // "-vfoOUT" sets v and f and gives "OUT" to o.
    for (size_t k = 1; k < arg.size(); ++k) {  // bundle of short options
      const char c = arg[k];
      const OptionInfo *opt = find_short(c);
      if (opt && takes(*opt, o.command) && !opt->value) {
        apply_flag(r, opt->name);
        continue;
      }
      if (opt && takes(*opt, o.command)) {
        const std::string shown = std::string("-") + c;
        std::string value;
        // argv[i] + k + 1 is the text after the letter. When the letter is the last one this
        // points at the terminator, so take_value sees an empty string and goes on to the next
        // argument. The pointer is worked out before take_value moves i.
        if (!take_value(argc, argv, i, argv[i] + k + 1, value))
          note_error(r, "option '" + shown + "' needs " + opt->value);
        else
          apply_value(r, opt->name, shown, value);
        // The value has used up the rest of the bundle, which must not be read as further letters.
        break;
      }
      // The letters after an unknown one are given up too, since they might have been its value.
      note_error(r, std::string("unknown option '-") + c + "'");
      break;
    }
  }
  // --show rules win over those of a project file.
  for (const ShowRule &rule : r.layouts)
    if (std::none_of(o.show.begin(), o.show.end(),
                     [&](const ShowRule &x) { return x.type == rule.type; }))
      o.show.push_back(rule);
  // A type that the project file names twice has got its first rule in the merge above: the second
  // one finds the type already in o.show.
  return r;
}

// A harness that calls parse_arguments builds this file without main.
#ifndef PAKMORA_CLI_NO_MAIN
int main(int argc, char **argv) {
  // The steps of main are in a fixed order: help and unknown commands first, then --help, the
  // manual page, the completion and the version, then the mistakes of parsing, the operands, the
  // conflicts between options, and last the command itself. A request for information is thus
  // answered even when another argument is wrong, and no command starts with a usage error
  // pending.
  prepare_streams();
  // Must come before parsing, which keeps pointers into argv while it reads values. argc is used
  // on unchanged, so the new array must hold as many arguments as the old one.
  argv = utf8_arguments(argc, argv);
  Request r = parse_arguments(argc, argv);
  Options &o = r.options;

  // "pakmora help [COMMAND]" reads like git's.
  if (o.command == "help" && r.error.empty()) {
    // At most one topic, which may only be a command of the table; without a topic the general
    // help is shown.
    if (o.operands.size() > 1) return usage_error("help", "too many arguments");
    if (o.operands.empty()) return show_help(nullptr);
    const CommandInfo *c = find_command(o.operands[0]);
    if (!c) return usage_error("", "unknown command '" + o.operands[0] + "'");
    return show_help(c);
  }
  // nullptr stands for no command at all as well as for an unknown one. The next line ends the
  // second case, so from there on a null command means that none was given.
  const CommandInfo *command = o.command.empty() ? nullptr : find_command(o.command);
  if (!o.command.empty() && !command) return usage_error("", "unknown command '" + o.command + "'");
  if (r.help) return show_help(command);  // help wins over other mistakes
  // r.error is looked at only further down, so a mistake elsewhere on the line does not stop the
  // page, the script or the version. With both options given, the manual page is printed.
  if ((r.man || r.completion) && !command) {
    const std::string text = r.man ? manual_page() : bash_completion();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (r.version && !command) {
    // The tool's version, then the library it loaded: a stale shared library
    // on the search path shows here.
    std::printf("pakmora %s\nlibpakmora %s (%s)\n", PAKMORA_VERSION, pakmora_version(),
                loaded_library_path().c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  // From here on each value in o has passed its check. o.command is either empty or a name from
  // the table.
  if (!r.error.empty()) return usage_error(o.command, r.error);
  if (!command) return usage_error("", "no command given");
  // compress and decompress take OUT as their second argument or as -o OUT.
  if ((o.command == "compress" || o.command == "decompress") && !o.output.empty()) {
    // With -o only IN may stand as an argument: none means that IN is missing, and two or more
    // mean that OUT was given both ways.
    if (o.operands.size() != 1)
      return usage_error(o.command, o.operands.empty()
                                        ? "missing IN"
                                        : "OUT is given twice (as an argument and -o)");
    // From here on OUT is an operand whichever way it was given, so the count and path checks
    // below cover both. "-o -" is thus refused with "OUT must be a file".
    o.operands.push_back(o.output);
  }
  // extract takes an entry by NAME or by --index N, not both.
  const size_t operands = o.command == "extract" && o.has_index ? 1 : command->operands;
  // The number of operands present is also the index of the first one missing: with none it names
  // PACK, with one NAME. Being less than operands, it stays inside the array and on a name that is
  // not nullptr.
  if (o.operands.size() < operands)
    return usage_error(o.command, std::string("missing ") +
                                      command->operand_names[o.operands.size()] +
                                      (o.command == "extract" ? " (or --index N)" : ""));
  // The first operand too many is quoted. With --index a NAME is one of these, and the addition to
  // the message says why it is not wanted.
  if (o.operands.size() > operands)
    return usage_error(o.command, "unexpected argument '" + o.operands[operands] + "'" +
                                      (o.has_index ? " (--index N names the entry)" : ""));
  for (size_t i = 0; i < o.operands.size(); ++i) {
    // The word in the table decides, not the place, so NAME may hold "-" like any other entry
    // name.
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
    // Checked before the file name is looked at, so only a --png given by hand can conflict with
    // --pixels here.
    if (o.png && o.pixels) return usage_error(o.command, "--png and --pixels exclude each other");
    // An output named *.png is a PNG unless --pixels says otherwise.
    const std::string &out = o.output;
    // The name must be longer than the extension: ".png" alone has 4 characters and does not
    // count.
    if (!o.pixels && out.size() > 4) {
      std::string ext = out.substr(out.size() - 4);
      // tolower is defined only for EOF and the values of unsigned char. A byte above 127 would be
      // negative where char is signed, hence the cast.
      for (char &ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (ext == ".png") o.png = true;
    }
    if (o.png && o.output == "-")
      return usage_error(o.command, "a PNG must go to a file, not standard output");
    // Comes after the test of the extension, so "-o a.png --show ..." is accepted without --png.
    // o.show also holds the rules of --layouts by now.
    if (!o.show.empty() && !o.png) return usage_error(o.command, "--show needs --png");
    // As a name ending in .png has set o.png by now, this also refuses "--jpeg -o a.png".
    if (o.jpeg && o.png) return usage_error(o.command, "--jpeg and --png exclude each other");
    if (o.jpeg && o.has_region)
      return usage_error(o.command, "--region cuts pixels; a JPEG stream is written whole");
  }
  // The two values are equal when both or neither option was given: "--tile 64x64" alone gives
  // true against false and is refused. With --method auto the tile size may be left out, so the
  // test is skipped.
  if (o.command == "compress" && !o.tiles_auto && (o.tile_given != o.tile_method.has_value()))
    return usage_error(o.command, "--tile and --method go together");
  if (o.command == "compress" && o.tiles_auto && o.payloads_only && o.tile_given)
    return usage_error(o.command, "--tile takes no --payloads-only");
  if (o.command == "build" && o.tiles_auto && !o.compress)
    return usage_error(o.command,
                       "--tiled auto chooses each picture's tiles while compressing: add "
                       "--compress (or build --tiled lz4, then compress --method auto)");
  if (o.command == "compress" && o.tile_given && o.payloads_only)
    return usage_error(o.command, "--tile takes no --payloads-only");
  if (o.command == "build" && o.defaults.type && o.defaults.layout) {
    // May be 0 or less for a code without a pixel size, and such a code is not compared. The sign
    // is tested before the cast below, since a negative number would turn into a large one.
    const int bytes = pakmora_type_bytes_per_pixel(*o.defaults.type);
    const uint32_t layout_size = layout_bytes(*o.defaults.layout);
    // JPEG blocks (38) and tiled pictures (39) have no pixel size of their own.
    const bool pixels = *o.defaults.type != 38 && *o.defaults.type != 39;
    // For example, --type 1 has 2-byte pixels and --layout rgb888 has 3-byte ones, so the pair is
    // refused before any picture is read.
    if (pixels && bytes > 0 && uint32_t(bytes) != layout_size)
      return usage_error(o.command, std::string("--layout ") + layout_name(*o.defaults.layout) +
                                        " has " + std::to_string(layout_size) +
                                        "-byte pixels, --type " + std::to_string(*o.defaults.type) +
                                        " has " + std::to_string(bytes));
  }
  // Dithering narrows channels to 5 and 6 bits: 8-bit layouts keep theirs.
  if (o.command == "build" && o.defaults.dither && *o.defaults.dither != Dither::kNone &&
      o.defaults.layout && !std::strstr(layout_name(*o.defaults.layout), "565"))
    return usage_error(o.command, std::string("--dither does nothing to --layout ") +
                                      layout_name(*o.defaults.layout) +
                                      " (it narrows the 565 layouts)");
  if (o.command == "build" && o.keep_over_budget && !o.max_bytes)
    return usage_error(o.command, "--keep-over-budget needs --max-bytes");

  if (o.command == "build" && o.header_out.empty() && !o.hash_out.empty())
    return usage_error(o.command, "--hash-header needs --header FILE.h");
  // The two headers are separate files, so -o must name one, and neither may be standard output.
  if (o.command == "header" && !o.hash_out.empty() &&
      (o.output.empty() || o.output == "-" || o.hash_out == "-"))
    return usage_error(o.command, "--hash-header writes two files: -o FILE.h and its FILE.h");
  if (o.command == "build" && o.header_out.empty() && (o.embed || !o.prefix.empty()))
    return usage_error(o.command, "--embed and --prefix need --header FILE.h");
  // Whether --align was given is told by its value: 4 is the default, so "--align 4" without
  // --embed looks like no --align and passes.
  if ((o.command == "header" || o.command == "build") && !o.embed &&
      (o.align != 4 || !o.section.empty()))
    return usage_error(o.command, "--align and --section need --embed");

  // Reached once the usage checks have passed, and before any run_ function starts.
  cleanup_install();
  if (o.command == "list") return o.json ? run_list_json(o) : run_list(o);
  if (o.command == "info") return run_info(o);
  if (o.command == "extract") return run_extract(o);
  if (o.command == "preview") return run_preview(o);
  if (o.command == "diff") return run_diff(o);
  if (o.command == "header") return run_header(o);
  // Only verify takes --hash, so a value here already means that command, and its name need not be
  // compared.
  if (!o.hash_header.empty()) return run_verify_hash(o);
  if (o.command == "build") return run_build(o);
  if (o.command == "unpack") return run_unpack(o);
  if (o.command == "compress") return run_compress(o);
  if (o.command == "decompress") return run_decompress(o);
  // The command is known to be in kCommands and every other one has returned above, so this can
  // only be verify. A command added to the table without a branch above would run as verify.
  return run_verify(o);
}
#endif
