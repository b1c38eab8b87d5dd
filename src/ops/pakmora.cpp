// SPDX-License-Identifier: MIT
// The exported class: an empty handle whose members run on the one default
// module-wide job.
#include "pakmora.h"

#include "format/pack_format.h"
#include "ops/operations.h"
#include "runtime/pack_open.h"

using pakmora::Job;
using pakmora::module_job;

// Each member runs on the module-wide job.  One that starts while it is in
// use (another thread, or a message sink calling back) is refused and
// touches nothing of it; res_pic_open holds it until res_pic_close.

Pakmora::Pakmora() {}
Pakmora::~Pakmora() {}
Pakmora &Pakmora::operator=(const Pakmora &) { return *this; }

int Pakmora::res_pic_open(char *in_path, char *out_path, bool recompute) {
  Job &job = module_job();
  if (!pakmora::job_enter(job, Job::kOpen, "res_pic_open")) return PAKMORA_ERR_RUNNING;
  return pakmora::pack_open(job, in_path, out_path, recompute);
}
int Pakmora::res_pic_close() {
  Job &job = module_job();
  // Closes what res_pic_open opened, or an empty context; never a running job.
  int open = Job::kOpen, idle = Job::kIdle;
  if (!job.use.compare_exchange_strong(open, Job::kRunning) &&
      !job.use.compare_exchange_strong(idle, Job::kRunning)) {
    pakmora::say(pakmora::now(job), "res_pic_close: another job is running; this one is refused\n");
    return PAKMORA_ERR_RUNNING;
  }
  pakmora::pack_close(job);
  pakmora::job_leave(job);
  return 0;
}
void Pakmora::res_pic_compress(char *in_path, char *out_path, bool write_pack) {
  Job &job = module_job();
  if (!pakmora::job_enter(job, Job::kRunning, "compress")) return;
  pakmora::compress_pack(job, in_path, out_path, write_pack);
  pakmora::job_leave(job);
}
void Pakmora::res_pic_decompress(char *in_path, char *out_path) {
  Job &job = module_job();
  if (!pakmora::job_enter(job, Job::kRunning, "decompress")) return;
  pakmora::decompress_pack(job, in_path, out_path);
  pakmora::job_leave(job);
}
void Pakmora::res_pic_dump(char *in_path, char *out_path) {
  Job &job = module_job();
  if (!pakmora::job_enter(job, Job::kRunning, "dump")) return;
  pakmora::list_pack(job, in_path, out_path);
  pakmora::job_leave(job);
}
int Pakmora::res_pic_compress_type(int type) { return pakmora::compress_type(type); }
int Pakmora::res_pic_decompress_type(int type) { return pakmora::decompress_type(type); }
