/*
 * Keeps one status and one text for the whole process, with no lock of its own. outcome_begin sets
 * the status to running, the first failure to take effect replaces it, and outcome_end turns it
 * into OK only if it is still running. Failures on a deferring thread count once they are
 * replayed.
 */
#include "pack/outcome.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pack/deferred.h"
#include "pakmora.h"

namespace pakmora {

namespace {
int g_status = PAKMORA_ERR_RUNNING;
char g_text[4608];  // room for the longest path a system takes, and the words
}  // namespace

void outcome_begin() {
  g_status = PAKMORA_ERR_RUNNING;
  g_text[0] = '\0';
}

void outcome_fail(int status, const char *format, ...) {
  char text[sizeof g_text];
  text[0] = '\0';
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length wanted, not the length stored: a 5000-character text is kept as
  // its first 4607.
  const size_t length = n < 0 ? 0 : size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
  // Tested before g_status is read or written, so a deferring worker thread stays off the shared
  // state.
  if (defer_effect(DeferredEffect::kFailure, status, text, length)) return;
  if (g_status != PAKMORA_ERR_RUNNING) return;  // keep the first failure
  g_status = status;
  std::memcpy(g_text, text, length + 1);
}

void outcome_end() {
  if (g_status == PAKMORA_ERR_RUNNING) g_status = PAKMORA_OK;
}

int outcome_status() { return g_status; }
const char *outcome_text() { return g_text; }

const char *status_name(int status) {
  switch (status) {
    case PAKMORA_OK: return "ok";
    case PAKMORA_ERR_OPEN: return "open";
    case PAKMORA_ERR_NOT_PACK: return "not a pack";
    case PAKMORA_ERR_ARGUMENT: return "argument";
    case PAKMORA_ERR_MEMORY: return "memory";
    case PAKMORA_ERR_READ: return "read";
    case PAKMORA_ERR_WRITE: return "write";
    case PAKMORA_ERR_TOO_LONG: return "too long";
    case PAKMORA_ERR_MAGIC: return "magic";
    case PAKMORA_ERR_MALFORMED: return "malformed";
    case PAKMORA_ERR_COMPRESS: return "compress";
    case PAKMORA_ERR_RUNNING: return "running";
    case PAKMORA_ERR_NO_ENTRY: return "no entry";
    case PAKMORA_ERR_REGION: return "region";
    case PAKMORA_ERR_JPEG: return "jpeg";
  }
  return "unknown";
}

}  // namespace pakmora
