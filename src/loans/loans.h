// Which loans are open. A loan is an issue record. The returns of one student
// and one ISBN close that student's issues of that ISBN oldest first, in
// issue-file order: with three issues and two returns of one student and one
// ISBN, the third issue is the one still open. Every operation that speaks of
// open loans asks here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "journal/committed.h"
#include "journal/operation.h"
#include "records/records.h"

namespace lib {

// Calls `open` with each open loan, in issue-file order: the loans of the
// student `enrollNo`, or everyone's when there is none. Reads the return file
// once, then the issue file once; what it keeps grows with the returns read,
// never with the issues. Not ok when a file cannot be read (the status names
// it) or the returns do not fit in memory; the loans passed until then were
// open ones.
Status forEachOpenLoan(std::optional<std::int32_t> enrollNo, const std::function<void(const bookStuMap&)>& open);
// The same for the loans of one ISBN: returns of other books never close
// them, so only this book's returns are kept.
Status forEachOpenLoanOf(const TextField& isbn, const std::function<void(const bookStuMap&)>& open);

// Calls `visit` with every issue, in issue-file order, and whether that loan
// is still open: one read of each file, as `forEachOpenLoan`.
Status forEachLoan(const std::function<void(const bookStuMap&, bool open)>& visit);

// One loan of one student: the issue record, its bytes and offset in the
// issue file, and the day it came back when it has. The returns of an ISBN
// close the student's loans of it oldest first, as above.
struct Loan {
  bookStuMap issue;
  char bytes[bookStuMap::size];
  off_t offset = 0;
  std::optional<date> returned;
};

// Calls `visit` with each loan of the student `enrollNo`, in issue-file
// order. Not ok when a file cannot be read (the status names it).
Status forEachLoanOf(std::int32_t enrollNo, const std::function<void(const Loan&)>& visit);

// The loan a return of `isbn` by the student `enrollNo` would close, their
// oldest open loan of it, into `found`; not found when there is none.
Status loanToClose(std::int32_t enrollNo, const TextField& isbn, Loan& found);

// The same for a code typed for the book: the oldest open loan of an ISBN
// that is the text exactly, and when there is none, of one that names the
// same book (records/isbn.h), as files/book_lookup.h finds books. The loan's
// own ISBN is the one a return or a renewal then records.
Status loanToCloseByCode(std::int32_t enrollNo, std::string_view code, Loan& found);

// The two loan files as they are now: while neither changes, the open loans
// found in them stay as they were found.
struct LoanFiles {
  FileMark issues = markOf(bookStuMap::fileName), returns = markOf(bookStuReturn::fileName);
  bool operator==(const LoanFiles&) const = default;
};

}  // namespace lib
