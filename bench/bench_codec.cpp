// Codec speed on the shared test pictures: run-length coding, the tile
// encoder by method, and region decoding through the tile cache.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/rle.h"
#include "codec/scratch_buffer.h"
#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "ops/tile_fit.h"
#include "packmaker.h"

namespace {

using packmaker::SamplePicture;

// The largest non-JPEG test picture of each pixel size: the benchmark inputs.
const SamplePicture &largest(int bpp) {
  const SamplePicture *best = nullptr;
  for (const auto &p : packmaker::test_pictures())
    if (p.type != packmaker::kTypeJpeg && packmaker::bytes_per_pixel(p.type) == bpp &&
        (!best || p.payload.size() > best->payload.size()))
      best = &p;
  return *best;
}

void BM_RleEncode(benchmark::State &state) {
  const auto &pic = largest(int(state.range(0)));
  const int bpp = int(state.range(0));
  const uint32_t n = uint32_t(std::min<size_t>(pic.payload.size(), pakmora::kScratchSize));
  std::memcpy(pakmora::g_scratch_buffer.bytes, pic.payload.data(), n);
  std::vector<uint8_t> out(2 * n + 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(pakmora::rle_encode(out.data(), n / bpp, uint32_t(out.size()), bpp));
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RleEncode)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_RleDecode(benchmark::State &state) {
  const auto &pic = largest(int(state.range(0)));
  const int bpp = int(state.range(0));
  const uint32_t n = uint32_t(std::min<size_t>(pic.payload.size(), pakmora::kScratchSize));
  std::memcpy(pakmora::g_scratch_buffer.bytes, pic.payload.data(), n);
  std::vector<uint8_t> stream(2 * n + 16), out(n);
  const int32_t len = pakmora::rle_encode(stream.data(), n / bpp, uint32_t(stream.size()), bpp);
  for (auto _ : state) {
    pakmora::rle_decode(stream.data(), len, out.data(), int32_t(n / bpp), bpp);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RleDecode)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

// Tile encoder over the largest test picture (256 x 256, 3-byte pixels), by
// method (1 run-length, 2 LZ4, 3 raw).
constexpr uint8_t kFormat3 = 2;  // pixel-format code of 3-byte pixels

void BM_EncodeTiled(benchmark::State &state) {
  const auto &pic = largest(3);
  const uint8_t method = uint8_t(state.range(0));
  auto tile = pakmora::fit_tile_size(pic.width, pic.height, 64, 64);
  std::vector<uint8_t> out(2 * pic.payload.size() + 16 + 8 * 4096);
  for (auto _ : state)
    benchmark::DoNotOptimize(pakmora::encode_tiled_picture(
        pic.payload.data(), out.data(), pic.width, pic.height, tile.width, tile.height,
        int32_t(out.size()), kFormat3, method));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pic.payload.size()));
}
BENCHMARK(BM_EncodeTiled)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_DecodeTiled(benchmark::State &state) {
  const auto &pic = largest(3);
  const uint8_t method = uint8_t(state.range(0));
  std::vector<uint8_t> stored(2 * pic.payload.size() + 16 + 8 * 4096), out(pic.payload.size());
  const int32_t len =
      pakmora::encode_tiled_picture(pic.payload.data(), stored.data(), pic.width, pic.height, 32,
                                    32, int32_t(stored.size()), kFormat3, method);
  for (auto _ : state) {
    pakmora::TiledSource src{stored.data(), uint32_t(len), pakmora::tile_cache_new_owner()};
    benchmark::DoNotOptimize(
        pakmora::decode_tiled_region(src, out.data(), uint32_t(out.size()), pic.width, pic.height));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pic.payload.size()));
}
BENCHMARK(BM_DecodeTiled)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
