// SPDX-License-Identifier: MIT
// A fixed set of worker threads for one job.
//
// Two queues: entry conversions, and the parts of one large picture (tile
// batches, decoding bands).  A worker takes parts first, so a picture that
// was split finishes before more entries start, and the thread that split it
// helps with its parts while it waits.  Nothing here touches a file or sends
// a message.
#ifndef PAKMORA_RUNTIME_WORKER_POOL_H
#define PAKMORA_RUNTIME_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/codec_space.h"
#include "codec/lz4hc_block.h"
#include "codec/tile_cache.h"

namespace pakmora {

// What one worker converts with; no two threads share one.
struct WorkerSpace {
  ScratchBuffer scratch;
  Lz4State lz4;
  TileCache cache;
};

// A task gets the codec space of the thread that runs it.
struct Task {
  void (*run)(void *arg, const CodecSpace &space);
  void *arg;
};

class WorkerPool final : public PartRunner {
 public:
  WorkerPool() = default;
  ~WorkerPool();  // runs what is queued, then joins every worker
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts up to n workers, each with a WorkerSpace of its own; fewer when
  // threads or memory cannot be had.  Returns how many run.
  int start(int n);
  int size() const { return int(threads_.size()); }

  // Queues an entry task.  Returns false when it could not be queued: the
  // caller then runs it itself.
  bool post(Task task);

  // Sets *flag under the pool's lock and wakes the waiters.
  void complete(bool *flag);
  // Blocks until *flag is set by complete().
  void wait_for(const bool *flag);

  // PartRunner: the workers, and the calling thread while it waits.
  int threads() const override { return size(); }
  void run_parts(uint32_t parts, Part part, void *arg, const CodecSpace &own) override;

 private:
  struct PartRun;
  void work(WorkerSpace *space);
  bool pop(Task *task, bool parts_only);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable done_;
  std::deque<Task> entries_;
  std::deque<Task> parts_;
  std::vector<std::thread> threads_;
  std::vector<WorkerSpace *> spaces_;
  bool stopping_ = false;
};

}  // namespace pakmora

#endif
