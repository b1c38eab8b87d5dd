// How many worker threads compression and decompression use.
#ifndef PAKMORA_OPS_WORKERS_H
#define PAKMORA_OPS_WORKERS_H

namespace pakmora {

constexpr int kMaxWorkers = 256;

// n <= 0 is taken as 1 except 0, which means one per core; capped at 256.
void set_workers(int n);
int workers();

}  // namespace pakmora

#endif
