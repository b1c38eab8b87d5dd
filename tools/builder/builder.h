// SPDX-License-Identifier: MIT
// The pack builder: from a folder of pictures (or a manifest naming them) to
// a raw pack, and from any pack back to pictures and a manifest.  It is no
// part of the library, which converts packs and never builds one; the
// command-line tool, the sample maker and the Python module use it.
//
// This header is the builder library's declared interface: other programs
// include it alone, never the builder's other headers (which it brings in:
// pixel layouts, palettes, picture reading, PNG writing, raw pack records,
// name escaping, file opening, the build timeline).
// scripts/check-includes.sh holds them to that.
//
//   Manifest m;                                  // what to build
//   load_manifest_file("assets/pakmora.toml", m, error);
//   BuildReport report;
//   int status = build_pack(m, BuildSettings(), "out.pack", report);
//
//   UnpackReport back;
//   unpack_pack("out.pack", "dir", UnpackOptions(), back);  // dir/pakmora.toml + pictures
//
// Statuses: kBuildOk (0), kBuildFailed (1: the pictures cannot be read or
// stored, the output cannot be written), kBuildManifestError (2: the
// manifest or the settings are wrong: unknown key, bad value, bad pattern,
// a pattern that matches no picture, a missing file, names that collide).
// Every failure leaves one line in the report's error.  The builder writes
// only the paths it is given; callers that want an atomic output pass a
// temporary path and rename it on success.
//
// The manifest's schema, with an example, is in tools/builder/README.md.
#ifndef PAKMORA_BUILDER_BUILDER_H
#define PAKMORA_BUILDER_BUILDER_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image_reader.h"
#include "open_file.h"
#include "pack_layouts.h"
#include "palettes.h"
#include "pixel_layout.h"
#include "png_writer.h"
#include "raw_pack.h"
#include "text_escape.h"
#include "timeline.h"

namespace pakmora_builder {

enum BuildStatus { kBuildOk = 0, kBuildFailed = 1, kBuildManifestError = 2 };

// The deepest a manifest's tables and arrays may nest (the TOML reader's own
// limit, kept for JSON and in-memory trees too): deeper is a manifest error.
constexpr int kMaxManifestDepth = 256;

// A manifest as a tree of values: what a TOML or JSON file holds, or what a
// caller builds in memory (the Python module builds one from a dict).
struct ManifestValue {
  enum class Kind { kBool, kInt, kString, kArray, kTable };
  Kind kind = Kind::kTable;
  bool boolean = false;
  int64_t integer = 0;
  std::string string;
  std::vector<ManifestValue> items;                           // kArray
  std::vector<std::pair<std::string, ManifestValue>> fields;  // kTable, in order
  int line = 0;  // where it stands in its file, 0 when unknown

