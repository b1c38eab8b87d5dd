// SPDX-License-Identifier: MIT
// Where a build's time goes: with PAKMORA_BUILD_TIMELINE naming a file in
// the environment, each mark (a name, a number, the thread, the steady
// clock in nanoseconds) is kept in a table of fixed size and the table is
// written to that file when the process exits, one mark a line:
//
//   NANOSECONDS THREAD NAME NUMBER
//
// Without it a mark is one load and a branch.  For measuring only: the
// file is not checked and marks past the table's size are dropped.
#ifndef PAKMORA_BUILDER_TIMELINE_H
#define PAKMORA_BUILDER_TIMELINE_H

namespace pakmora_builder {

// Keeps a mark: what (a string that lives as long as the program), and n
// (a picture's index, a byte count; -1 for none).  Any thread.
void timeline_mark(const char *what, long long n = -1);

}  // namespace pakmora_builder

#endif
