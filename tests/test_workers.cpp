// SPDX-License-Identifier: MIT
// Several workers: the output file, every message in its order and the
// outcome must be those of one worker, for good packs and for broken ones.
#include <gtest/gtest.h>
#include <lz4hc.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "codec/lz4hc_block.h"
#include "internal.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;
using packmaker::PixelKind;
using packmaker::SamplePicture;

namespace {

// Everything a host can see of one job.
struct JobResult {
  // Read back from the output path after the job, whatever status the job ended with.
  std::vector<uint8_t> output;
  // Texts in the order they were logged; comparing the vectors therefore checks the order of
  // messages as well as their wording.
  std::vector<std::string> debug, console;
  int status;
  std::string error;
};

// kCompress and kPayloads make the same host call and differ only in its last argument, which is
// true for kCompress alone.
enum class Op { kCompress, kPayloads, kDecompress };

// Runs one job in a temporary folder of its own and collects the result in two steps: the messages
// while the log still exists, then the output file, status and error text once the host is gone.
// The worker count and every_worker are settings outside this function, so two calls must not
// overlap.
JobResult run_job(Op op, const std::vector<uint8_t> &input, int worker_count) {
  TempDir dir;
  std::string in = dir.file("in.pack"), out = dir.file("out.pack");
  write_file(in, input);
  pakmora_set_workers(worker_count);
  // Every worker, however small the pack: the comparison is of the threads.
  pakmora::module_job().settings.every_worker = true;
  JobResult r;
  {
    // Declared before the host, so it is destroyed after it and still exists for whatever the host
    // does in its destructor.
    MessageLog log;
    Pakmora host;
    if (op == Op::kDecompress)
      host.res_pic_decompress(c(in), c(out));
    else
      host.res_pic_compress(c(in), c(out), op == Op::kCompress);
    // Copied inside this scope because the log ends with it.
    r.debug = log.debug;
    r.console = log.console;
  }
  // Both settings outlast the call, so they go back to fixed values, one worker and false, and not
  // to whatever they were before. A later test then does not inherit this run's count.
  pakmora_set_workers(1);
  pakmora::module_job().settings.every_worker = false;
  r.output = read_file(out);
  r.status = pakmora_last_status();
  r.error = pakmora_last_error();
  return r;
}

// A few pictures large enough to be split into tile batches.
std::vector<SamplePicture> large_pictures() {
  // Three pictures with generated pixels and one of noise. In each of the three, the tile size
  // fails to divide at least one side: 700 is no multiple of 64, 300 none of 32, 640 none of 100.
  std::vector<SamplePicture> v;
  const struct {
    const char *name;
    uint8_t type;
    uint16_t w, h, tw, th;
  } rows[] = {{"desk32", 32, 700, 400, 64, 64},
              {"desk11", 11, 512, 300, 32, 32},
              {"desk01", 1, 640, 480, 100, 60}};
  // Goes up by one per picture, so the rows use 40, 41 and 42 and the noise picture 43: no two
  // share a seed.
  uint32_t seed = 40;
  for (const auto &r : rows) {
    SamplePicture p{r.name, r.type, r.w, r.h, r.tw, r.th, {}};
    p.payload = packmaker::make_large_pixels(r.w, r.h, uint32_t(packmaker::bytes_per_pixel(r.type)),
                                             seed++);
    v.push_back(p);
  }
  v.push_back(packmaker::make_picture("noise32", 32, PixelKind::kNoise, 400, 300, 16, 16, seed));
  return v;
}

// One input pack; the name appears in the trace of a failed check.
struct PackCase {
  const char *name;
  std::vector<uint8_t> pack;
};

// The packs both Workers tests go through. The second argument of build_pack switches tiling on
// and the third is the tile method, where 7 is none of the methods 1 to 3 that the other tiled
// cases use.
std::vector<PackCase> raw_packs() {
  const auto &small = packmaker::test_pictures();
  const auto large = large_pictures();
  std::vector<PackCase> v = {
      {"small untiled", packmaker::build_pack(small, 0, 0)},
      {"small rle", packmaker::build_pack(small, 1, 1)},
      {"small lz4", packmaker::build_pack(small, 1, 2)},
      {"small raw", packmaker::build_pack(small, 1, 3)},
      {"small unknown method", packmaker::build_pack(small, 1, 7)},
      {"large untiled", packmaker::build_pack(large, 0, 0)},
      {"large rle", packmaker::build_pack(large, 1, 1)},
      {"large lz4", packmaker::build_pack(large, 1, 2)},
  };
  // Cut inside the pixels of a late entry: the job stops there.
  std::vector<uint8_t> cut = packmaker::build_pack(small, 1, 2);
  // Needs a pack of more than 3000 bytes: the size is unsigned, so a smaller one would wrap round
  // to a huge length.
  cut.resize(cut.size() - 3000);
  v.push_back({"cut short", cut});
  return v;
}

// The parameter is the worker count that is compared with a single worker.
class Workers : public ::testing::TestWithParam<int> {};

// Runs each pack through both compressing operations, once with one worker as the reference and
// once with GetParam() workers, and requires every field of the two results to agree. Failing jobs
// count too: their status, error text and partial output must match as well.
TEST_P(Workers, CompressionIsTheSameAsOneWorker) {
  for (const PackCase &pc : raw_packs()) {
    for (Op op : {Op::kCompress, Op::kPayloads}) {
      SCOPED_TRACE(std::string(pc.name) + (op == Op::kCompress ? " pack" : " payloads"));
      const JobResult one = run_job(op, pc.pack, 1);
      const JobResult many = run_job(op, pc.pack, GetParam());
      EXPECT_EQ(one.status, many.status);
      EXPECT_EQ(one.debug, many.debug);
      EXPECT_EQ(one.console, many.console);
      EXPECT_EQ(one.error, many.error);
      // Compared as a bool, so a mismatch reports only that the outputs differ and prints no pack
      // bytes.
      EXPECT_TRUE(one.output == many.output);
    }
  }
}

// The compressed input is made once, by one worker, and both decompressions read the same bytes,
// so a difference can only come from decompression itself.
TEST_P(Workers, DecompressionIsTheSameAsOneWorker) {
  for (const PackCase &pc : raw_packs()) {
    SCOPED_TRACE(pc.name);
    const std::vector<uint8_t> compressed = run_job(Op::kCompress, pc.pack, 1).output;
    std::vector<std::vector<uint8_t>> inputs = {compressed};
    // A shorter output, an empty one included, is only run as it stands: reading the offset at
    // byte 16 and dropping the last 100 bytes both need the length checked here.
    if (compressed.size() > 200) {
      // A broken tile record in the first picture: kept as stored, the rest
      // decoded; and a pack cut short in its last block.
      std::vector<uint8_t> broken = compressed;
      // The entry table starts at byte 16 and a record opens with its block's offset, so this is
      // where the first picture's block begins.
      const uint32_t first = pakmora::get_u32(broken.data() + 16);
      // In a tiled block the 4-byte size record and the 16-byte tiled header put the 8-byte tile
      // records at 20, 28, 36 and so on. Flipping bytes 30 to 45 therefore damages the second
      // record from its third byte, the whole third and the start of the fourth. The bound keeps
      // the loop inside a short pack.
      for (int k = 0; k < 16 && first + 30 + k < broken.size(); ++k) broken[first + 30 + k] ^= 0x5A;
      inputs.push_back(broken);
      inputs.push_back(std::vector<uint8_t>(compressed.begin(), compressed.end() - 100));
    }
    for (const auto &input : inputs) {
      const JobResult one = run_job(Op::kDecompress, input, 1);
      const JobResult many = run_job(Op::kDecompress, input, GetParam());
      EXPECT_EQ(one.status, many.status);
      EXPECT_EQ(one.debug, many.debug);
      EXPECT_TRUE(one.output == many.output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, Workers, ::testing::Values(2, 8));

TEST(WorkerCount, ZeroMeansOnePerCoreAndLimitsHold) {
  // The count now depends on the machine, so only its lower limit can be checked.
  pakmora_set_workers(0);
  EXPECT_GE(pakmora_workers(), 1);
  pakmora_set_workers(-5);
  EXPECT_EQ(pakmora_workers(), 1);
  pakmora_set_workers(100000);
  EXPECT_EQ(pakmora_workers(), pakmora::kMaxWorkers);
  // Also leaves one worker set for the tests that follow.
  pakmora_set_workers(1);
  EXPECT_EQ(pakmora_workers(), 1);
}

// Atomic because the sink may be called from several threads at once.
struct SinkCount {
  std::atomic<int> calls{0};
};

// The user pointer must be the address of a SinkCount that lives for as long as it is registered.
extern "C" void count_message(int, const char *, void *user) {
  static_cast<SinkCount *>(user)->calls.fetch_add(1);
}

// The message sink may be set from another thread while a member's job runs
// on the workers: every message goes whole to one of the sinks, none is
// lost, and after the last set the old sink hears nothing more.
TEST(WorkersSink, SettingTheSinkWhileAJobRunsIsSafe) {
  TempDir dir;
  const std::string in = dir.file("in.pack"), out = dir.file("out.pack");
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  // Locals whose addresses are handed to the sink, so the sink has to be cleared before this test
  // returns.
  SinkCount a, b;
  pakmora_set_workers(4);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Even turns set b and odd turns set a, so b is the first sink.
    for (int i = 0; !done.load(); ++i) pakmora_set_log_sink(count_message, i % 2 ? &a : &b);
  });
  std::string src = in, dst = out;
  for (int round = 0; round < 3; ++round) Pakmora().res_pic_compress(c(src), c(dst), true);
  // Must come before the join, or the setter would loop forever. Leaving the test before the join
  // would destroy a running std::thread, which ends the process.
  done.store(true);
  setter.join();
  pakmora_set_log_sink(count_message, &a);
  // Read when the setter has ended and no job is running, so the count is stable. The next job has
  // only a as its sink, which is also why a must end above zero.
  const int before = b.calls.load();
  Pakmora().res_pic_compress(c(src), c(dst), true);
  EXPECT_EQ(b.calls.load(), before);
  EXPECT_GT(a.calls.load(), 0);
  pakmora_set_log_sink(nullptr, nullptr);
  pakmora_set_workers(1);
}

// The blocks the encoders compress: whole pictures, and tiles gathered as the
// tile encoder gathers them.
std::vector<std::vector<uint8_t>> test_blocks() {
  // Each picture gives its whole payload and then its tiles at 16x16 and 64x64, whatever tile size
  // it carries itself. Block sizes thus range widely: desk32, at three bytes a pixel, is 840000
  // bytes whole, and a full 64x64 tile of it is 12288.
  std::vector<std::vector<uint8_t>> blocks;
  auto pictures = packmaker::test_pictures();
  for (const auto &p : large_pictures()) pictures.push_back(p);
  for (const SamplePicture &p : pictures) {
    // A JPEG payload is no array of pixels, so it has no pixel size to cut tiles by.
    if (p.type == packmaker::kTypeJpeg || p.payload.empty()) continue;
    blocks.push_back(p.payload);
    const uint32_t bpp = uint32_t(packmaker::bytes_per_pixel(p.type));
    for (uint32_t side : {16u, 64u}) {
      pakmora::TileGrid grid;
      if (!pakmora::make_tile_grid(p.width, p.height, side, side, &grid)) continue;
      for (uint32_t r = 0; r < grid.down; ++r)
        for (uint32_t col = 0; col < grid.across; ++col) {
          const pakmora::TileRect t = pakmora::tile_rect(grid, r, col);
          // Sized from the tile's own rectangle, because tiles at the right and bottom edges can
          // be smaller than the grid's tile.
          std::vector<uint8_t> tile(size_t(t.width) * t.height * bpp);
          pakmora::gather_tile(p.payload.data(), grid, t, bpp, tile.data());
          blocks.push_back(tile);
        }
    }
  }
  return blocks;
}

// One independent compression at level 12, the highest of LZ4 HC. The result is cut to the bytes
// written and is empty when the block does not fit, where the return value is 0. A capacity of
// zero or less still gets a one-byte buffer.
int hc_block(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, int capacity) {
  out.assign(size_t(capacity > 0 ? capacity : 1), 0);
  int n = LZ4_compress_HC(reinterpret_cast<const char *>(in.data()),
                          reinterpret_cast<char *>(out.data()), int(in.size()), capacity, 12);
  out.resize(size_t(n > 0 ? n : 0));
  return n;
}

// The reused state writes what a fresh LZ4_compress_HC call writes, and a
// capacity below the bound changes nothing but whether the block fits: the
// facts the parallel tile encoder stands on, for the liblz4 in use.
TEST(Lz4Block, ReusedStateAndSmallCapacitiesGiveTheSameBytes) {
  // The same state serves every block in turn, so anything an earlier block left behind that
  // influenced the output would show as a difference from the fresh call.
  static pakmora::Lz4State state;  // static: 256 KiB
  const auto blocks = test_blocks();
  // Guards against a nearly empty list, with which the loop below would pass while checking
  // little.
  ASSERT_GT(blocks.size(), 500u);
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b) + " of " + std::to_string(blocks[b].size()));
    const std::vector<uint8_t> &in = blocks[b];
    // LZ4 guarantees that compression succeeds with this much room, so n is the block's true
    // compressed size.
    const int bound = LZ4_compressBound(int(in.size()));
    std::vector<uint8_t> fresh, reused(static_cast<size_t>(bound));
    const int n = hc_block(in, fresh, bound);
    ASSERT_GT(n, 0);
    const int m =
        pakmora::lz4hc_compress_block(state, in.data(), int(in.size()), reused.data(), bound);
    reused.resize(size_t(m > 0 ? m : 0));
    ASSERT_EQ(reused, fresh);
    if (b % 7 != 0) continue;  // the capacity sweep on a sample of blocks
    // For a 12288-byte tile the bound is 12352. If it compressed to 6000 bytes, the capacities
    // would be 6000, 6001, 9176 and 12351, which must give identical bytes, then 5999 and 3000,
    // which must both return 0.
    for (int capacity : {n, n + 1, (n + bound) / 2, bound - 1, n - 1, n / 2}) {
      if (capacity <= 0) continue;
      std::vector<uint8_t> limited;
      const int k = hc_block(in, limited, capacity);
      std::vector<uint8_t> ours(static_cast<size_t>(capacity));
      const int j =
          pakmora::lz4hc_compress_block(state, in.data(), int(in.size()), ours.data(), capacity);
      ours.resize(size_t(j > 0 ? j : 0));
      if (capacity >= n) {
        EXPECT_EQ(limited, fresh) << "capacity " << capacity;
        EXPECT_EQ(ours, fresh) << "capacity " << capacity;
      } else {
        EXPECT_EQ(k, 0) << "capacity " << capacity;
        EXPECT_EQ(j, 0) << "capacity " << capacity;
      }
    }
  }
}

