// The book issue: checks the student and the book, records the issue with its
// dates, lowers the book's quantity by one and lists all books.
#pragma once

namespace lib {

void bookRelease();

}  // namespace lib
