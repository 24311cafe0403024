// The full listings of students, books and employees, the listing of the
// books issued to one student, the open-loan, overdue and borrower listings
// (the searches are in listings/search.h). Each writes its header before it
// reads; a file that cannot be opened lists as an empty one. Each ends in a
// Status: not ok when a file could not be read to its end (the rows read
// before it are written), or what it gathers does not fit in memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/status.h"
#include "records/records.h"

namespace lib {

Status showallstu();
Status showallbooks();
Status showallemp();
Status showIssuedBooks(std::int32_t enrollNo);

// One record under the header of its full listing, in that listing's format.
void showOne(const student& record);
void showOne(const employee& record);
void showOne(const book& record);

// The open loans of one student, in the issued-books listing's format.
Status showLoans(std::int32_t enrollNo);
// Every open loan due back before `day` (its date of return compared as
// year, month, day), with the student's and the book's names (empty when
// nobody has that number or no book that ISBN) and the days overdue on
// `day`, then the line "N overdue".
Status showOverdue(const date& day);
// The open loans due from today through `days` days on, soonest first, with
// the names as above, then the line "N due".
Status showDue(std::int32_t days);
// Every loan of one student in issue order, in the issued-books listing's
// format with the day it came back, or "on loan", after each.
Status showHistory(std::int32_t enrollNo);
// The open loans of one ISBN, in the issued-books listing's format with the
// student's name after each.
Status showBorrowers(std::string_view isbn);

}  // namespace lib
