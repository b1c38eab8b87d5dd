// SPDX-License-Identifier: MIT
// pakmora-device-sums PACK...: prints for each pack the lines the test
// firmware prints on the device (entry_sums.h), computed on the host: the
// entry facts and scratch sizes from a reader over the file's bytes in
// memory, the whole picture through pakmora_read_region, and the 16 x 16
// rectangles and the read past the edge through a pack handle with a cache,
// into a framebuffer whose stride is wider than the picture.  Exit status:
// 0, or 2 for a usage error or a file that cannot be read.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry_sums.h"
#include "pakmora.h"

namespace {

bool read_file(const char *path, std::vector<unsigned char> &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

entry_sums_result read_whole(const char *path, const pakmora_entry_info &info) {
  if (!entry_sums_read_all(info.width, info.height, info.bytes_per_pixel))
    return {ENTRY_SUMS_SKIPPED, 0};
  const size_t row = size_t(info.width) * size_t(info.bytes_per_pixel);
  const bool pixels = info.layout != PAKMORA_LAYOUT_JPEG;
  std::vector<unsigned char> whole(pixels ? row * size_t(info.height) : 0);
  const int got = pakmora_read_region(path, nullptr, info.index, 0, 0, info.width, info.height,
                                      whole.data(), whole.size());
  if (got < 0) return {got, 0};
  return {0, entry_sums_rows(whole.data(), row, row, info.height)};
}

// Every rectangle of the picture, or of its top-left corner alone when it is
// too large to be read.
entry_sums_result read_rects(pakmora_pack *pack, const pakmora_entry_info &info) {
  const bool all = entry_sums_read_all(info.width, info.height, info.bytes_per_pixel);
  const int width = all ? info.width : std::min(info.width, ENTRY_SUMS_RECT);
  const int height = all ? info.height : std::min(info.height, ENTRY_SUMS_RECT);
  const size_t bpp = size_t(info.bytes_per_pixel);
  const size_t row = size_t(width) * bpp, stride = row + ENTRY_SUMS_STRIDE_PAD;
  std::vector<unsigned char> frame(stride * size_t(height));
  for (int y = 0; y < height; y += ENTRY_SUMS_RECT) {
    for (int x = 0; x < width; x += ENTRY_SUMS_RECT) {
      const int w = std::min(ENTRY_SUMS_RECT, width - x);
      const int h = std::min(ENTRY_SUMS_RECT, height - y);
      const int got =
          pakmora_pack_read(pack, info.index, x, y, w, h,
                            frame.data() + size_t(y) * stride + size_t(x) * bpp, stride);
      if (got < 0) return {got, 0};
    }
  }
  return {0, entry_sums_rows(frame.data(), row, stride, height)};
}

int read_past_edge(pakmora_pack *pack, const pakmora_entry_info &info) {
  unsigned char pixels[8];
  return pakmora_pack_read(pack, info.index, info.width - 1, 0, 2, 1, pixels,
                           2 * size_t(info.bytes_per_pixel));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pakmora-device-sums PACK...\n");
    return 2;
  }
  for (int a = 1; a < argc; ++a) {
    const char *path = argv[a];
    const std::string base = std::string(path).substr(std::string(path).find_last_of('/') + 1);
    std::vector<unsigned char> bytes;
    if (!read_file(path, bytes)) {
      std::fprintf(stderr, "pakmora-device-sums: cannot read %s\n", path);
      return 2;
    }
    pakmora_reader reader;
    int status = pakmora_reader_open_memory(&reader, bytes.data(), bytes.size());
    pakmora_pack *pack =
        status < 0 ? nullptr : pakmora_pack_open(path, ENTRY_SUMS_CACHE_BYTES, &status);
    if (!pack) {
      entry_sums_print_error(base.c_str(), -1, "open", status);
      continue;
    }
    for (int i = 0; i < pakmora_reader_count(&reader); ++i) {
      pakmora_entry_info info;
      status = pakmora_reader_entry(&reader, i, &info);
      if (status < 0) {
        entry_sums_print_error(base.c_str(), i, "entry", status);
        continue;
      }
      entry_sums_line line;
      entry_sums_facts(&line, base.c_str(), &reader, &info);
      line.whole = read_whole(path, info);
      line.rects = read_rects(pack, info);
      line.edge = read_past_edge(pack, info);
      entry_sums_print(&line);
    }
    pakmora_pack_close(pack);
  }
  return 0;
}
