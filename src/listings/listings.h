// The full listings of students, books and employees, the listing of the
// books issued to one student, the open-loan, overdue and borrower listings,
// and the searches. Each writes its header before it reads; a file that cannot be
// opened lists as an empty one.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/records.h"

namespace lib {

void showallstu();
void showallbooks();
void showallemp();
void showIssuedBooks(std::int32_t enrollNo);

// One record under the header of its full listing, in that listing's format.
void showOne(const student& record);
void showOne(const employee& record);
void showOne(const book& record);

// The open loans of one student, in the issued-books listing's format.
void showLoans(std::int32_t enrollNo);
// Every open loan due back before `day` (its date of return compared as
// year, month, day), with the student's and the book's names (empty when
// nobody has that number or no book that ISBN) and the days overdue on
// `day`, then the line "N overdue".
void showOverdue(const date& day);
// The open loans due from today through `days` days on, soonest first, with
// the names as above, then the line "N due".
void showDue(std::int32_t days);
// Every loan of one student in issue order, in the issued-books listing's
// format with the day it came back, or "on loan", after each.
void showHistory(std::int32_t enrollNo);
// The open loans of one ISBN, in the issued-books listing's format with the
// student's name after each.
void showBorrowers(std::string_view isbn);

// The books whose name, author or ISBN, and the students whose name or user
// name, hold `text`, ASCII case aside, in the format of the full listings.
void searchBooks(std::string_view text);
void searchStudents(std::string_view text);

}  // namespace lib
