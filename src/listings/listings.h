// The full listings of students, books and employees, the listing of the
// books issued to one student, the open-loan and overdue listings, and the
// searches. Each writes its header before it reads; a file that cannot be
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
// Every open loan due back before `today` (its date of return compared as
// year, month, day), then the line "N overdue".
void showOverdue(const date& today);

// The books whose name, author or ISBN, and the students whose name or user
// name, hold `text`, ASCII case aside, in the format of the full listings.
void searchBooks(std::string_view text);
void searchStudents(std::string_view text);

}  // namespace lib
