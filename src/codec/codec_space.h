// SPDX-License-Identifier: MIT
// What the codecs work in, always passed to them, never module-wide: the
// buffer a tile is gathered in, the LZ4-HC working state and the tile cache
// slot; and the one seam through which a codec spreads a large picture over
// several threads.
#ifndef PAKMORA_CODEC_CODEC_SPACE_H
#define PAKMORA_CODEC_CODEC_SPACE_H

#include <cstdint>

namespace pakmora {

// The limit on one tile's raw rows, and so the size of the buffers below.
constexpr uint32_t kScratchSize = 1048576;

// The encoder gathers the raw rows of the tile it stores here, from the
// first byte; no tile reads what an earlier one left.
struct ScratchBuffer {
  uint8_t bytes[kScratchSize];
};

struct Lz4State;
struct TileCache;

// One thread's buffers.  Threads never share one.
struct CodecSpace {
  ScratchBuffer *scratch;
  Lz4State *lz4;
  TileCache *cache;
};

// Runs the parts of one picture on several threads.  The codecs split; the
// job runtime, which owns the threads, runs.
class PartRunner {
 public:
  using Part = void (*)(void *arg, uint32_t index, const CodecSpace &space);
  // Threads that can run parts at once, the caller's included.
  virtual int threads() const = 0;
  // Runs part(arg, k, space) for every k < parts, each on some thread with
  // that thread's space (the calling thread's is `own`), and returns once
  // every part has run.
  virtual void run_parts(uint32_t parts, Part part, void *arg, const CodecSpace &own) = 0;

 protected:
  ~PartRunner() = default;
};

// A large picture is split when it holds at least kSplitBytes raw bytes
// (below that the hand-offs cost more than they save), into kPartsPerThread
// parts a thread, so that parts of uneven cost even out.
constexpr uint64_t kSplitBytes = 256 * 1024;
constexpr uint32_t kPartsPerThread = 4;

}  // namespace pakmora

#endif
