// SPDX-License-Identifier: MIT
// pakmora-mkpack: builds raw sample packs from the PNG icons of an icon theme,
// from the built-in synthetic test pictures, or from large synthetic scenes.
//
// The output depends only on the options and the icon files: the icons of a
// size folder are listed recursively and sorted by relative path, and picture
// i takes, in turn, the next size folder (mixed), an icon spread evenly over
// that folder's list, and the next of the types 30, 1, 32, 11.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "packmaker.h"

namespace fs = std::filesystem;

namespace {

// Turns the command line into an Options record, collects a list of sample pictures from one of
// three sources, packs them in memory and writes the file. Main parses all arguments and checks
// which options go together before any picture is made, so a usage error costs no work. Icon
// pictures go through listing, choosing, PNG decoding and pixel conversion, with JPEG blocks
// slipped in between; the synthetic and large sources skip those steps. The three sources fill the
// same picture vector, whose order becomes the entry order of the pack. Helpers report failure by
// false and an error text, which the callers turn into an exit status.
const char kUsage[] =
    "Usage: pakmora-mkpack [OPTIONS] OUTPUT.pack\n"
    "Builds a raw sample pack from PNG icons, or from built-in synthetic pictures.\n"
    "\n"
    "  --icons DIR      icon theme folder (default /usr/share/icons/Adwaita)\n"
    "  --size SIZE      icon size folder: 16x16, 32x32, 48x48, ..., or mixed\n"
    "                   (default: mixed, taking 16x16 22x22 24x24 32x32 48x48 in turn)\n"
    "  --count N        number of icons (default 40)\n"
    "  --jpegs N        number of JPEG blocks (default 2)\n"
    "  --tiled METHOD   write a tiled pack with tile method 1 (run-length), 2 (LZ4)\n"
    "                   or 3 (raw); default: an untiled pack\n"
    "  --tile WxH       tile size asked for each picture of a tiled pack (default\n"
    "                   32x32; with --synthetic, default: each picture's own)\n"
    "  --synthetic      use the built-in test pictures instead of icons\n"
    "  --large N        N large synthetic pictures instead of icons (benchmarks);\n"
    "                   tile size default 64x64\n"
    "  --large-size WxH size of each large picture (default 1600x1200)\n"
    "  -h, --help       show this help\n"
    "\n"
    "Icons become pictures of types 30 (grey), 1 (RGB565), 32 (RGB565 + alpha) and\n"
    "11 (B,G,R,A) in turn. Exit status: 0 done, 1 failed, 2 usage error.\n";

const char kDefaultIcons[] = "/usr/share/icons/Adwaita";
// The order here is the order of the turns in mixed mode. A folder that does not exist is left
// out, and the turns then go round the remaining ones.
const char *const kMixedSizes[] = {"16x16", "22x22", "24x24", "32x32", "48x48"};
// Both picture loops index this table modulo 4, so a change of its length must reach them too.
// rgba_to_pixels converts to just these four types, and build_from_icons does not look at its
// result, so a new type needs a conversion there first.
const uint8_t kIconTypes[] = {30, 1, 32, 11};

// Prints the message and returns the exit status, so a caller can report and leave in one return
// statement.
int usage_error(const std::string &what) {
  std::fprintf(stderr, "pakmora-mkpack: %s\nTry 'pakmora-mkpack --help'.\n", what.c_str());
  return 2;
}

int failure(const std::string &what) {
  std::fprintf(stderr, "pakmora-mkpack: %s\n", what.c_str());
  return 1;
}

// Decimal number in [lo, hi]; false for anything else (signs, spaces, junk).
bool parse_number(const std::string &s, uint32_t lo, uint32_t hi, uint32_t &out) {
  // Nine digits reach at most 999,999,999, which fits in 32 bits, so the sum below cannot
  // overflow. Leading zeros count as digits: "007" is 7.
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v < lo || v > hi) return false;
  // Written only on success, so a caller's default survives a rejected text.
  out = v;
  return true;
}

