/*
 * Keeps a per-thread pointer to the list that collects the thread's messages and failures. Senders
 * try defer_effect first and act themselves only when it returns false; deferred_replay later
 * passes the held effects on in order and leaves the list ready for reuse.
 */
#include "pack/deferred.h"

#include <new>

#include "pack/messages.h"
#include "pack/outcome.h"
#include "pakmora.h"

namespace pakmora {

namespace {
thread_local DeferredList *t_deferred = nullptr;
}

DeferredList *defer_into(DeferredList *into) {
  DeferredList *previous = t_deferred;
  t_deferred = into;
  return previous;
}

DeferredList *deferring() { return t_deferred; }

void deferred_replay(DeferredList &list) {
  for (const DeferredEffect &e : list.effects) {
    if (e.kind == DeferredEffect::kMessage)
      deliver_message(e.code, e.text.data(), e.text.size());
    else
      outcome_fail(e.code, "%s", e.text.c_str());
  }
  if (list.lost) outcome_fail(PAKMORA_ERR_MEMORY, "out of memory for the job's messages");
  list.effects.clear();
  list.lost = false;
}

bool defer_effect(DeferredEffect::Kind kind, int code, const char *text, size_t length) {
  DeferredList *list = t_deferred;
  if (!list) return false;
  try {
    list->effects.push_back(DeferredEffect{kind, code, std::string(text, length)});
  } catch (const std::bad_alloc &) {
    // Acting now, on a worker thread and out of order, would be worse.
    list->lost = true;
  }
  // True even when the effect was lost: the sender must not act as well, and replay reports the
  // loss.
  return true;
}

}  // namespace pakmora
