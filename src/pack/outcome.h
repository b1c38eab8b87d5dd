// The outcome of the current (or last) whole-pack job, for hosts to read
// after a call that itself returns nothing.  The first failure of a job is
// kept; later ones only add messages.
#ifndef PAKMORA_PACK_OUTCOME_H
#define PAKMORA_PACK_OUTCOME_H

#include "pack/messages.h"

namespace pakmora {

void outcome_begin();  // a job starts: status "running", no text
void outcome_fail(int status, const char *format, ...) PAKMORA_PRINTF(2, 3);
void outcome_end();  // a job ends: "running" becomes PAKMORA_OK
int outcome_status();
const char *outcome_text();

// Short name of a status code; "unknown" for values outside the list.
const char *status_name(int status);

}  // namespace pakmora

#endif
