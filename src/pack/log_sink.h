// Host-installed destination for messages (see pakmora_set_log_sink).
#ifndef PAKMORA_PACK_LOG_SINK_H
#define PAKMORA_PACK_LOG_SINK_H

#include "pakmora.h"

namespace pakmora {

struct LogSink {
  pakmora_log_sink fn;
  void *user;
};

void set_log_sink(pakmora_log_sink fn, void *user);

}  // namespace pakmora

#endif
