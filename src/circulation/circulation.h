// The book issue and the book return.
//
// The issue checks the student and the book, records the issue with its
// dates, lowers the book's quantity by one and lists all books. The return
// checks the student and that the book is on loan to them, records the
// return of their oldest open loan of it, raises the book's quantity by one
// and lists the student's open loans.
#pragma once

namespace lib {

void bookRelease();
void bookReturn();

}  // namespace lib
