// SPDX-License-Identifier: MIT
// JPEG streams made with libjpeg-turbo for the tests: real encoder output in
// the forms packs hold (baseline, progressive, greyscale, the usual sampling
// factors, restart intervals, arithmetic coding), an Exif segment built here,
// and the pack's JPEG block around a stream.
#ifndef PAKMORA_TESTS_JPEG_MAKER_H
#define PAKMORA_TESTS_JPEG_MAKER_H

#include <cstdint>
#include <vector>

namespace jpeg_maker {

struct Exif {
  int orientation = 0;  // 0: no orientation tag
  bool big_endian = false;
  bool thumbnail = false;  // an IFD1 pointing at a small JPEG thumbnail
};

struct Options {
  int width = 24, height = 16;
  int components = 3;  // 1 greyscale, 3 YCbCr, 4 CMYK
  int h = 2, v = 2;    // sampling factors of the first component; the others 1x1
  bool progressive = false;
  bool arithmetic = false;
  int restart_interval = 0;  // MCUs
  int quality = 85;
  bool force_baseline = true;  // false: 16-bit tables at low quality (then SOF1)
  bool exif = false;
  Exif exif_fields;
};

// The stream libjpeg writes for a picture of the given shape (a gradient
// with some texture).
std::vector<uint8_t> make_jpeg(const Options &o = Options());

// An APP1 Exif segment, marker and length included.
std::vector<uint8_t> exif_segment(const Exif &e);

// The pack's JPEG block: "JPEG", u16 width, u16 height, then the stream.
std::vector<uint8_t> jpeg_block(const std::vector<uint8_t> &stream, uint16_t width,
                                uint16_t height);

}  // namespace jpeg_maker

#endif
