// The C extensions of the public header.
#include "ops/workers.h"
#include "pack/log_sink.h"
#include "pack/outcome.h"
#include "pakmora.h"

extern "C" {

PAKMORA_API const char *pakmora_status_name(int status) { return pakmora::status_name(status); }
PAKMORA_API int pakmora_last_status(void) { return pakmora::outcome_status(); }
PAKMORA_API const char *pakmora_last_error(void) { return pakmora::outcome_text(); }
PAKMORA_API void pakmora_set_log_sink(pakmora_log_sink sink, void *user) {
  pakmora::set_log_sink(sink, user);
}

PAKMORA_API void pakmora_set_workers(int n) { pakmora::set_workers(n); }
PAKMORA_API int pakmora_workers(void) { return pakmora::workers(); }

}  // extern "C"
