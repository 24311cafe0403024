// The book issue and the book return.
//
// The issue checks the student and the book, records the issue with its
// dates, lowers the book's quantity by one and lists all books. The return
// checks the student and that the book is on loan to them, records the
// return of their oldest open loan of it, raises the book's quantity by one
// and lists the student's open loans; a return after the due date says how
// many days late it is. A renewal moves the due date of the loan a return
// would close. The return and the renewal find the loan by the ISBN as
// typed, or else as written otherwise (loanToCloseByCode, loans/loans.h);
// the issue matches it exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "io/status.h"
#include "records/records.h"

namespace lib {

// Each ends in a Status for the edge to say (see io/status.h): not found
// when input ended or an answer was refused from a pipe (said there).
Status bookRelease();
Status bookReturn();
// To `asked`, a day after the due date, or by default to the loan period
// after the later of the due date and today (then on the calendar's terms,
// rules/calendar.h); written in place, with a renewal record appended, as
// one whole operation. A loan not found, a date refused or a rule that
// refuses (the renewal limit, an overdue loan): one line on standard
// output, told. Without an ISBN, every open loan of the student by default,
// each line after the loan's ISBN ("X1: Renewed: due 18-01-2027").
Status renew(std::int32_t enrollNo, std::optional<std::string_view> isbn, const std::optional<date>& asked);

}  // namespace lib
