// A fixed set of worker threads for one job.
//
// Two queues: entry conversions, and the tile batches of one large picture.
// A worker takes tile batches first, so a picture that was split finishes
// before more entries start, and the worker that split it helps with its
// batches while it waits.  Nothing here touches a file or sends a message:
// the tasks defer what they say (pack/deferred.h).
#ifndef PAKMORA_OPS_WORKER_POOL_H
#define PAKMORA_OPS_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/lz4hc_block.h"
#include "codec/scratch_buffer.h"
#include "codec/tile_cache.h"
#include "codec/tile_encoder.h"

namespace pakmora {

// One large picture is split over the pool when it holds at least
// kSplitBytes raw bytes (below that the hand-offs cost more than they save),
// into kPartsPerWorker parts a worker, so that parts of uneven cost even out.
constexpr uint64_t kSplitBytes = 256 * 1024;
constexpr uint32_t kPartsPerWorker = 4;

// What one worker converts with; no two threads share one.
struct WorkerSpace {
  ScratchBuffer scratch;
  Lz4State lz4;
  TileCache cache;
};

struct Task {
  void (*run)(void *arg);
  void *arg;
};

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();  // runs what is queued, then joins every worker
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts up to n workers, each with a WorkerSpace of its own; fewer when
  // threads or memory cannot be had.  Returns how many run.
  int start(int n);
  int size() const { return int(threads_.size()); }

  // Queues a task; `tiles` puts it in the tile queue.  Returns false when it
  // could not be queued: the caller then runs it itself.
  bool post(Task task, bool tiles);

  // Sets *flag under the pool's lock and wakes the waiters.
  void complete(bool *flag);
  // Blocks until *flag is set by complete().
  void wait_for(const bool *flag);

  // Counts one finished batch off *pending and wakes the waiters.
  void complete_one(uint32_t *pending);
  // Runs queued tile batches (any picture's) until *pending is 0.  For a
  // worker waiting for the batches of the picture it split.
  void help_until_done(const uint32_t *pending);

 private:
  void work(WorkerSpace *space);
  bool pop(Task *task, bool tiles_only);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable done_;
  std::deque<Task> entries_;
  std::deque<Task> tiles_;
  std::vector<std::thread> threads_;
  std::vector<WorkerSpace *> spaces_;
  bool stopping_ = false;
};

// The WorkerSpace of the calling worker thread; null on any other thread.
WorkerSpace *current_worker_space();

// The encoder workspace of a WorkerSpace.
inline EncodeWorkspace encode_workspace(WorkerSpace &space) {
  return EncodeWorkspace{&space.scratch, &space.lz4};
}

}  // namespace pakmora

#endif
