// SPDX-License-Identifier: MIT
// pakmora extract PACK NAME -o FILE [--region X,Y,W,H] [--png [--show ...]]
//
// The picture is read through the library's region reads, so a tiled
// picture decodes only the tiles the rectangle touches, and the tool needs
// no codec of its own.  The raw output is the rectangle's pixels as they
// stand, rows back to back; --png turns them into RGBA by a pixel layout
// (pixel_layout.h) chosen by the stored type, then by the raw type it comes
// from.
//
// A JPEG block has no pixels: with a .jpg or .jpeg output name (and no
// --png), or with --jpeg, its JPEG stream is written instead, from SOI to
// just past EOI; the block header and any bytes after EOI are left out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "builder.h"
#include "commands.h"
#include "jpeg_facts.h"
#include "output_file.h"
#include "pack_compare.h"
#include "pack_facts.h"
#include "pack_palettes.h"
#include "pakmora.h"
#include "terminal.h"

namespace pakmora_cli {

using namespace pakmora_builder;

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

// The bytes as a file; why set to the system's reason when they are not.
bool write_raw(const std::string &path, const uint8_t *bytes, size_t size, std::string &why) {
  std::FILE *f = pakmora_builder::open_file(path, "wb");
  if (!f) return why = std::strerror(errno), false;
  errno = 0;
  bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) why = std::strerror(errno ? errno : EIO);
  return ok;
}

// Writes size bytes to the output (a file through a temporary beside it, or
// standard output for "-"), or PNG pixels when png is set.  Returns an exit
// status, having printed the failure.
template <typename WriteFile>
int write_output(const Options &o, const std::string &in, const uint8_t *bytes, size_t size,
                 WriteFile write_file) {
  std::string error;
  if (o.output == "-") {
    set_stdout_binary();
    if ((size && std::fwrite(bytes, 1, size, stdout) != size) || std::fflush(stdout) != 0)
      return fail("write to standard output failed");
    return kExitOk;
  }
  if (!output_allowed(fs::u8path(in), fs::u8path(o.output), o.force, error)) return fail(error);
  OutputFile out;
  if (!output_begin(out, fs::u8path(o.output), o.force, OutputNeeds::kSequence, error))
    return fail(error);
  if (!write_file(out.temp.string(), error)) {
    output_discard(out);
    return fail("cannot write " + o.output + (error.empty() ? "" : ": " + error));
  }
  if (!output_commit(out, error)) return fail(error);
  return kExitOk;
}

