// SPDX-License-Identifier: MIT
#include "runtime/worker_pool.h"

#include <cstdlib>
#include <new>
#include <system_error>

namespace pakmora {

int WorkerPool::start(int n) {
  for (int i = 0; i < n; ++i) {
    // Not zeroed, as 2.3 MiB a worker would be touched for nothing: a job
    // may use a few KiB of each buffer.  What is read before it is written
    // is set here: an empty cache slot and a stream not yet initialised.
    WorkerSpace *space = new (std::nothrow) WorkerSpace;
    if (!space) break;
    space->lz4.ready = false;
    tile_cache_clear(space->cache);
    try {
      spaces_.push_back(space);
      threads_.emplace_back(&WorkerPool::work, this, space);
    } catch (const std::exception &) {  // no thread or no memory: run with fewer
      if (spaces_.size() > threads_.size()) spaces_.pop_back();
      delete space;
      break;
    }
  }
  return size();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &t : threads_) t.join();
  for (WorkerSpace *s : spaces_) delete s;
}

bool WorkerPool::post(Task task) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(task);
  } catch (const std::bad_alloc &) {
    return false;
  }
  work_ready_.notify_one();
  return true;
}

bool WorkerPool::pop(Task *task, bool parts_only) {
  std::deque<Task> *queue = !parts_.empty() ? &parts_ : parts_only ? nullptr : &entries_;
  if (!queue || queue->empty()) return false;
  *task = queue->front();
  queue->pop_front();
  return true;
}

void WorkerPool::work(WorkerSpace *space) {
  const CodecSpace own{&space->scratch, &space->lz4, &space->cache};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Task task;
    if (pop(&task, false)) {
      lock.unlock();
      task.run(task.arg, own);
      lock.lock();
      continue;
    }
    if (stopping_) return;
    work_ready_.wait(lock);
  }
}

void WorkerPool::complete(bool *flag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *flag = true;
  }
  done_.notify_all();
}

void WorkerPool::wait_for(const bool *flag) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [flag] { return *flag; });
}

// One call of run_parts: its parts, and how many have not finished.
struct WorkerPool::PartRun {
  WorkerPool *pool;
  Part part;
  void *arg;
  uint32_t pending;
};

namespace {
struct PartCall {
  void *run;  // the WorkerPool::PartRun
  uint32_t index;
};
}  // namespace

void WorkerPool::run_parts(uint32_t parts, Part part, void *arg, const CodecSpace &own) {
  if (parts == 0) return;
  PartCall *calls =
      parts > 1 ? static_cast<PartCall *>(std::malloc(parts * sizeof(PartCall))) : nullptr;
  if (!calls) {
    for (uint32_t k = 0; k < parts; ++k) part(arg, k, own);
    return;
  }
  PartRun run{this, part, arg, parts};
  const auto run_call = [](void *call_arg, const CodecSpace &space) {
    PartCall &c = *static_cast<PartCall *>(call_arg);
    PartRun &r = *static_cast<PartRun *>(c.run);
    r.part(r.arg, c.index, space);
    // The run lives on the stack of the thread that waits for it: once
    // pending is 0 it may be gone, so nothing of it is touched after.
    WorkerPool *pool = r.pool;
    {
      std::lock_guard<std::mutex> lock(pool->mutex_);
      --r.pending;
    }
    pool->done_.notify_all();
  };
  uint32_t queued = 1;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    for (; queued < parts; ++queued) {
      calls[queued] = PartCall{&run, queued};
      parts_.push_back(Task{run_call, &calls[queued]});
    }
  } catch (const std::bad_alloc &) {
  }
  work_ready_.notify_all();
  // What could not be queued, and the first part, on this thread.
  for (uint32_t k = queued; k < parts; ++k) {
    calls[k] = PartCall{&run, k};
    run_call(&calls[k], own);
  }
  calls[0] = PartCall{&run, 0};
  run_call(&calls[0], own);
  // Help with queued parts (of any picture) until this call's are done.
  std::unique_lock<std::mutex> lock(mutex_);
  while (run.pending != 0) {
    Task task;
    if (pop(&task, true)) {
      lock.unlock();
      task.run(task.arg, own);
      lock.lock();
    } else {
      done_.wait(lock);
    }
  }
  lock.unlock();
  std::free(calls);
}

}  // namespace pakmora
