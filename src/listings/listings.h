// The full listings of students, books and employees, and the listing of the
// books issued to one student. Each writes its header before it reads; a file
// that cannot be opened lists as an empty one.
#pragma once

#include <cstdint>

namespace lib {

void showallstu();
void showallbooks();
void showallemp();
void showIssuedBooks(std::int32_t enrollNo);

}  // namespace lib
