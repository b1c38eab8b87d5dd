#include "ops/worker_pool.h"

#include <new>
#include <system_error>

namespace pakmora {

namespace {
thread_local WorkerSpace *t_space = nullptr;
}

WorkerSpace *current_worker_space() { return t_space; }

int WorkerPool::start(int n) {
  for (int i = 0; i < n; ++i) {
    // Not zeroed, as 2.3 MiB a worker would be touched for nothing: a job
    // may use a few KiB of each buffer.  What is read before it is written
    // is set here: an empty cache slot and a stream not yet initialised.
    WorkerSpace *space = new (std::nothrow) WorkerSpace;
    if (!space) break;
    space->lz4.ready = false;
    TileCache &cache = space->cache;
    cache.owner = 0;
    cache.tile_index = cache.stored_length = cache.valid = cache.use_count = 0;
    cache.tile_number = 0;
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

bool WorkerPool::post(Task task, bool tiles) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    (tiles ? tiles_ : entries_).push_back(task);
  } catch (const std::bad_alloc &) {
    return false;
  }
  work_ready_.notify_one();
  return true;
}

bool WorkerPool::pop(Task *task, bool tiles_only) {
  std::deque<Task> *queue = !tiles_.empty() ? &tiles_ : tiles_only ? nullptr : &entries_;
  if (!queue || queue->empty()) return false;
  *task = queue->front();
  queue->pop_front();
  return true;
}

void WorkerPool::work(WorkerSpace *space) {
  t_space = space;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Task task;
    if (pop(&task, false)) {
      lock.unlock();
      task.run(task.arg);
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

void WorkerPool::complete_one(uint32_t *pending) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --*pending;
  }
  done_.notify_all();
}

void WorkerPool::help_until_done(const uint32_t *pending) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (*pending != 0) {
    Task task;
    if (pop(&task, true)) {
      lock.unlock();
      task.run(task.arg);
      lock.lock();
    } else {
      done_.wait(lock);
    }
  }
}

}  // namespace pakmora
