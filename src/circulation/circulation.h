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
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/scanner.h"
#include "io/status.h"
#include "journal/committed.h"
#include "loans/loans.h"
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

// The recording every way of lending and returning shares, once its
// questions are answered. Each is one whole operation, its checks taken
// again under the writers' lock from the files as they are then; `done` is
// written once it is on storage, and then the hold line that goes with it.
// A refusal (the book, the student or the loan gone, a rule) changes
// nothing and is in the words of the book issue and the return.
//
// The loan of `issue` to `borrower`: `bookAt` is where the book was found
// before the lock (none: looked for afresh), `students` the student file as
// it was then (none: the student is looked for again in any case).
Status recordIssue(const student& borrower, const bookStuMap& issue, const Place* bookAt, const FileMark* students,
                   std::string_view done);
// The return of `returned`'s student's oldest open loan of its ISBN, due on
// `due`, found in the loan files `seen`: `done` is given the due date and the
// day of return as they are under the lock (another console may have
// returned the loan it was found as).
using ReturnWords = std::function<std::string(const date& due, const date& back)>;
Status recordReturn(bookStuReturn& returned, date& due, const LoanFiles& seen, const ReturnWords& done);

// The due date a loan made on `issued` is offered; none when the calendar
// has no day the loan period on.
std::optional<date> dueByDefault(const date& issued);
// How many days after `due` a book back on `back` is; none when it is not
// late, or for dates the calendar does not have.
std::optional<std::int64_t> daysLate(const date& due, const date& back);

}  // namespace lib
