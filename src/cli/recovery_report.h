// Recovery after a crash, as the user hears of it: what the start of either
// program says about a change a writer left unfinished, and the `recover`
// operation of library-op, which completes one or, when it cannot be
// applied, drops it after asking.
#pragma once

#include <string>

#include "journal/operation.h"

namespace lib {

// Says on standard error what `recovery` found, when there is anything to
// say: each file left as it is because it was replaced since (a notice), a
// change that may not be applied or could not be completed (a failure,
// exit status 1). Nothing for a change completed as planned. Gives the exit
// status it calls for.
int tellRecovery(const Recovery& recovery);

// Says on standard error, as a notice, each file left as it is because it
// was replaced since the change.
void tellReplaced(const Recovery& recovery);

// What a start says of a change that could not be completed, and of one
// that may not be applied.
std::string failureOf(const Recovery& recovery);
std::string refusalOf(const Recovery& recovery);

// Finishes or undoes an unfinished change and says what it did. With
// `discard`, lists what the change names and asks before dropping it; ends
// in a Status for the edge to say.
Status recover(bool discard);

}  // namespace lib