// The pool's tile encoder against one thread, at every kind of capacity:
// ample, just enough, and too small for a tile in the middle.
TEST(ParallelTiles, SameResultBytesAndFailedTileAsOneThread) {
  pakmora::WorkerPool pool;
  // Asserted because with fewer threads the comparison would not exercise what it is meant to.
  ASSERT_EQ(pool.start(4), 4);
  static pakmora::ScratchBuffer scratch;
  static pakmora::Lz4State lz4;
  // Encoding is given no tile cache; the decoding test below passes one in that place.
  pakmora::TileEncoder on_pool{pakmora::CodecSpace{&scratch, &lz4, nullptr}, &pool, false};
  for (const SamplePicture &p : large_pictures()) {
    const uint8_t bpp = uint8_t(packmaker::bytes_per_pixel(p.type));
    // Four-byte pixels take format 4, three-byte ones 2 and the rest 1, so types 11, 32 and 1 give
    // 4, 2 and 1.
    const uint8_t format = bpp == 4 ? 4 : bpp == 3 ? 2 : 1;
    for (uint8_t method : {pakmora::kTileMethodRle, pakmora::kTileMethodLz4}) {
      SCOPED_TRACE(p.name + " method " + std::to_string(method));
      const int32_t full = int32_t(2 * p.payload.size() + 100000);
      std::vector<uint8_t> reference(static_cast<size_t>(full));
      // A first run with ample room finds the encoded length, from which the tight capacities
      // below are derived.
      const int32_t whole = pakmora::encode_tiled_picture(
          pakmora::solo_encoder(), p.payload.data(), reference.data(), p.width, p.height,
          p.tile_width, p.tile_height, full, format, method);
      ASSERT_GT(whole, 0);
      for (int32_t capacity : {full, whole, whole - 1, whole / 2, 40}) {
        // Both buffers keep the full size at every capacity, so the limit reaches the encoder
        // through its argument alone.
        std::vector<uint8_t> one(static_cast<size_t>(full), 0xCD),
            many(static_cast<size_t>(full), 0xCD);
        const int32_t a = pakmora::encode_tiled_picture(pakmora::solo_encoder(), p.payload.data(),
                                                        one.data(), p.width, p.height, p.tile_width,
                                                        p.tile_height, capacity, format, method);
        const int32_t b =
            pakmora::encode_tiled_picture(on_pool, p.payload.data(), many.data(), p.width, p.height,
                                          p.tile_width, p.tile_height, capacity, format, method);
        EXPECT_EQ(a, b) << "capacity " << capacity;
        // The failed tile (the console line) is the same one.
        EXPECT_EQ(pakmora::solo_encoder().failed_tile, on_pool.failed_tile)
            << "capacity " << capacity;
        // The bytes are compared only on success and only up to the returned length; nothing is
        // required of what a failed call leaves in the buffers.
        if (a > 0) {
          EXPECT_EQ(0, std::memcmp(one.data(), many.data(), size_t(a))) << "capacity " << capacity;
        }
      }
    }
  }
}

