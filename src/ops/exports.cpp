// The C extensions of the public header.
#include "ops/region_read.h"
#include "ops/workers.h"
#include "pack/format.h"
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
PAKMORA_API int pakmora_type_bytes_per_pixel(int type) {
  return pakmora::type_bytes_per_pixel(type);
}

PAKMORA_API int pakmora_find_entry(const char *path, const char *name, int index,
                                   pakmora_entry *entry) {
  return pakmora::find_entry(path, name, index, entry);
}
PAKMORA_API int pakmora_read_region(const char *path, const char *name, int index, int x, int y,
                                    int width, int height, void *buffer, size_t capacity) {
  return pakmora::read_region(path, name, index, x, y, width, height, buffer, capacity);
}

}  // extern "C"
