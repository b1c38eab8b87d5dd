/*
 * Holds one process-wide worker count, 1 until set; a request is resolved and clamped when stored,
 * not when read.
 */
#include "ops/workers.h"

#include <thread>

namespace pakmora {

namespace {
int g_workers = 1;
}

void set_workers(int n) {
  if (n == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    n = cores ? int(cores) : 1;
  }
  if (n < 1) n = 1;
  if (n > kMaxWorkers) n = kMaxWorkers;
  g_workers = n;
}

int workers() { return g_workers; }

}  // namespace pakmora
