// Letters for the families: one notice per student with loans overdue, or
// due in the next days, each on a page of its own (separated by a form
// feed), at most 80 columns; or a row per loan as CSV for a mail merge.
// And the year's end, which moves every student up a semester.
#pragma once

#include "io/status.h"
#include "records/records.h"

namespace lib::reports {

enum class NoticeKind { overdue, due };

// The notices on `day`: of loans due before it (overdue), or due from it to
// the rules' due_days on (due). Grouped and ordered by semester, then name.
Status notices(NoticeKind kind, const date& day, bool csv);

// Raises every student's semester by one (to the field's most, 20), as one
// whole change, after listing what it will do and asking; the students then
// past the rules' last semester are listed with their open loans, as the
// leavers to chase. With `dryRun`, lists and changes nothing.
Status promote(bool dryRun);

}  // namespace lib::reports