// "WxH" with both sides 1..65535.
bool parse_size(const std::string &s, uint16_t &w, uint16_t &h) {
  // The split is at the first x, and the number check rejects a second one: "32x32x8" leaves
  // "32x8" for the height. An empty side, as in "32x", fails there as well.
  const size_t x = s.find('x');
  if (x == std::string::npos) return false;
  uint32_t a, b;
  if (!parse_number(s.substr(0, x), 1, 0xFFFF, a) || !parse_number(s.substr(x + 1), 1, 0xFFFF, b))
    return false;
  w = uint16_t(a);
  h = uint16_t(b);
  return true;
}

// Every *.png under dir but the symbolic ones, sorted by path relative to dir (byte order).
bool list_pngs(const fs::path &dir, std::vector<fs::path> &out, std::string &error) {
  std::error_code ec;
  std::vector<std::string> rel;
  // The error_code forms keep an unreadable folder from throwing. An error from opening or
  // advancing ends the loop and is reported after it, so a partial list never counts as success.
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".png") continue;
    // Symbolic icons are one-colour silhouettes: poor samples of real pictures.
    const std::string file = it->path().filename().string();
    if (file.size() > 13 && file.compare(file.size() - 13, 13, ".symbolic.png") == 0) continue;
    // A folder may be called something.png too; it is not listed itself, but the files below it
    // still are.
    if (!it->is_regular_file(ec)) continue;
    rel.push_back(it->path().lexically_relative(dir).generic_string());
  }
  if (ec) {
    error = "cannot list " + dir.string() + ": " + ec.message();
    return false;
  }
  // Directory order is up to the file system, so without the sort the same theme could give
  // different packs on two machines.
  std::sort(rel.begin(), rel.end());
  for (const std::string &r : rel) out.push_back(dir / r);
  return true;
}

// Entry name: the file name up to its first '.', cut to leave room for the
// entry number, which makes every name unique.
std::string entry_name(const std::string &stem, size_t index, int digits) {
  std::string s;
  for (char c : stem) {
    if (c == '.') break;
    // Where char is signed, bytes from 0x80 are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c > ' ' && c < 127) s += c;  // plain printable bytes only
  }
  s = s.substr(0, size_t(8 - digits));
  char num[16];
  std::snprintf(num, sizeof num, "%0*zu", digits, index);
  return s + num;
}

// Defaults for a run without options. The flags ending in given, and icon_option, record that an
// option was typed, since a value equal to its default would not show it and main must refuse
// wrong combinations.
struct Options {
  std::string icons = kDefaultIcons;
  std::string size = "mixed";
  uint32_t count = 40;
  uint32_t jpegs = 2;
  uint8_t tiled = 0, method = 0;
  bool tile_given = false;
  uint16_t tile_w = 32, tile_h = 32;
  bool synthetic = false;
  uint32_t large = 0;  // --large: that many synthetic scenes
  bool large_size_given = false;
  uint16_t large_w = 1600, large_h = 1200;
  bool icon_option = false;  // --icons, --size, --count or --jpegs seen
  std::string output;
};

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved at once because fclose may change errno before the message is built.
  const int write_errno = errno;
  // fclose comes first in the test so that it runs even after a short write. It also flushes the
  // buffer, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !wrote) {
    error = "cannot write " + path + ": " + std::strerror(wrote ? errno : write_errno);
    return false;
  }
  return true;
}