// True when the output's name ends in .jpg or .jpeg, in any case.
bool jpeg_name(const std::string &path) {
  std::string ext = fs::path(path).extension().string();
  for (char &c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".jpg" || ext == ".jpeg";
}

int extract_jpeg(const Options &o, const std::string &in, const std::string &name,
                 const PackSource &pack, int index) {
  std::string error;
  JpegFacts facts;
  std::vector<uint8_t> payload;
  if (!read_jpeg_facts(pack, index, facts, payload, error)) return fail(error);
  const pakmora_jpeg_info &info = facts.info;
  if (!info.stream)
    return fail("\"" + name + "\" holds no JPEG stream: " + std::string(info.reason_text));
  const uint8_t *stream = payload.data() + info.stream_offset;
  const size_t size = info.stream_end - info.stream_offset;
  const int rc = write_output(o, in, stream, size, [&](const std::string &path, std::string &why) {
    return write_raw(path, stream, size, why);
  });
  if (rc != kExitOk) return rc;
  if (facts.status != 0)
    std::fprintf(stderr,
                 "pakmora: extract: warning: the stream of \"%s\" is malformed: %s (at "
                 "byte %llu of the block); written as it stands\n",
                 name.c_str(), info.reason_text, (unsigned long long)info.error_offset);
  if (!o.quiet)
    std::fprintf(stderr, "extract: \"%s\" JPEG stream, %llu bytes (%s)\n", name.c_str(),
                 (unsigned long long)size, jpeg_summary(facts).c_str());
  return kExitOk;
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
  const std::string in = o.operands[0];
  PackSource pack;
  std::string error;
  if (!open_pack(pack, in, o.form, error)) return fail(error);
  int index = 0;
  if (o.has_index) {
    if (o.index >= pack.entries.size())
      return fail(in + " has no entry " + std::to_string(o.index) + " (it has " +
                  std::to_string(pack.entries.size()) + ", from 0)");
    index = int(o.index);
  } else {
    index = pakmora_reader_find(pack.reader(), o.operands[1].c_str());
    if (index < 0) return fail(failure_text(index, in, o.operands[1]));
  }
  const pakmora_entry_info &e = pack.entries[size_t(index)];
  const std::string name = o.has_index ? quoted_text(e.name) : o.operands[1];
  if (pack.status[size_t(index)] != 0)
    return fail(failure_text(pack.status[size_t(index)], in, name));
  const bool as_jpeg = o.jpeg || (!o.png && jpeg_name(o.output));
  if (e.layout == PAKMORA_LAYOUT_JPEG) {
    if (as_jpeg && !o.has_region) return extract_jpeg(o, in, name, pack, index);
    return fail("\"" + name + "\" is a JPEG block of " + std::to_string(e.stored) +
                " bytes: it has no pixels to extract (its stream: -o FILE.jpg or --jpeg)");
  }
  if (as_jpeg)
    return fail("\"" + name + "\" is a picture of pixels, not a JPEG block" +
                (o.jpeg ? "" : " (for its pixels choose a name not ending in .jpg, or --png)"));

  const std::string size = std::to_string(e.width) + "x" + std::to_string(e.height);
  Region r = o.has_region ? o.region : Region{0, 0, uint32_t(e.width), uint32_t(e.height)};
  if (uint64_t(r.x) + r.w > uint32_t(e.width) || uint64_t(r.y) + r.h > uint32_t(e.height))
    return fail("region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                std::to_string(r.w) + "," + std::to_string(r.h) + " lies outside \"" + name +
                "\", a " + size + " picture");
  if (o.png && (r.w == 0 || r.h == 0))
    return fail("\"" + name + "\" is a " + size + " picture: a PNG needs at least one pixel");

  // At most 65535 x 65535 x 4 bytes: below 2^34, held in 64 bits.
  const uint64_t row = uint64_t(r.w) * uint32_t(e.bytes_per_pixel), bytes = row * r.h;
  if (bytes > 0x7FFFFFFF) return fail("the region is 2 GiB or more");
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
  if (bytes > 0) {
    const int rc = pakmora_pack_read(pack.handle, index, int(r.x), int(r.y), int(r.w), int(r.h),
                                     pixels.data(), size_t(row));
    if (rc < 0) return fail(failure_text(rc, in, name));
  }

  PixelLayout layout = PixelLayout::kGray8;
  if (o.png) layout = shown_layout(pack, size_t(index), o.show);
  // An i8 picture's PNG in its palette's colours; without one, grey indices.
  std::vector<uint8_t> rgba;
  size_t beyond = 0;
  int palette = -1;
  bool grey = false;
  if (o.png && layout == PixelLayout::kI8) {
    palette = pack_palettes(pack, o.show)[size_t(index)];
    std::string why;
    if (palette < 0 ||
        !colour_indices(pack, palette, pixels.data(), pixels.size(), rgba, beyond, why))
      palette = -1, grey = true;
  }
  const uint8_t *png_pixels = palette >= 0 ? rgba.data() : pixels.data();
  const PixelLayout png_layout = palette >= 0 ? PixelLayout::kRgba8888 : layout;

  const int written = write_output(
      o, in, pixels.data(), pixels.size(), [&](const std::string &temp, std::string &why) {
        return o.png ? write_png(temp, png_pixels, r.w, r.h, png_layout, &why)
                     : write_raw(temp, pixels.data(), pixels.size(), why);
      });
  if (written != kExitOk) return written;
  if (grey) std::fprintf(stderr, "pakmora: extract: note: %s\n", grey_indices_note({name}).c_str());
  if (beyond)
    std::fprintf(stderr,
                 "pakmora: extract: note: \"%s\": %zu pixel%s with an index beyond its palette "
                 "(shown transparent black)\n",
                 name.c_str(), beyond, beyond == 1 ? "" : "s");
  if (!o.quiet)
    std::fprintf(
        stderr, "extract: \"%s\" %ux%u at %u,%u of %s, %llu bytes of %d-byte pixels%s%s%s\n",
        name.c_str(), r.w, r.h, r.x, r.y, size.c_str(), (unsigned long long)bytes,
        e.bytes_per_pixel, o.png ? " as PNG " : "", o.png ? layout_name(layout) : "",
        palette >= 0 ? (" in the colours of entry " + std::to_string(palette)).c_str() : "");
  return kExitOk;
}

}  // namespace pakmora_cli
