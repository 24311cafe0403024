// The library's open days, as the rules' calendar sets them: the weekdays it
// closes on, the days and ranges it is closed and the ends of its terms.
#pragma once

#include "records/records.h"

namespace lib {

// Whether the library is open on the real day `d`.
bool isOpenDay(const date& d);

// The due date a loan made on `from` gets by default, `days` on: moved to
// the next open day, and never past the end of the term it falls in (then
// the last open day on or before that end).
date defaultDueDate(const date& from, int days);

// The day `openDays` open days after `from` (a hold's keep date).
date afterOpenDays(const date& from, int openDays);

}  // namespace lib
