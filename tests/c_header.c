// SPDX-License-Identifier: MIT
/* The public header as a C host sees it: it compiles as C99, and a job runs
 * with options from C.  Called by test_job_api.cpp. */
#include <string.h>

#include "pakmora.h"

static void quiet(int channel, const char *text, void *user) {
  (void)channel;
  (void)text;
  ++*(int *)user;
}

static int go_on(void *user, int entry, int count, uint64_t bytes_in, uint64_t bytes_out) {
  (void)user;
  (void)bytes_in;
  (void)bytes_out;
  return entry < count;
}

int pakmora_c_header_job(const char *in, const char *out, int workers) {
  int messages = 0;
  pakmora_options options;
  memset(&options, 0, sizeof options);
  options.workers = workers;
  options.sink = quiet;
  options.sink_user = &messages;
  options.progress = go_on;
  const int status = pakmora_compress_file(in, out, &options);
  if (status == PAKMORA_OK && messages == 0) return PAKMORA_ERR_RUNNING; /* it said nothing */
  return status;
}
