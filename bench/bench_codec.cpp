// SPDX-License-Identifier: MIT
// Codec speed: run-length coding and filling by pixel size, tile gathering,
// the tile encoder and the region decoder by tile method.  Inputs come from
// the sample maker: the shared test pictures for run-length coding, and its
// desktop-like scene (bench_support.h) for the tiles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "internal.h"
#include "packmaker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The largest non-JPEG test picture of each pixel size.
const packmaker::SamplePicture &largest(int bpp) {
  const packmaker::SamplePicture *best = nullptr;
  for (const auto &p : packmaker::test_pictures())
    if (p.type != packmaker::kTypeJpeg && packmaker::bytes_per_pixel(p.type) == bpp &&
        (!best || p.payload.size() > best->payload.size()))
      best = &p;
  if (!best) std::abort();  // the table lost a pixel size: fix the table
  return *best;
}

// The picture the tiled codec runs on: the 3-byte scene, whose panels give
// every tile method something to do (the large test pictures are noise and
// a gradient, which every method stores raw).
struct Scene {
  Bytes pixels =
      packmaker::make_large_pixels(pakmora_bench::kSceneWidth, pakmora_bench::kSceneHeight, 3, 3);
  uint32_t width = pakmora_bench::kSceneWidth, height = pakmora_bench::kSceneHeight;
  uint8_t format = 2;  // pixel-format code of 3-byte pixels
};
const Scene &scene() {
  static const Scene s;
  return s;
}

// ---- run-length codec: arg 0 is the pixel size ----

void BM_RleEncode(benchmark::State &state) {
  const int bpp = int(state.range(0));
  const auto &pic = largest(bpp);
  const uint32_t n = uint32_t(std::min<size_t>(pic.payload.size(), pakmora::kScratchSize));
  Bytes out(2 * n + 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        pakmora::rle_encode(pic.payload.data(), out.data(), n / bpp, uint32_t(out.size()), bpp));
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RleEncode)->DenseRange(1, 4);

void BM_RleDecode(benchmark::State &state) {
  const int bpp = int(state.range(0));
  const auto &pic = largest(bpp);
  const uint32_t n = uint32_t(std::min<size_t>(pic.payload.size(), pakmora::kScratchSize));
  Bytes stream(2 * n + 16), out(n);
  const int32_t len =
      pakmora::rle_encode(pic.payload.data(), stream.data(), n / bpp, uint32_t(stream.size()), bpp);
  for (auto _ : state) {
    pakmora::rle_decode(stream.data(), len, out.data(), int32_t(n / bpp), bpp);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RleDecode)->DenseRange(1, 4);

// args: pixel size, pixels per fill, destination misalignment in bytes.
// 127 pixels is the longest run a stream holds; the long fill shows the
// store loop alone.
void BM_RleFill(benchmark::State &state) {
  const int bpp = int(state.range(0));
  const int32_t count = int32_t(state.range(1));
  const size_t skew = size_t(state.range(2));
  Bytes out(size_t(count) * 4 + 16);
  const uint8_t pixel[4] = {0x41, 0x42, 0x43, 0x44};
  for (auto _ : state) {
    pakmora::rle_fill(out.data() + skew, pixel, count, bpp);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * bpp);
}
BENCHMARK(BM_RleFill)->ArgsProduct({{1, 2, 3, 4}, {127, 65536}, {0, 1}});

// ---- tiles ----

// Every 64 x 64 tile of the scene gathered into the scratch buffer, by pixel
// size; BM_CopyScene is the ceiling, one memcpy of the same bytes.
void BM_GatherTiles(benchmark::State &state) {
  const uint32_t bpp = uint32_t(state.range(0));
  const Bytes pixels =
      packmaker::make_large_pixels(pakmora_bench::kSceneWidth, pakmora_bench::kSceneHeight, bpp, 3);
  pakmora::TileGrid grid;
  if (!pakmora::make_tile_grid(pakmora_bench::kSceneWidth, pakmora_bench::kSceneHeight, 64, 64,
                               &grid))
    std::abort();
  static pakmora::ScratchBuffer scratch;
  for (auto _ : state) {
    for (uint32_t r = 0; r < grid.down; ++r)
      for (uint32_t c = 0; c < grid.across; ++c)
        pakmora::gather_tile(pixels.data(), grid, pakmora::tile_rect(grid, r, c), bpp,
                             scratch.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_GatherTiles)->DenseRange(1, 4);

void BM_CopyScene(benchmark::State &state) {
  const Bytes &pixels = scene().pixels;
  Bytes out(pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), pixels.data(), pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_CopyScene);

// arg: tile method (1 run-length, 2 LZ4, 3 raw); tiles of 64 x 64.
void BM_EncodeTiled(benchmark::State &state) {
  const uint8_t method = uint8_t(state.range(0));
  const Scene &in = scene();
  const auto tile = pakmora::fit_tile_size(in.width, in.height, 64, 64);
  Bytes out(2 * in.pixels.size() + 16 + 8 * 4096);
  for (auto _ : state)
    benchmark::DoNotOptimize(pakmora::encode_tiled_picture(
        pakmora::solo_encoder(), in.pixels.data(), out.data(), in.width, in.height, tile.width,
        tile.height, int32_t(out.size()), in.format, method));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}
BENCHMARK(BM_EncodeTiled)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// Where the stored picture and the decoded pixels lie, one 4 KiB page
// apart and half a page off.  Large copies (libc's rep movsb path, 2 KiB and
// more) run about ten times slower on some CPUs when the destination lies
// just above the source modulo 4 KiB; buffers that happen to lie so would
// measure that and not the decoder.
struct Placed {
  Bytes arena;
  uint8_t *stored, *out;
  Placed(size_t stored_size, size_t out_size) : arena(stored_size + out_size + 3 * 4096) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(arena.data());
    stored = arena.data() + ((4096 - base % 4096) % 4096);
    out = stored + (stored_size + 4095) / 4096 * 4096 + 2048;
  }
};

// The whole picture decoded through the module-wide cache slot, a new
// picture identity each time (as pack decompression does: no hit).
void BM_DecodeTiled(benchmark::State &state) {
  const uint8_t method = uint8_t(state.range(0));
  const Scene &in = scene();
  const auto tile = pakmora::fit_tile_size(in.width, in.height, 64, 64);
  const size_t room = 2 * in.pixels.size() + 16 + 8 * 4096;
  Placed buf(room, in.pixels.size());
  const int32_t len = pakmora::encode_tiled_picture(pakmora::solo_encoder(), in.pixels.data(),
                                                    buf.stored, in.width, in.height, tile.width,
                                                    tile.height, int32_t(room), in.format, method);
  if (len <= 0) std::abort();
  state.counters["stored"] = double(len);
  for (auto _ : state) {
    pakmora::TiledSource src{buf.stored, uint32_t(len), pakmora::tile_cache_new_owner()};
    benchmark::DoNotOptimize(pakmora::decode_tiled_rect(src, pakmora::module_job().cache, buf.out,
                                                        uint32_t(in.pixels.size()), 0, 0,
                                                        int32_t(in.width), int32_t(in.height)));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}
BENCHMARK(BM_DecodeTiled)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
