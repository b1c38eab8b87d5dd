// SPDX-License-Identifier: MIT
#include "runtime/entry_pipeline.h"

#include <algorithm>
#include <memory>
#include <new>

#include "runtime/pack_open.h"
#include "runtime/worker_pool.h"

namespace pakmora {

namespace {

// A batch closes once its entries hold this many stored bytes, or this many
// entries: small enough that the workers share a pack evenly and the last
// batches end together (16 KiB take LZ4-HC about a millisecond), large
// enough that a hand-off (some microseconds) is small beside the batch's
// work.
constexpr uint64_t kBatchBytes = 16 * 1024;
constexpr uint32_t kBatchEntries = 64;
// Entries handed out and not yet written, per worker: batches, entries, and
// stored bytes (kSplitBytes each), the bytes bounding them only past
// kAnySizePerWorker entries.  A window counted in entries alone stalls on
// packs of many small pictures of uneven sizes.
constexpr uint32_t kBatchesPerWorker = 4, kEntriesPerWorker = 128, kBytesPerWorker = 2;
constexpr uint32_t kAnySizePerWorker = 2;

void begin_task(Job &job, EntryTask &t, uint32_t index) {
  t.index = index;
  t.record = job.pack.entries + size_t(index) * kEntrySize;
  t.size_record = job.pack.sizes + size_t(index) * kSizeRecord;
  t.entry = read_entry(t.record);
  t.buf.release();
  t.payload = nullptr;
  t.length = 0;
  t.type = 0;
  t.read = 0;
  t.status = 0;
  t.effects.effects.clear();
  t.effects.lost = false;
}

struct Writing {
  uint64_t bytes_in = 0;
};

// Plays the entry's effects, writes it and reports progress.
int finish_task(Job &job, const EntryStages &s, EntryTask &t, OutputWriter &out, Writing &w) {
  replay(job, t.effects);
  int rc = t.status ? t.status : s.write(s.settings, job, t, out);
  t.buf.release();
  if (rc) return rc;
  w.bytes_in += t.read;
  return job_progress(job, t.index, pack_count(job), w.bytes_in, out.position);
}

int run_one_thread(Job &job, const EntryStages &s, OutputWriter &out, uint32_t first, Writing &w,
                   PartRunner *runner) {
  const ConvertSpace space{job_space(job), runner};
  EntryTask t;
  for (uint32_t i = first; i < pack_count(job); ++i) {
    begin_task(job, t, i);
    const Report held{&job, &t.effects};
    t.status = s.read(s.settings, held, t);
    if (!t.status) t.status = s.convert(s.settings, held, t, space);
    if (int rc = finish_task(job, s, t, out, w)) return rc;
  }
  return 0;
}

struct Batch {
  Job *job;
  const EntryStages *stages;
  WorkerPool *pool;
  EntryTask *slots;
  uint32_t window;      // slots
  uint32_t first, end;  // entries [first, end)
  bool done;
};

void convert_batch(void *arg, const CodecSpace &codec) {
  Batch &b = *static_cast<Batch *>(arg);
  const ConvertSpace space{codec, b.pool};
  for (uint32_t i = b.first; i < b.end; ++i) {
    EntryTask &t = b.slots[i % b.window];
    const Report held{b.job, &t.effects};
    t.status = b.stages->read(b.stages->settings, held, t);
    if (!t.status) t.status = b.stages->convert(b.stages->settings, held, t, space);
    // One thread would stop at a failed entry: what follows is never written.
    if (t.status) break;
  }
  b.pool->complete(&b.done);
}

// run_pool's result when memory ran short: the job goes on with one worker
// from *resume (nothing of that entry or later ones written or said).
constexpr int kShrink = 1;

int run_pool(Job &job, const EntryStages &s, OutputWriter &out, WorkerPool &pool, EntryTask *slots,
             uint32_t window, Batch *batches, uint32_t batch_window, Writing &w, uint32_t *resume) {
  const uint32_t count = pack_count(job);
  const uint64_t byte_budget = uint64_t(kBytesPerWorker) * uint32_t(pool.size()) * kSplitBytes;
  const uint32_t min_window = kAnySizePerWorker * uint32_t(pool.size());
  uint64_t in_flight = 0;  // stored entry bytes handed out and not yet written
  uint32_t next_handed = 0, next_write = 0;
  uint32_t next_batch = 0, write_batch = 0;  // batches opened, batches written
  int rc = 0;
  while (next_write < count) {
    // Hand out entries, closing a batch at its size or at the end of what
    // may be in flight now; each closed batch goes to a worker at once,
    // which reads its entries and converts them.
    while (next_handed < count && next_batch - write_batch < batch_window) {
      Batch &b = batches[next_batch % batch_window];
      b = Batch{&job, &s, &pool, slots, window, next_handed, next_handed, false};
      uint64_t batch_bytes = 0;
      while (next_handed < count && next_handed - next_write < window) {
        const uint32_t length =
            read_entry(job.pack.entries + size_t(next_handed) * kEntrySize).length;
        // Past kAnySizePerWorker entries a worker, the bytes in flight are
        // bounded: many small entries may be in flight, not many large ones.
        if (next_handed - next_write >= min_window && in_flight + length > byte_budget) break;
        begin_task(job, slots[next_handed % window], next_handed);
        in_flight += length;
        batch_bytes += length;
        b.end = ++next_handed;
        if (batch_bytes >= kBatchBytes || b.end - b.first >= kBatchEntries) break;
      }
      if (b.end == b.first) break;  // the window is full
      ++next_batch;
      if (!pool.post(Task{convert_batch, &b})) convert_batch(&b, job_space(job));
    }
    if (write_batch == next_batch) break;
    Batch &b = batches[write_batch % batch_window];
    pool.wait_for(&b.done);
    for (; next_write < b.end; ++next_write) {
      EntryTask &t = slots[next_write % window];
      if (t.status == PAKMORA_ERR_MEMORY) {
        // Short of memory with entries in flight on several threads: one
        // worker needs the least, and may well have had enough.
        *resume = next_write;
        rc = kShrink;
        break;
      }
      in_flight -= t.entry.length;
      rc = finish_task(job, s, t, out, w);
      if (rc) break;
    }
    ++write_batch;
    if (rc) break;
  }
  // Batches handed out ahead of a stop are dropped, once their workers are
  // done.
  for (uint32_t k = write_batch; k < next_batch; ++k)
    pool.wait_for(&batches[k % batch_window].done);
  for (uint32_t i = next_write; i < next_handed; ++i) slots[i % window].buf.release();
  return rc;
}

// Stored bytes of an entry that its hand-off and write cost as much as: an
// entry no larger converts in about the time it takes to hand it over, so
// tiny entries give the workers nothing worth sharing.
constexpr uint32_t kHandlingBytes = 256;

// Whether an entry's picture holds kSplitBytes or more at the pixel size of
// its type code (a tiled picture's own may differ; this only decides whether
// to start the workers).
bool has_large_picture(const Job &job) {
  for (uint32_t i = 0; i < pack_count(job); ++i) {
    const PackEntry e = read_entry(job.pack.entries + size_t(i) * kEntrySize);
    const EntrySize size = read_size(job.pack.sizes + size_t(i) * kSizeRecord);
    if (e.type != kTypeJpeg &&
        uint64_t(size.width) * size.height * type_bytes_per_pixel(e.type) >= kSplitBytes)
      return true;
  }
  return false;
}

// Workers worth starting: no more than the stored bytes keep busy, nor than
// the entries unless the parts of a picture may keep them busy (a large
// picture of a tiled pack, split into tiles).
int useful_workers(const Job &job, uint64_t bytes_per_worker) {
  const uint32_t count = pack_count(job);
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = read_entry(job.pack.entries + size_t(i) * kEntrySize).length;
    bytes += length > kHandlingBytes ? length - kHandlingBytes : 0;
  }
  const uint64_t busy = bytes / (bytes_per_worker ? bytes_per_worker : 1) + 1;
  uint64_t n = uint64_t(job_workers(job));
  if (n > busy && !job.settings.every_worker) n = busy;
  if (n > count && !(read_header(job.pack.header).tiled && has_large_picture(job))) n = count;
  return int(n);
}

}  // namespace

