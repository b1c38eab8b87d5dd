// Deferred effects: messages and outcome failures held back on one thread
// and played later, in the order they were made.
//
// Worker threads convert entries out of order; what an entry says must still
// reach the host in table order, exactly as one thread would have said it.
// While a thread defers into a list, log_debug, log_console and outcome_fail
// append to the list instead of acting; deferred_replay then performs them.
#ifndef PAKMORA_PACK_DEFERRED_H
#define PAKMORA_PACK_DEFERRED_H

#include <cstddef>
#include <string>
#include <vector>

namespace pakmora {

struct DeferredEffect {
  enum Kind { kMessage, kFailure } kind;
  int code;  // the channel of a message, the status of a failure
  std::string text;
};

struct DeferredList {
  std::vector<DeferredEffect> effects;
  bool lost = false;  // an effect could not be held for want of memory
};

// Called by the senders: holds the effect back when this thread defers.
// Returns false when the thread does not defer, so the sender acts itself.
bool defer_effect(DeferredEffect::Kind kind, int code, const char *text, size_t length);

// From now on this thread's effects go to `into` (null: they act at once
// again).  Returns the list deferred into before, so calls can nest.
DeferredList *defer_into(DeferredList *into);

// The list this thread defers into, or null.
DeferredList *deferring();

// Performs the effects in order (on the calling thread, which must not be
// deferring into `effects`) and empties the list.  A list that lost an
// effect fails the job with PAKMORA_ERR_MEMORY after the rest.
void deferred_replay(DeferredList &effects);

// Holds back this thread's effects for one scope.
struct DeferScope {
  DeferredList *previous;
  explicit DeferScope(DeferredList &into) : previous(defer_into(&into)) {}
  ~DeferScope() { defer_into(previous); }
  DeferScope(const DeferScope &) = delete;
  DeferScope &operator=(const DeferScope &) = delete;
};

}  // namespace pakmora

#endif
