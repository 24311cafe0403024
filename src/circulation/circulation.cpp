#include "circulation/circulation.h"

#include <cstdio>

#include "console/input.h"
#include "console/output.h"
#include "listings/listings.h"
#include "records/file.h"

namespace lib {
namespace {

// Asks until a registered enrolment number is given; false when input ends.
bool askStudent(std::int32_t& enrollNo) {
  Scanner<student> students;
  for (;;) {
    out::text("Enter student enrollment no: ");
    Read read = readInt(enrollNo);
    if (read == Read::endOfInput) return false;
    discardPendingInput();
    // An answer with no number is refused without a scan: it names no one.
    if (read == Read::value && findFirst(students, [&](const student& s) { return s.enrollNo == enrollNo; }))
      return true;
    out::text("Incorrect enrollment no. Please try again ..\n");
    students.rewind();
  }
}

// Asks until the ISBN of a known book is given; false when input ends.
bool askBook(TextField& isbn) {
  Scanner<book> books;
  for (;;) {
    out::text("Enter book ISBN: ");
    std::optional<Line> line = readLine();
    if (!line) return false;
    discardPendingInput();
    // An over-long answer is not cut: it matches no stored ISBN.
    if (!line->tooLong && findFirst(books, [&](const book& b) { return b.isbn.view() == line->text.view(); })) {
      isbn = line->text;
      return true;
    }
    out::text("Incorrect ISBN. Please try again ..\n");
    books.rewind();
  }
}

bool askDate(std::string_view prompt, date& into) {
  out::text(prompt);
  if (readDate(into) == Read::endOfInput) return false;
  discardPendingInput();
  return true;
}

// Lowers the quantity of the first book with `isbn`, found afresh; every
// other byte of its record is written back as it was read.
bool lowerQuantity(const TextField& isbn) {
  Scanner<book> books(Scanner<book>::Access::readWrite);
  if (!books.isOpen()) return false;
  std::optional<book> found = findFirst(books, [&](const book& b) { return b.isbn.view() == isbn.view(); });
  if (!found) return true;  // changed by someone else since: nothing to lower
  // No lower bound; below the int32 range the count wraps as the stored bits do.
  found->quantity = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->quantity) - 1u);
  return books.rewriteLast(*found);
}

}  // namespace

void bookRelease() {
  bookStuMap issue{};  // a date answer that fits no pattern leaves zeros
  if (!askStudent(issue.enrollNo)) return;
  if (!askBook(issue.isbn)) return;
  if (!askDate("Enter date of issue [dd-mm-yyyy] : ", issue.doi)) return;
  if (!askDate("Enter date of return [dd-mm-yyyy] : ", issue.dor)) return;

  if (!Appender<bookStuMap>().append(issue)) {
    std::fprintf(stderr, "library: could not save the issue to %s\n", bookStuMap::fileName);
    return;
  }
  if (!lowerQuantity(issue.isbn)) std::fprintf(stderr, "library: could not lower the quantity in %s\n", book::fileName);
  // Written only once the issue record is on storage and the quantity is
  // lowered on storage too, or its failure reported.
  out::text("Book issued successfully");
  showallbooks();
}

}  // namespace lib
