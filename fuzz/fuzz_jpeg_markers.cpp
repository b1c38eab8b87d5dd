// SPDX-License-Identifier: MIT
// The JPEG marker reader on any bytes: it returns a whole or a malformed
// verdict, never reads outside the input (the buffer is exactly sized), and
// its facts agree with each other and with the same stream cut or wrapped.
//
// Input: the bytes as a JPEG block or a bare stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pakmora_jpeg.h"

namespace {

pakmora_jpeg_info inspect(const uint8_t *data, size_t size, int &rc) {
  // Exactly sized, so that a read one byte too far is caught.
  std::vector<uint8_t> copy(data, data + size);
  pakmora_jpeg_info info;
  rc = pakmora_jpeg_inspect(copy.empty() ? nullptr : copy.data(), copy.size(), &info);
  return info;
}

void check_consistent(const pakmora_jpeg_info &info, int rc, size_t size) {
  FUZZ_CHECK(rc == 0 || rc == -9);
  FUZZ_CHECK((rc == 0) == (info.reason < PAKMORA_JPEG_REASON_NO_STREAM));
  FUZZ_CHECK(info.device_baseline == (rc == 0 && info.reason == PAKMORA_JPEG_REASON_NONE));
  FUZZ_CHECK(std::strcmp(info.reason_text, pakmora_jpeg_reason_text(info.reason)) == 0);
  FUZZ_CHECK(std::strcmp(info.reason_text, "unknown reason") != 0);
  FUZZ_CHECK(info.stream_end <= size && info.error_offset <= size);
  FUZZ_CHECK(info.scan_bytes <= info.scan_bytes_total && info.scan_bytes_total <= size);
  FUZZ_CHECK(std::memchr(info.sampling, 0, sizeof info.sampling) != nullptr);
  if (rc == 0) {
    FUZZ_CHECK(info.stream && info.scan_count > 0 && info.sof >= 0);
    FUZZ_CHECK(info.trailing == size - info.stream_end);
    FUZZ_CHECK(info.width > 0 && info.height > 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int rc = 0;
  const pakmora_jpeg_info info = inspect(data, size, rc);
  check_consistent(info, rc, size);

  if (rc == 0) {
    // Without what follows EOI: the same verdict; one byte shorter: cut.
    int rc_end = 1;
    const pakmora_jpeg_info whole = inspect(data, info.stream_end, rc_end);
    FUZZ_CHECK(rc_end == 0 && whole.trailing == 0 && whole.reason == info.reason);
    FUZZ_CHECK(whole.scan_bytes_total == info.scan_bytes_total);
    int rc_cut = 0;
    const pakmora_jpeg_info cut = inspect(data, info.stream_end - 1, rc_cut);
    check_consistent(cut, rc_cut, info.stream_end - 1);
    FUZZ_CHECK(rc_cut == -9);
  }

  // A bare stream inside a block header tells the same.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    std::vector<uint8_t> block = {'J', 'P', 'E', 'G', 1, 0, 2, 0};
    block.insert(block.end(), data, data + size);
    int rc_block = 1;
    const pakmora_jpeg_info b = inspect(block.data(), block.size(), rc_block);
    check_consistent(b, rc_block, block.size());
    FUZZ_CHECK(rc_block == rc && b.reason == info.reason && b.block == 1);
    FUZZ_CHECK(b.block_width == 1 && b.block_height == 2 && b.stream_offset == 8);
    FUZZ_CHECK(b.scan_bytes_total == info.scan_bytes_total && b.width == info.width);
    FUZZ_CHECK(b.orientation == info.orientation && b.huffman_count == info.huffman_count);
  }
  return 0;
}