// The pool's tile decoder against one call, on good pictures and on pictures
// broken in their header, their tile table or a tile's payload.
TEST(ParallelDecode, SameResultAndPixelsAsOneCall) {
  pakmora::WorkerPool pool;
  ASSERT_EQ(pool.start(4), 4);
  // Two separate caches, so that a tile decoded on one path can never be handed to the other and
  // hide a difference.
  static pakmora::TileCache own_cache, reference_cache;  // static: zeroed, and large
  static pakmora::ScratchBuffer scratch;
  static pakmora::Lz4State lz4;
  const pakmora::CodecSpace own{&scratch, &lz4, &own_cache};
  for (const SamplePicture &p : large_pictures()) {
    const uint8_t bpp = uint8_t(packmaker::bytes_per_pixel(p.type));
    const uint8_t format = bpp == 4 ? 4 : bpp == 3 ? 2 : 1;
    for (uint8_t method :
         {pakmora::kTileMethodRle, pakmora::kTileMethodLz4, pakmora::kTileMethodRaw}) {
      SCOPED_TRACE(p.name + " method " + std::to_string(method));
      std::vector<uint8_t> good(2 * p.payload.size() + 100000);
      const int32_t n = pakmora::encode_tiled_picture(
          pakmora::solo_encoder(), p.payload.data(), good.data(), p.width, p.height, p.tile_width,
          p.tile_height, int32_t(good.size()), format, method);
      ASSERT_GT(n, 0);
      good.resize(size_t(n));
      // The first tile record follows the header and opens with its offset, so this is where the
      // first tile's payload starts.
      const uint32_t tiles_at = pakmora::get_u32(good.data() + pakmora::kTiledHeaderSize);
      std::vector<std::vector<uint8_t>> pictures = {good};
      // Two places in the header, the size field of the sixth tile record (16 + 40 + 4 = byte 60),
      // the first tile's payload, the middle of the picture and its last two bytes.
      for (size_t at : {size_t(0), size_t(13), size_t(pakmora::kTiledHeaderSize + 8 * 5 + 4),
                        size_t(tiles_at) + 3, good.size() / 2, good.size() - 2}) {
        std::vector<uint8_t> broken = good;
        // Flips four bytes, or only two for the position two bytes from the end.
        for (size_t k = at; k < at + 4 && k < broken.size(); ++k) broken[k] ^= 0xA5;
        pictures.push_back(broken);
      }
      pictures.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1000));
      const uint32_t capacity = uint32_t(p.payload.size());
      for (size_t k = 0; k < pictures.size(); ++k) {
        const auto &picture = pictures[k];
        // The caches are static and live through all these pictures, so each picture gets an owner
        // value of its own, which both decodes then share.
        const pakmora::TiledSource source{picture.data(), uint32_t(picture.size()),
                                          pakmora::tile_cache_new_owner()};
        // Both start zeroed, so pixels that neither decoder writes still compare equal.
        std::vector<uint8_t> one(capacity, 0), many(capacity, 0);
        const int32_t a = pakmora::decode_tiled_rect(source, reference_cache, one.data(), capacity,
                                                     0, 0, p.width, p.height);
        const int32_t b = pakmora::decode_tiled_bands(pool, own, source, many.data(), capacity,
                                                      p.width, p.height);
        EXPECT_EQ(a, b) << "picture " << k;
        if (a > 0) {
          EXPECT_TRUE(one == many) << "picture " << k;
        }
      }
      // Holds far less than a whole picture. Only the two return values are compared here, so both
      // calls can share the buffer.
      std::vector<uint8_t> small(100);
      const pakmora::TiledSource source{good.data(), uint32_t(n), 0};
      EXPECT_EQ(
          pakmora::decode_tiled_bands(pool, own, source, small.data(), 100, p.width, p.height),
          pakmora::decode_tiled_rect(source, reference_cache, small.data(), 100, 0, 0, p.width,
                                     p.height))
          << "a destination too small";
    }
  }
}

}  // namespace