  static ManifestValue of(bool b);
  static ManifestValue of(int64_t i);
  static ManifestValue of(const std::string &s);
  static ManifestValue table();
  static ManifestValue array();
  ManifestValue &set(const std::string &key, ManifestValue value);  // adds a field
};

// Settings a picture inherits: from [[picture]], then [defaults], then the
// caller's BuildSettings, then the built-in defaults (with a type alone: the
// layout from [layouts], else the default for the type's pixel size; with a
// layout alone: the type of its pixel size, 30, 1, 32 or 11; with neither:
// the layout the picture needs, by depth and masks below, its type by pixel
// size and [layouts] giving that type's layout when it has a rule; alpha
// keep; no dither; tile 64x64 in a tiled pack).
struct PictureSettings {
  std::optional<uint8_t> type;
  std::optional<PixelLayout> layout;
  std::optional<AlphaMode> alpha;
  std::optional<std::array<uint8_t, 3>> background;
  std::optional<Dither> dither;
  std::optional<std::pair<uint16_t, uint16_t>> tile;
  std::optional<bool> recode;  // JPEG files: decode to pixels, not a JPEG block
  // Where neither type nor layout is set: the layout chosen per picture.
  // depth 16: rgb565 for opaque pictures, rgb565a8 for any alpha below 255;
  // depth 32: rgb888 and bgra8888.  masks: a picture of one colour that
  // differs only in alpha is stored a8 (its colour in the report).
  std::optional<int> depth;   // 16 (default) or 32
  std::optional<bool> masks;  // false (default)
  // i8 pictures: the stored name of a palette entry they share (escapes
  // resolved); unset, each i8 picture has a palette of its own.
  std::optional<std::string> palette;
};

// One [[picture]] item: one file, or every picture a pattern matches.
struct PictureItem {
  std::string file;                 // path or pattern, relative to the manifest's folder
  bool pattern = false;             // file holds *, ? or [...]
  std::optional<std::string> name;  // stored bytes (escapes resolved), one file only
  std::vector<std::pair<std::string, std::string>> names;  // file name -> stored bytes
  bool raw = false;                // kind "raw": the file's bytes are the payload
  uint16_t width = 0, height = 0;  // the size record of a raw item
  PictureSettings settings;
  std::string where;  // "[[picture]] 3 (line 12)", for messages
};

struct Manifest {
  std::string source;    // the file it came from ("" in memory), for messages
  std::string base_dir;  // where relative paths start
  PackHeaderFields header;
  bool tiled_given = false;  // [pack] set the tiled flag or method
  bool extra_given = false;  // [pack] set header_extra: no layout note
  PictureSettings defaults;
  ShowMap layouts;  // [layouts]: type -> layout, also for preview, extract, unpack
  std::vector<PictureItem> pictures;
};

// Parses manifest text ("toml" or "json") into a tree.  Returns false with
// error set ("FILE:LINE: ...") when the text is not valid.
bool parse_manifest_text(const std::string &text, const std::string &format,
                         const std::string &source, ManifestValue &root, std::string &error);

// Reads the schema from a tree into manifest.  base_dir is where relative
// paths start; source names the manifest in messages.  Returns false with
// error set for an unknown key, a value of the wrong kind or range, or an
// item that is incomplete.
bool load_manifest_value(const ManifestValue &root, const std::string &base_dir,
                         const std::string &source, Manifest &manifest, std::string &error);

// Reads a manifest file (.toml, or .json with the same schema).
bool load_manifest_file(const std::string &path, Manifest &manifest, std::string &error);

// The manifest a folder holds (pakmora.toml, else pakmora.json), or "".
std::string folder_manifest(const std::string &dir);

// A folder without a manifest: every .png, .jpg and .jpeg directly in it
// (any case) but hidden ones (a name that starts with "."), sorted by file
// name in byte order, with no settings of its own.
bool folder_as_manifest(const std::string &dir, Manifest &manifest, std::string &error);

// Reads the layout rules of a project file: a manifest's [layouts] table
// (other tables are allowed and not read), e.g. for --layouts FILE.
bool load_layouts_file(const std::string &path, ShowMap &layouts, std::string &error);

// What the caller adds: the lowest layer of settings and the pack's tiling
// when the manifest sets none (the command line's --type, --layout, --tiled,
// --tile, --recode), and a progress callback.
struct BuildSettings {
  PictureSettings defaults;
  std::optional<uint8_t> tile_method;  // 1, 2 or 3: a tiled pack, when the manifest says nothing
  std::function<void(size_t done, size_t total)> progress;  // after each picture, in order
  // Threads that decode and convert: 0 or 1 the calling thread alone.  The
  // pack, the report and every callback are the same for any count; the
  // callback runs on the calling thread.
  int workers = 1;
  // Also the compressed pack, at this path (created or truncated): each
  // picture compressed by the worker that made it, the same bytes as
  // compressing the raw pack.  raw_path may then be "": no raw pack.
  std::string compressed_path;
  // With compressed_path, in a tiled pack: each picture stored by its
  // smallest method and header byte 14 the one most took, as compressing
  // the raw pack with PAKMORA_TILES_AUTO does.
  bool tiles_auto = false;
  // The file the output replaces once built, if any: its cached pages are
  // dropped while the pictures are made (the file stays as it is), so that
  // the replace does not free them at the end.
  std::string replaces;
};

// One picture of the built pack, for the summary table.
struct BuiltPicture {
  std::string name;    // printable: bytes outside ASCII 0x21..0x7e as \xNN
  std::string file;    // the input, relative to the manifest's folder
  bool named = false;  // the manifest gave its name ('name' or 'names')
  uint8_t type = 0;
  std::string layout;  // layout name, "jpeg" or "raw"
  uint16_t width = 0, height = 0;
  uint64_t bytes = 0;         // payload bytes in the raw pack
  uint64_t stored_bytes = 0;  // payload bytes in the compressed pack, when one was made
  std::optional<std::array<uint8_t, 3>> mask_colour;  // R, G, B of a picture stored as a mask
  int palette = -1;  // an i8 picture: its palette entry's index in the table (the one it finds)
  int copy_of = -1;  // a copy of a shared palette: the index of the first
  uint16_t tile_width = 0, tile_height = 0;  // the tile a picture of a tiled pack asked for
};

struct BuildReport {
  std::string error;                // one line, when the status is not kBuildOk
  std::vector<std::string> inputs;  // the manifest and every picture, for a depfile
  // Per input, the file's identity (device, inode) when it was read; 0 and
  // 0 when not known.
  std::vector<std::pair<uint64_t, uint64_t>> input_ids;
  std::vector<BuiltPicture> pictures;
  uint64_t pack_bytes = 0;
  uint64_t stored_bytes = 0;  // the compressed pack's size, when one was made
  // With compression: what compressing the raw pack says (channel, text as
  // the library sends it), in order, for a caller that shows its messages.
  std::vector<std::pair<int, std::string>> compress_messages;
};

// Builds the raw pack of manifest and writes it to raw_path (created or
// truncated), and the compressed one when settings.compressed_path is set.  Pictures come in item
// order, each pattern's matches sorted by path in byte order; a file matched by an earlier item is
// not taken again. Returns a BuildStatus; on failure raw_path may hold part of a pack.
int build_pack(const Manifest &manifest, const BuildSettings &settings, const std::string &raw_path,
               BuildReport &report);

// Writes a Makefile depfile at path: target, then every input of report.
bool write_depfile(const std::string &path, const std::string &target, const BuildReport &report,
                   std::string &error);

// Unpacking: one picture file per entry (.png for pixels, .jpg for a JPEG
// block, .bin for bytes that no picture file holds exactly) and a manifest
// DIR/pakmora.toml that build_pack turns back into the same raw pack: header
// bytes, order, names, type codes and tile sizes.  From a compressed pack it
// writes the raw pack that compresses back to it.
//
// Files reach DIR through a FolderFiles: every file is written to a new
// temporary name beside its target and all are moved into place at the end,
// the manifest last, so a failure leaves an earlier unpack whole.  The plain
// one below suits any caller; the command-line tool's also registers every
// name for the removal its signal handlers do.
class FolderFiles {
 public:
  virtual ~FolderFiles() = default;
  // Creates the folder dir.  Returns false with error set (also when it exists).
  virtual bool make_folder(const std::string &dir, std::string &error);
  // Creates a new empty file beside target (never an existing file, never
  // through a link).  Returns its path, or an empty string with error set.
  virtual std::string begin(const std::string &target, std::string &error);
  // Moves temp onto target, where something stood when existed.  Without
  // replace, nothing at target is replaced; with it, whatever name is there
  // (a link or a pipe itself, never what a link names) is.  Returns false
  // with error set (temp kept).
  virtual bool commit(const std::string &temp, const std::string &target, bool existed,
                      bool replace, std::string &error);
  // Removes a temporary, a file this run made, or (when empty) its folder.
  virtual void remove(const std::string &path);
  // The run succeeded: path (made by it) stays.
  virtual void keep(const std::string &path) { (void)path; }
};

// Whether a job may write target, a file of its own name in a folder it
// fills: never through a symbolic link, never into a pipe or device, never
// into a folder, never the input itself.  Without force anything at the name
// is refused (a link as such, dangling or not); with force a name that is no
// folder is replaced.  again is the phrase for -f ("replace it").  Returns
// true when it may; false with error naming target otherwise.
bool folder_output_allowed(const std::string &input, const std::string &target, bool force,
                           const char *again, std::string &error);

struct UnpackOptions {
  ShowMap layouts;               // type -> layout for the PNGs (default by pixel size)
  bool force = false;            // replace files of an earlier unpack in DIR
  FolderFiles *files = nullptr;  // how files are made (null: a plain FolderFiles)
};

struct UnpackReport {
  std::string error;
  std::vector<std::string> notes;  // what could not be restored, and unused layout rules
  std::vector<std::string> files;  // written, manifest last
  size_t entries = 0;
};

// Returns a BuildStatus (kBuildManifestError for a DIR that holds files of
// the unpack already without force).  Pictures are decoded and written one
// at a time, each checked against its stored bytes before it is allocated.
// After a failure nothing of this call is left: no temporary, no new file,
// no DIR it created, and an earlier unpack in DIR is as it was.
int unpack_pack(const std::string &pack, const std::string &dir, const UnpackOptions &options,
                UnpackReport &report);

// The file name (without extension) unpack and preview give entry index of
// count: NNN-NAME, NNN its place in the table (zero padded to at least 3
// digits) and NAME its name with every byte but A-Z, a-z, 0-9, '-' and '_'
// made '_', so no name reaches outside the folder and repeated or
// look-alike names stay apart, on case-blind file systems too.
std::string picture_file_name(size_t index, size_t count, const std::string &name);

// A name's 8 stored bytes as manifest text: printable ASCII but '\' as it
// stands, '\' as "\\", every other byte as "\xNN"; trailing NULs dropped.
std::string escape_name(const uint8_t name[8]);

// The stored bytes of a manifest name.  Returns false with error set for an
// unknown escape or more than 8 bytes.
bool unescape_name(const std::string &text, std::string &bytes, std::string &error);

}  // namespace pakmora_builder

#endif
