// SPDX-License-Identifier: MIT
#include "jpeg_maker.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace jpeg_maker {

namespace {

// mgr must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer stored in
// c.err, and on_error casts it to the whole Failure to reach jump.
struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in make_jpeg, which
// must already have run.
void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure *>(info->err)->jump, 1); }

void put16(std::vector<uint8_t> &b, unsigned v, bool big) {
  if (big) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
  } else {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  }
}

void put32(std::vector<uint8_t> &b, uint32_t v, bool big) {
  if (big) {
    put16(b, v >> 16, true), put16(b, v & 0xFFFF, true);
  } else {
    put16(b, v & 0xFFFF, false), put16(b, v >> 16, false);
  }
}

// Writes one 12-byte entry with a count of 1. A type 3 value takes two bytes and is padded at the
// end, in either byte order: big-endian 6 becomes 00 06 00 00.
void ifd_entry(std::vector<uint8_t> &b, unsigned tag, unsigned type, uint32_t value, bool big) {
  put16(b, tag, big);
  put16(b, type, big);
  put32(b, 1, big);
  if (type == 3) {
    put16(b, value, big);
    put16(b, 0, big);
  } else {
    put32(b, value, big);
  }
}

}  // namespace

// Offsets inside the TIFF data count from its byte-order mark, so it is built in its own vector
// and the marker, length and Exif prefix go in front afterwards.
std::vector<uint8_t> exif_segment(const Exif &e) {
  const bool big = e.big_endian;
  std::vector<uint8_t> tiff;
  tiff.push_back(big ? 'M' : 'I');
  tiff.push_back(big ? 'M' : 'I');
  put16(tiff, 42, big);
  put32(tiff, 8, big);
  // IFD0: orientation (when given) and a tag the reader passes over, then
  // the offset of IFD1.
  const unsigned n0 = e.orientation ? 2 : 1;
  put16(tiff, n0, big);
  if (e.orientation) ifd_entry(tiff, 0x0112, 3, uint32_t(e.orientation), big);
  ifd_entry(tiff, 0x0100, 4, 64, big);  // ImageWidth
  // The size here is where the link to the next IFD goes, and the 4 skips that link. With an
  // orientation it is 8 + 2 + 24 = 34, so IFD1 starts at 38.
  const uint32_t ifd1 = uint32_t(tiff.size()) + 4;
  put32(tiff, e.thumbnail ? ifd1 : 0, big);
  if (e.thumbnail) {
    const std::vector<uint8_t> thumb = make_jpeg([] {
      Options t;
      t.width = t.height = 8;
      return t;
    }());
    put16(tiff, 2, big);
    // The thumbnail follows IFD1's count, two entries and closing link: from 38, that gives 38 +
    // 30 = 68.
    const uint32_t at = ifd1 + 2 + 2 * 12 + 4;
    ifd_entry(tiff, 0x0201, 4, at, big);
    ifd_entry(tiff, 0x0202, 4, uint32_t(thumb.size()), big);
    put32(tiff, 0, big);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
  }
  std::vector<uint8_t> seg = {0xFF, 0xE1};
  // The length is big-endian whatever the TIFF order, and counts its own two bytes but not the
  // marker. It has 16 bits, which limits the thumbnail's size.
  put16(seg, unsigned(2 + 6 + tiff.size()), true);
  for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) seg.push_back(uint8_t(c));
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

std::vector<uint8_t> make_jpeg(const Options &o) {
  jpeg_compress_struct c{};
  Failure f{};
  c.err = jpeg_std_error(&f.mgr);
  f.mgr.error_exit = on_error;
  f.mgr.output_message = [](j_common_ptr) {};  // the 16-bit tables' caution
  unsigned char *out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> pixels(size_t(o.width) * size_t(o.height) * size_t(o.components));
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x)
      for (int k = 0; k < o.components; ++k)
        pixels[(size_t(y) * size_t(o.width) + size_t(x)) * size_t(o.components) + size_t(k)] =
            uint8_t(x * 255 / (o.width > 1 ? o.width - 1 : 1) * (k + 1) / 3 + y * 7 +
                    ((x ^ y) & 3) * 9 + k * 40);
  if (setjmp(f.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    throw std::runtime_error("libjpeg could not encode the test picture");
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(o.width);
  c.image_height = JDIMENSION(o.height);
  c.input_components = o.components;
  c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, o.force_baseline ? TRUE : FALSE);
  if (o.components == 4) jpeg_set_colorspace(&c, JCS_CMYK);
  // Set after the defaults and colour space, which reset the sampling factors. With the other
  // components at 1, h = v = 2 halves chroma both ways.
  c.comp_info[0].h_samp_factor = o.h;
  c.comp_info[0].v_samp_factor = o.v;
  for (int k = 1; k < c.num_components; ++k)
    c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
  if (o.progressive) jpeg_simple_progression(&c);
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  c.restart_interval = unsigned(o.restart_interval);
  if (o.exif) c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  if (o.exif) {
    // jpeg_write_marker writes the marker and length itself, so the segment's first four bytes are
    // skipped. It must be called between jpeg_start_compress and the first scanline.
    const std::vector<uint8_t> seg = exif_segment(o.exif_fields);
    jpeg_write_marker(&c, JPEG_APP0 + 1, seg.data() + 4, unsigned(seg.size() - 4));
  }
  const size_t stride = size_t(o.width) * size_t(o.components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = pixels.data() + size_t(c.next_scanline) * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and size are final only after jpeg_finish_compress. The buffer comes from malloc and
  // outlives the compressor, so it is copied, then freed here.
  std::vector<uint8_t> stream(out, out + size);
  std::free(out);
  return stream;
}

// Puts an 8-byte header, the tag and a little-endian size, before the stream. The size is the
// caller's and is not compared with the stream's own.
std::vector<uint8_t> jpeg_block(const std::vector<uint8_t> &stream, uint16_t width,
                                uint16_t height) {
  std::vector<uint8_t> b = {'J', 'P', 'E', 'G'};
  put16(b, width, false);
  put16(b, height, false);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

}  // namespace jpeg_maker
