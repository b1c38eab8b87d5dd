// SPDX-License-Identifier: MIT
// Whole-pack speed: compression (LZ4-HC level 12 dominates) and
// decompression of the shared test pictures, untiled and tiled.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "packmaker.h"
#include "pakmora.h"

namespace {

void drop(int, const char *, void *) {}

// Owns three temporary paths for one benchmark run. The constructor writes only the raw pack;
// packed and back are just names until the host calls fill them.
struct PackFiles {
  std::string raw, packed, back;
  size_t raw_size = 0;
  explicit PackFiles(uint8_t tiled, uint8_t method) {
    auto dir = std::filesystem::temp_directory_path();
    // A random tag: two benchmark runs side by side never share files.
    std::string tag = "pakmora-bench-" + std::to_string(tiled) + std::to_string(method) + "-" +
                      std::to_string(std::random_device{}());
    // Tiled 1 with method 2 gives a name like pakmora-bench-12-, the random number, then .pack.
    raw = (dir / (tag + ".pack")).string();
    packed = (dir / (tag + ".z.pack")).string();
    back = (dir / (tag + ".back.pack")).string();
    auto bytes = packmaker::build_pack(packmaker::test_pictures(), tiled, method);
    raw_size = bytes.size();
    // The stream is a temporary, closed at the end of this statement, so the whole pack is written
    // out before the host opens it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~PackFiles() {
    // A benchmark that never made one of the files is fine here: remove just fails and the result
    // is ignored.
    std::remove(raw.c_str());
    std::remove(packed.c_str());
    std::remove(back.c_str());
  }
};

void BM_Compress(benchmark::State &state) {
  pakmora_set_log_sink(drop, nullptr);
  PackFiles files(uint8_t(state.range(0)), uint8_t(state.range(1)));
  Pakmora host;
  for (auto _ : state) host.res_pic_compress(&files.raw[0], &files.packed[0], true);
  // Counts raw pack bytes, not compressed ones, so the rate compares directly with BM_Decompress.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(files.raw_size));
  pakmora_set_log_sink(nullptr, nullptr);
}
// Each pair is the tiled flag, then the tile method, passed on to build_pack.
BENCHMARK(BM_Compress)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Unit(benchmark::kMillisecond);

void BM_Decompress(benchmark::State &state) {
  pakmora_set_log_sink(drop, nullptr);
  PackFiles files(uint8_t(state.range(0)), uint8_t(state.range(1)));
  Pakmora host;
  // Makes the input once, outside the timed loop.
  host.res_pic_compress(&files.raw[0], &files.packed[0], true);
  for (auto _ : state) host.res_pic_decompress(&files.packed[0], &files.back[0]);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(files.raw_size));
  pakmora_set_log_sink(nullptr, nullptr);
}
BENCHMARK(BM_Decompress)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
