// SPDX-License-Identifier: MIT
// JPEG blocks for the inspecting commands: the marker reader's facts of a
// type-38 payload (pakmora_jpeg.h) in the forms the commands show them, and
// decoding for preview through libjpeg-turbo.  The library itself never
// decodes a JPEG block; only this tool layer does.
#ifndef PAKMORA_CLI_JPEG_FACTS_H
#define PAKMORA_CLI_JPEG_FACTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack_source.h"
#include "pakmora_jpeg.h"

namespace pakmora_cli {

// What the marker reader tells of one JPEG block.
struct JpegFacts {
  int status = 0;  // of pakmora_jpeg_inspect: 0 whole, else cut or malformed
  pakmora_jpeg_info info{};
  // A frame was read and its size is not the block header's width and
  // height (the entry's size record's when the block has no header).
  bool size_differs = false;
  unsigned expected_width = 0, expected_height = 0;  // the size compared with
};

// Inspects a JPEG block's payload; entry_width and entry_height are its
// entry's size record.
JpegFacts inspect_jpeg(const uint8_t *payload, size_t size, unsigned entry_width,
                       unsigned entry_height);

// Reads the stored payload of JPEG entry index into payload and inspects
// it.  Returns false with error set only when the payload cannot be read.
bool read_jpeg_facts(const PackSource &pack, int index, JpegFacts &facts,
                     std::vector<uint8_t> &payload, std::string &error);

// The kind info counts a block under: "baseline", "extended",
// "progressive", "lossless" (a whole stream, by its frame), "malformed" (cut
// or broken) or "no stream".
const char *jpeg_kind(const JpegFacts &f);

// The "jpeg" object of list --json (fields in tools/cli/README.md).
std::string jpeg_json(const JpegFacts &f);

// One line of facts for people: "baseline 24x16, 3 components 4:2:0 (or
// Y 2x2, Cb 1x2, Cr 1x2 where the factors have no name),
// Exif orientation 6", with ", not for a baseline device decoder: ..." or
// ", malformed: ..." when so.
std::string jpeg_summary(const JpegFacts &f);

// verify's check of one JPEG block: a cut or malformed stream (list --json's
// "malformed") and a frame size other than the block header's fail it; a
// stream a baseline device decoder cannot take is a warning, or with strict
// a failure, as is with strict a bare stream without the block header.  A
// block that holds no JPEG stream at all (other bytes, which the library
// copies as well; list --json's "no stream") is only noted, or with strict
// a failure.  Lines
// are what to report after the entry's name, e.g. "JPEG SIZE MISMATCH
// (frame 24x16, block header 640x480)".
struct JpegCheck {
  bool failed = false, warned = false;
  std::vector<std::string> lines;
  std::string note;  // for verify -v's "ok" line
};
JpegCheck check_jpeg(const JpegFacts &f, bool strict);

// A decoded JPEG block: rows of width * channels bytes, 1 channel (grey) or
// 3 (RGB; CMYK streams converted).
struct DecodedJpeg {
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// Decodes the stream of size bytes at data (a bare stream, from SOI) with
// libjpeg-turbo.  Pictures of more than max_bytes decoded bytes are not
// decoded.  Returns false with error set when it does not decode (libjpeg's
// own message) or is too large.
bool decode_jpeg(const uint8_t *data, size_t size, uint64_t max_bytes, DecodedJpeg &out,
                 std::string &error);

}  // namespace pakmora_cli

#endif