// Returns 0 with pictures filled, or the exit status of a failure already reported.
int build_from_icons(const Options &o, std::vector<packmaker::SamplePicture> &pictures) {
  const fs::path root(o.icons);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return failure("no icon folder " + o.icons +
                   " (install adwaita-icon-theme or give another with --icons)");

  std::vector<std::string> sizes;
  if (o.size == "mixed") {
    for (const char *s : kMixedSizes)
      if (fs::is_directory(root / s, ec)) sizes.push_back(s);
    if (sizes.empty()) return failure("no icon size folder (16x16 ... 48x48) in " + o.icons);
  } else {
    if (!fs::is_directory(root / o.size, ec))
      return failure("no icon size folder " + (root / o.size).string());
    sizes.push_back(o.size);
  }
  std::vector<std::vector<fs::path>> lists(sizes.size());
  for (size_t s = 0; s < sizes.size(); ++s) {
    std::string error;
    if (!list_pngs(root / sizes[s], lists[s], error)) return failure(error);
    // Folder s is used only if there are more than s icons to take: with --count 3 and five
    // folders, the last two may be empty. With --count 0 none needs a PNG.
    if (lists[s].empty() && o.count > s)
      return failure("no PNG icons in " + (root / sizes[s]).string());
  }

  const size_t total = size_t(o.count) + o.jpegs;
  // Width of the largest entry index, total - 1, and at least 2: 100 entries end at 99 and need 2
  // digits, 101 need 3. The limit of 65535 entries checked in main keeps it at 5 or less, leaving
  // 3 bytes or more for the stem.
  int digits = 2;
  for (size_t n = total > 0 ? total - 1 : 0; n >= 100; n /= 10) ++digits;

  // JPEG block k goes before icon (k + 1) * count / (jpegs + 1), spreading
  // them between the pictures; with no icons they are all there is.
  size_t jpeg = 0;
  auto add_jpegs_until = [&](size_t icon) {
    static const uint16_t dims[][2] = {{640, 480}, {320, 240}, {1024, 768}, {160, 120}};
    // With 40 icons and 2 JPEG blocks the blocks go before icons 40 / 3 = 13 and 80 / 3 = 26. The
    // test for no icons comes first, so they are then added in a single call. The position is kept
    // in jpeg between calls, so no block is added twice.
    for (; jpeg < o.jpegs && (o.count == 0 || icon >= (jpeg + 1) * o.count / (o.jpegs + 1));
         ++jpeg) {
      const uint16_t *d = dims[jpeg % 4];
      pictures.push_back(packmaker::SamplePicture{
          entry_name("photo", pictures.size(), digits), packmaker::kTypeJpeg, d[0], d[1], 0, 0,
          packmaker::make_jpeg_block(d[0], d[1], uint32_t(201 + 61 * jpeg), uint32_t(jpeg + 1))});
    }
  };
  const size_t folders = sizes.size();
  for (size_t i = 0; i < o.count; ++i) {
    add_jpegs_until(i);
    const size_t f = i % folders;
    const size_t j = i / folders;
    // The count left after the first f icons, divided by the number of folders and rounded up.
    // Seven icons from five folders give 2 picks for folders 0 and 1, and 1 for the others.
    const size_t picks = (o.count - f + folders - 1) / folders;  // icons taken from folder f
    const std::vector<fs::path> &list = lists[f];
    // Takes the middle of each of picks equal parts of the list: 100 files and 8 picks give
    // indexes 6, 18, 31 and so on to 93. As j is below picks, the index stays inside the list; a
    // list shorter than picks repeats files.
    const fs::path &file = list[(2 * j + 1) * list.size() / (2 * picks)];

    uint32_t w, h;
    std::vector<uint8_t> rgba;
    std::string error;
    if (!packmaker::load_png_rgba(file.string(), w, h, rgba, error)) return failure(error);
    // The loader limits the pixel count, not the sides, so a very long thin picture can get this
    // far. The casts to 16 bits below would cut its size.
    if (w > 0xFFFF || h > 0xFFFF) return failure(file.string() + ": picture too large");
    const uint8_t type = kIconTypes[i % 4];
    packmaker::SamplePicture p{entry_name(file.filename().string(), pictures.size(), digits),
                               type,
                               uint16_t(w),
                               uint16_t(h),
                               o.tile_w,
                               o.tile_h,
                               {}};
    packmaker::rgba_to_pixels(rgba, type, p.payload);
    pictures.push_back(std::move(p));
  }
  // Every remaining position is at most count, so this call adds all the blocks still waiting,
  // including the case without icons.
  add_jpegs_until(o.count);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--synthetic") {
      o.synthetic = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      if (!o.output.empty()) return usage_error("more than one output file given");
      o.output = a;
      continue;
    }
    if (a == "--") {
      // Exactly one argument may follow, and it is taken as the output even if it starts with a
      // dash.
      if (i + 2 != args.size() || !o.output.empty())
        return usage_error("expected one output file after --");
      o.output = args[++i];
      continue;
    }
    // Options with a value: "--opt VALUE" or "--opt=VALUE".
    std::string value;
    const size_t eq = a.find('=');
    // Only the first = splits, so a folder name may contain one. Names are not checked in this
    // branch; an unknown one falls through to the last else below.
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (a == "--icons" || a == "--size" || a == "--count" || a == "--jpegs" ||
               a == "--tiled" || a == "--tile" || a == "--large" || a == "--large-size") {
      if (i + 1 >= args.size()) return usage_error(a + " needs a value");
      value = args[++i];
    } else {
      return usage_error("unknown option " + a);
    }
    uint32_t n;
    if (a == "--icons") {
      if (value.empty()) return usage_error("--icons needs a folder");
      o.icons = value;
      o.icon_option = true;
    } else if (a == "--size") {
      uint16_t w, h;
      if (value != "mixed" && !parse_size(value, w, h))
        return usage_error("--size takes WxH (such as 32x32) or mixed, not '" + value + "'");
      o.size = value;
      o.icon_option = true;
    } else if (a == "--count") {
      if (!parse_number(value, 0, 65535, n))
        return usage_error("--count takes a number from 0 to 65535, not '" + value + "'");
      o.count = n;
      o.icon_option = true;
    } else if (a == "--jpegs") {
      if (!parse_number(value, 0, 65535, n))
        return usage_error("--jpegs takes a number from 0 to 65535, not '" + value + "'");
      o.jpegs = n;
      o.icon_option = true;
    } else if (a == "--tiled") {
      if (!parse_number(value, 1, 3, n))
        return usage_error("--tiled takes a tile method 1, 2 or 3, not '" + value + "'");
      o.tiled = 1;
      o.method = uint8_t(n);
    } else if (a == "--tile") {
      if (!parse_size(value, o.tile_w, o.tile_h))
        return usage_error("--tile takes WxH with sides 1 to 65535, not '" + value + "'");
      o.tile_given = true;
    } else if (a == "--large") {
      if (!parse_number(value, 1, 65535, n))
        return usage_error("--large takes a number from 1 to 65535, not '" + value + "'");
      o.large = n;
    } else if (a == "--large-size") {
      if (!parse_size(value, o.large_w, o.large_h))
        return usage_error("--large-size takes WxH with sides 1 to 65535, not '" + value + "'");
      o.large_size_given = true;
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (o.output.empty()) return usage_error("no output file given");
  if (o.synthetic && o.icon_option)
    return usage_error("--synthetic takes no --icons, --size, --count or --jpegs");
  if (o.tile_given && o.tiled == 0) return usage_error("--tile needs --tiled");
  if (o.large && (o.synthetic || o.icon_option))
    return usage_error("--large takes no --synthetic, --icons, --size, --count or --jpegs");
  if (o.large_size_given && !o.large) return usage_error("--large-size needs --large");
  // The sum is taken in 64 bits, and each part alone may already be 65535.
  if (uint64_t(o.count) + o.jpegs > 65535) return usage_error("a pack holds at most 65535 entries");

  std::vector<packmaker::SamplePicture> pictures;
  if (o.synthetic) {
    // This copies the shared table, so the tile sizes set below leave the table itself unchanged.
    pictures = packmaker::test_pictures();
    if (o.tile_given) {
      for (packmaker::SamplePicture &p : pictures) {
        p.tile_width = o.tile_w;
        p.tile_height = o.tile_h;
      }
    }
  } else if (o.large) {
    // Types 32, 11, 1, 30 in turn: every pixel size.
    for (uint32_t i = 0; i < o.large; ++i) {
      const uint8_t type = kIconTypes[(i + 2) % 4];
      // Five letters, three digits and the closing NUL fill the array exactly. The remainder keeps
      // the number to three digits, so names start again at large000 after 1000 pictures.
      char name[9];
      std::snprintf(name, sizeof name, "large%03u", unsigned(i % 1000));
      pictures.push_back(packmaker::SamplePicture{
          name, type, o.large_w, o.large_h, o.tile_given ? o.tile_w : uint16_t(64),
          o.tile_given ? o.tile_h : uint16_t(64),
          packmaker::make_large_pixels(o.large_w, o.large_h,
                                       uint32_t(packmaker::bytes_per_pixel(type)), i + 1)});
    }
  } else if (int rc = build_from_icons(o, pictures)) {
    return rc;
  }

  const std::vector<uint8_t> pack = packmaker::build_pack(pictures, o.tiled, o.method);
  // A valid pack has at least its 16-byte header, so an empty vector can stand for failure.
  if (pack.empty()) return failure("the pictures do not fit in one pack");
  std::string error;
  if (!write_file(o.output, pack, error)) return failure(error);
  return 0;
}