int run_entries(Job &job, const EntryStages &stages, OutputWriter &out) {
  const int n = useful_workers(job, stages.bytes_per_worker);
  Writing w;
  uint32_t resume = 0;  // where one worker takes over
  if (stages.parts_only) {
    // Workers only when some picture is large enough to be split: a large
    // picture of a tiled pack (an untiled one is one block, read by one).
    if (job_workers(job) > 1 && read_header(job.pack.header).tiled && has_large_picture(job)) {
      WorkerPool pool;
      if (pool.start(job_workers(job)) > 1) return run_one_thread(job, stages, out, 0, w, &pool);
    }
  } else if (n > 1) {
    // Never more slots than entries: small packs start no large window.
    const uint32_t count = pack_count(job);
    const uint32_t window = std::min(kEntriesPerWorker * uint32_t(n), count);
    const uint32_t batch_window = std::min(kBatchesPerWorker * uint32_t(n), count);
    std::unique_ptr<EntryTask[]> slots(new (std::nothrow) EntryTask[window]());
    std::unique_ptr<Batch[]> batches(new (std::nothrow) Batch[batch_window]());
    if (slots && batches) {
      int rc = kShrink;
      {
        // Destroyed (its threads and buffers gone) before the slots its
        // workers write to, and before a one-worker rest of the job.
        WorkerPool pool;
        if (pool.start(n) > 1) {
          job.input_shared = true;
          rc = run_pool(job, stages, out, pool, slots.get(), window, batches.get(), batch_window, w,
                        &resume);
          job.input_shared = false;
          job.input_at = -1;  // the stream was not read: seek before the next read
        }
      }
      if (rc != kShrink) return rc;
    }
  }
  return run_one_thread(job, stages, out, resume, w, nullptr);
}

int job_progress(Job &job, uint32_t index, uint32_t count, uint64_t bytes_in, uint64_t bytes_out) {
  const JobSettings &s = job.settings;
  if (!s.progress || s.progress(s.progress_user, int(index), int(count), bytes_in, bytes_out))
    return 0;
  return fail(now(job), PAKMORA_ERR_STOPPED,
              "stopped by the progress callback after entry %u of %u", index + 1, count);
}

}  // namespace pakmora
