// `library-op check`: reads every data file and the journal, changes no
// data file (it builds the key indexes that are missing or stale when it
// can take the writers' lock at once, and notes a stale one), and writes
// one line for each problem it finds, naming the file and the record
// (counted from 1):
//
//   - a torn piece after the last whole record;
//   - a record that is all zero bytes, which no form writes;
//   - a loan or return naming a student or ISBN that no record holds;
//   - a return that closes no loan, a renewal that renews none;
//   - a book with a negative quantity;
//   - a text that its field's rule would refuse for its bytes (a control
//     character, or no UTF-8), which a terminal would take for commands;
//   - a key held by an earlier record too (enrolment number, employee id,
//     user name, ISBN): lookups find only the first;
//   - an ISBN with a wrong check digit, in exponent form or with blanks
//     around it, and one that names the same book as an earlier record's
//     written otherwise;
//   - an unfinished change in the journal (not one a writer is making now);
//   - a library.conf that every other operation would stop at.
//
// It ends with "N records checked, no problems found", or "N problems
// found" and exit status 1.
#pragma once

#include "io/status.h"

namespace lib {

// Told (exit status 1) when it found a problem or could not read a file:
// what it found is already written.
Status check();

}  // namespace lib
