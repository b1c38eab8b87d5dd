// pakmora extract PACK NAME -o FILE [--region X,Y,W,H] [--png [--show ...]]
//
// The picture is read through the library's region reads, so a tiled
// picture decodes only the tiles the rectangle touches, and the tool needs
// no codec of its own.  The raw output is the rectangle's pixels as they
// stand, rows back to back; --png turns them into RGBA by a pixel layout
// (pixel_layout.h) chosen by the stored type, then by the raw type it comes
// from.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "pack_facts.h"
#include "pack_reader.h"
#include "pakmora.h"
#include "png_writer.h"
#include "terminal.h"

namespace pakmora_cli {

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "pakmora: extract: %s\n", message.c_str());
  return kExitFailed;
}

// Reads a decimal number from 0 to 65535 at text[at], up to a ',' or the end.
bool take_number(const std::string &text, size_t &at, uint32_t &value) {
  size_t digits = 0;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + uint32_t(text[at] - '0');
    if (++digits > 5 || value > 65535) return false;
    ++at;
  }
  return digits > 0;
}

// Why find or read failed, in words.
std::string failure_text(int status, const std::string &pack, const std::string &name) {
  switch (status) {
    case PAKMORA_ERR_OPEN: return "cannot open " + pack;
    case PAKMORA_ERR_NOT_PACK: return pack + " is no pack, or is cut short";
    case PAKMORA_ERR_READ: return "cannot read " + pack;
    case PAKMORA_ERR_NO_ENTRY:
      return pack + " has no entry named \"" + name + "\"" +
             (name.size() > 8 ? " (names have at most 8 bytes)" : "");
    case PAKMORA_ERR_MEMORY: return "out of memory";
    case PAKMORA_ERR_MALFORMED:
    case PAKMORA_ERR_MAGIC:
      return "\"" + name + "\" of " + pack + " is damaged: it does not decode (" +
             pakmora_status_name(status) + ")";
  }
  return pakmora_status_name(status);
}

// The type code whose --show rule applies after the stored one: the raw
// type behind a compressed code, or for a stored tiled picture the type its
// pixel-format code comes from.
uint8_t origin_type(const std::string &pack_path, const pakmora_entry &e) {
  const uint8_t type = uint8_t(e.type);
  if (e.layout != PAKMORA_LAYOUT_TILED) return raw_type_of(type);
  PackFile pack;
  std::vector<EntryFacts> facts;
  std::string error;
  if (!pack_open(pack, pack_path, error) || !read_entry_facts(pack, facts, error) ||
      size_t(e.index) >= facts.size() || !facts[size_t(e.index)].tiled)
    return type;
  return type_of_pixel_format(facts[size_t(e.index)].tiled_facts.pixel_format);
}

bool write_raw(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::FILE *f = open_file(path, "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool parse_region(const std::string &text, Region &region, std::string &error) {
  uint32_t v[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if ((i > 0 && (at >= text.size() || text[at++] != ',')) || !take_number(text, at, v[i]))
      return error = "'" + text + "' is not X,Y,W,H (four numbers from 0 to 65535)", false;
  }
  if (at != text.size())
    return error = "'" + text + "' is not X,Y,W,H (four numbers from 0 to 65535)", false;
  if (v[2] == 0 || v[3] == 0) return error = "'" + text + "' has no pixels (W or H is 0)", false;
  region = Region{v[0], v[1], v[2], v[3]};
  return true;
}

int run_extract(const Options &o) {
  const std::string in = o.operands[0], name = o.operands[1];
  std::error_code ec;
  if (fs::is_directory(fs::u8path(in), ec)) return fail(in + " is a folder");
  pakmora_entry e;
  int rc = pakmora_find_entry(in.c_str(), name.c_str(), 0, &e);
  if (rc != 0) return fail(failure_text(rc, in, name));
  if (e.layout == PAKMORA_LAYOUT_JPEG)
    return fail("\"" + name + "\" is a JPEG block of " + std::to_string(e.stored) +
                " bytes: it has no pixels to extract");

  const std::string size = std::to_string(e.width) + "x" + std::to_string(e.height);
  Region r = o.has_region ? o.region : Region{0, 0, uint32_t(e.width), uint32_t(e.height)};
  if (uint64_t(r.x) + r.w > uint32_t(e.width) || uint64_t(r.y) + r.h > uint32_t(e.height))
    return fail("region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                std::to_string(r.w) + "," + std::to_string(r.h) + " lies outside \"" + name +
                "\", a " + size + " picture");
  if (o.png && (r.w == 0 || r.h == 0))
    return fail("\"" + name + "\" is a " + size + " picture: a PNG needs at least one pixel");

  // At most 65535 x 65535 x 4 bytes: below 2^34, held in 64 bits.
  const uint64_t bytes = uint64_t(r.w) * r.h * uint32_t(e.bytes_per_pixel);
  if (bytes > 0x7FFFFFFF) return fail("the region is 2 GiB or more");
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
  // By index: the entry just found, also when a later one has the same name.
  rc = pakmora_read_region(in.c_str(), nullptr, e.index, int(r.x), int(r.y), int(r.w), int(r.h),
                           pixels.data(), pixels.size());
  if (rc < 0) return fail(failure_text(rc, in, name));

  PixelLayout layout = PixelLayout::kGray8;
  if (o.png)
    layout = layout_for(o.show, uint8_t(e.type), origin_type(in, e), uint32_t(e.bytes_per_pixel));

  std::string error;
  if (o.output == "-") {
    set_stdout_binary();
    if ((!pixels.empty() &&
         std::fwrite(pixels.data(), 1, pixels.size(), stdout) != pixels.size()) ||
        std::fflush(stdout) != 0)
      return fail("write to standard output failed");
  } else {
    if (!output_allowed(fs::u8path(in), fs::u8path(o.output), o.force, error)) return fail(error);
    OutputFile out;
    out.replace = o.force;
    if (!output_begin(out, fs::u8path(o.output), error)) return fail(error);
    const std::string temp = out.temp.string();
    const bool ok =
        o.png ? write_png(temp, pixels.data(), r.w, r.h, layout, &error) : write_raw(temp, pixels);
    if (!ok) {
      output_discard(out);
      return fail("cannot write " + o.output + (error.empty() ? "" : ": " + error));
    }
    if (!output_commit(out, error)) return fail(error);
  }
  if (!o.quiet)
    std::fprintf(stderr, "extract: \"%s\" %ux%u at %u,%u of %s, %llu bytes of %d-byte pixels%s%s\n",
                 name.c_str(), r.w, r.h, r.x, r.y, size.c_str(), (unsigned long long)bytes,
                 e.bytes_per_pixel, o.png ? " as PNG " : "", o.png ? layout_name(layout) : "");
  return kExitOk;
}

}  // namespace pakmora_cli
