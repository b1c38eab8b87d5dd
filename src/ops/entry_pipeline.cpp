#include "ops/entry_pipeline.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "codec/scratch_buffer.h"
#include "ops/worker_pool.h"
#include "ops/workers.h"
#include "pack/context.h"

namespace pakmora {

namespace {

void begin_task(EntryTask &t, uint32_t index) {
  t.index = index;
  t.record = g_pack.entries + size_t(index) * kEntrySize;
  t.size_record = g_pack.sizes + size_t(index) * kSizeRecord;
  t.entry = read_entry(t.record);
  std::free(t.buf.in);
  std::free(t.buf.out);
  t.buf.in = t.buf.out = nullptr;
  t.payload = nullptr;
  t.length = 0;
  t.type = 0;
  t.read = 0;
  t.ok = true;
  t.done = false;
  t.effects.effects.clear();
  t.effects.lost = false;
}

void end_task(EntryTask &t) {
  std::free(t.buf.in);
  std::free(t.buf.out);
  t.buf.in = t.buf.out = nullptr;
}

bool run_one_thread(const EntryStages &s, OutputWriter &out) {
  const ConvertSpace space{module_workspace(), &g_tile_cache, nullptr};
  EntryTask t;
  for (uint32_t i = 0; i < pack_count(); ++i) {
    begin_task(t, i);
    {
      DeferScope defer(t.effects);
      t.ok = s.read(s.job, t);
      if (t.ok) s.convert(s.job, t, space);
    }
    deferred_replay(t.effects);
    if (!t.ok || !s.write(s.job, t, out)) return false;
    end_task(t);
  }
  return true;
}

struct Converting {
  const EntryStages *stages;
  EntryTask *task;
  WorkerPool *pool;
};

void convert_on_worker(void *arg) {
  Converting &c = *static_cast<Converting *>(arg);
  WorkerSpace *ws = current_worker_space();
  const ConvertSpace space{encode_workspace(*ws), &ws->cache, c.pool};
  {
    DeferScope defer(c.task->effects);
    c.stages->convert(c.stages->job, *c.task, space);
  }
  c.pool->complete(&c.task->done);
}

// Entries read ahead and not yet written: always up to 2 * N, and more small
// ones, up to 16 * N, while their bytes stay within 2 * N * kSplitBytes.  A
// window counted in entries alone stalls on packs of many small pictures of
// uneven sizes: once the small ones behind a larger one are done, the
// workers wait for it to be written before anything new is read.
constexpr uint32_t kWindowPerWorker = 2, kMaxWindowPerWorker = 16;

bool run_pool(const EntryStages &s, OutputWriter &out, WorkerPool &pool,
              std::unique_ptr<EntryTask[]> &slots, std::unique_ptr<Converting[]> &calls,
              uint32_t window) {
  const uint32_t count = pack_count();
  const uint32_t min_window = window / kMaxWindowPerWorker * kWindowPerWorker;
  const uint64_t byte_budget = uint64_t(min_window) * kSplitBytes;
  uint64_t in_flight = 0;  // entry lengths read and not yet written
  uint32_t next_read = 0, next_write = 0;
  bool reading = true, ok = true;
  while (next_write < count) {
    while (reading && next_read < count && next_read - next_write < window) {
      const uint32_t length = read_entry(g_pack.entries + size_t(next_read) * kEntrySize).length;
      if (next_read - next_write >= min_window && in_flight + length > byte_budget) break;
      in_flight += length;
      EntryTask &t = slots[next_read % window];
      Converting &c = calls[next_read % window];
      begin_task(t, next_read);
      c = Converting{&s, &t, &pool};
      ++next_read;
      {
        DeferScope defer(t.effects);
        t.ok = s.read(s.job, t);
      }
      if (!t.ok) {
        t.done = true;
        reading = false;  // one thread would stop reading here too
      } else if (t.entry.length < s.convert_inline_below ||
                 !pool.post(Task{convert_on_worker, &c}, false)) {
        const ConvertSpace space{module_workspace(), &g_tile_cache, nullptr};
        {
          DeferScope defer(t.effects);
          s.convert(s.job, t, space);
        }
        t.done = true;
      }
    }
    if (next_write == next_read) break;
    EntryTask &t = slots[next_write % window];
    pool.wait_for(&t.done);
    deferred_replay(t.effects);
    ok = t.ok && s.write(s.job, t, out);
    in_flight -= t.entry.length;
    end_task(t);
    ++next_write;
    if (!ok) break;
  }
  // Entries read ahead of a stop are dropped, once their workers are done.
  for (uint32_t i = next_write; i < next_read; ++i) pool.wait_for(&slots[i % window].done);
  return ok;
}

}  // namespace

bool run_entries(const EntryStages &stages, OutputWriter &out) {
  const int n = workers();
  if (n > 1 && pack_count() > 0) {
    const uint32_t window = uint32_t(kMaxWindowPerWorker * n);
    std::unique_ptr<EntryTask[]> slots(new (std::nothrow) EntryTask[window]());
    std::unique_ptr<Converting[]> calls(new (std::nothrow) Converting[window]());
    if (slots && calls) {
      // Destroyed before the slots its workers write to.
      WorkerPool pool;
      if (pool.start(n) > 1) return run_pool(stages, out, pool, slots, calls, window);
    }
  }
  return run_one_thread(stages, out);
}

}  // namespace pakmora
