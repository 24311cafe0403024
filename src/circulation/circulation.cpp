#include "circulation/circulation.h"

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "listings/listings.h"
#include "loans/loans.h"
#include "records/file.h"

namespace lib {
namespace {

// Asks until a registered enrolment number is given; false when input ends
// or the student file cannot be read.
bool askStudent(std::int32_t& enrollNo) {
  Scanner<student> students;
  for (;;) {
    out::text("Enter student enrollment no: ");
    Read read = readInt(enrollNo);
    if (read == Read::endOfInput) return false;
    discardPendingInput();
    // An answer with no number is refused without a scan: it names no one.
    if (read == Read::value) {
      if (students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) return true;
      if (!students.status().ok()) {
        reportFailure(students.status().message("read", student::fileName));
        return false;
      }
    }
    out::text("Incorrect enrollment no. Please try again ..\n");
    students.rewind();
  }
}

enum class Lookup { found, missing, failed };

// Asks for an ISBN until `find` knows the answer, writing `refusal` after
// each one it does not; false when input ends or `find` fails (having said
// why).
template <class Find> bool askIsbn(std::string_view refusal, Find find) {
  for (;;) {
    out::text("Enter book ISBN: ");
    std::optional<Line> line = readLine();
    if (!line) return false;
    discardPendingInput();
    // An over-long answer is not cut: it matches no stored ISBN.
    if (!line->tooLong) {
      Lookup lookup = find(line->text);
      if (lookup != Lookup::missing) return lookup == Lookup::found;
    }
    out::text(refusal);
  }
}

// Asks until the ISBN of a known book is given; false when input ends or the
// book file cannot be read.
bool askBook(TextField& isbn) {
  Scanner<book> books;
  return askIsbn("Incorrect ISBN. Please try again ..\n", [&](const TextField& answer) {
    books.rewind();
    if (books.findFirst({keyOf<&book::isbn>(answer)})) {
      isbn = answer;
      return Lookup::found;
    }
    if (books.status().ok()) return Lookup::missing;
    reportFailure(books.status().message("read", book::fileName));
    return Lookup::failed;
  });
}

// Asks until the ISBN of a book on loan to the returning student is given,
// and sets the ISBN as answered and the date of issue of the oldest open
// loan of it; false when input ends or a file cannot be read.
bool askLoan(bookStuReturn& returned) {
  return askIsbn("This book is not on loan to this student. Please try again ..\n", [&](const TextField& answer) {
    bool found = false;
    bool read = forEachOpenLoan(returned.enrollNo, [&](const bookStuMap& open) {
      if (found || open.isbn.view() != answer.view()) return;
      found = true;
      returned.isbn = answer;
      returned.doi = open.doi;
    });
    return !read ? Lookup::failed : found ? Lookup::found : Lookup::missing;
  });
}

bool askDate(std::string_view prompt, date& into) {
  out::text(prompt);
  if (readDate(into) == Read::endOfInput) return false;
  discardPendingInput();
  return true;
}

// No lower bound; beyond the int32 range the count wraps as its stored bits do.
template <std::int32_t by> void changeQuantity(char* record) {
  constexpr std::size_t at = codec::offsetOf<book, &book::quantity>();
  std::int32_t quantity;
  codec::get(record + at, quantity);
  codec::put(record + at,
             static_cast<std::int32_t>(static_cast<std::uint32_t>(quantity) + static_cast<std::uint32_t>(by)));
}

// Changes the quantity of the first book with `isbn`, found afresh under the
// book file's lock, so that two consoles never both write back one count.
// A book that is gone since is no error: there is nothing to change.
bool adjustQuantity(const TextField& isbn, void (*change)(char*), std::string_view recorded) {
  FieldKey key = keyOf<&book::isbn>(isbn);
  bool found;
  Status status = updateFirst(book::fileName, book::size, {&key, 1}, change, found);
  if (status.ok()) return true;
  reportFailure(std::string(recorded) + ", but " + status.message("change the quantity in", book::fileName));
  return false;
}

}  // namespace

void bookRelease() {
  bookStuMap issue{};  // a date answer that fits no pattern leaves zeros
  if (!askStudent(issue.enrollNo)) return;
  if (!askBook(issue.isbn)) return;
  if (!askDate("Enter date of issue [dd-mm-yyyy] : ", issue.doi)) return;
  if (!askDate("Enter date of return [dd-mm-yyyy] : ", issue.dor)) return;

  if (Status status = Appender<bookStuMap>().append(issue); !status.ok()) {
    reportFailure(status.message("save the issue to", bookStuMap::fileName));
    return;
  }
  if (!adjustQuantity(issue.isbn, changeQuantity<-1>, "the issue is recorded")) return;
  // Written only once the issue record and the lowered quantity are both on
  // storage.
  out::text("Book issued successfully");
  showallbooks();
}

void bookReturn() {
  bookStuReturn returned{};  // a date answer that fits no pattern leaves zeros
  if (!askStudent(returned.enrollNo)) return;
  if (!askLoan(returned)) return;
  if (!askDate("Enter date of return [dd-mm-yyyy] : ", returned.dor)) return;

  if (Status status = Appender<bookStuReturn>().append(returned); !status.ok()) {
    reportFailure(status.message("save the return to", bookStuReturn::fileName));
    return;
  }
  if (!adjustQuantity(returned.isbn, changeQuantity<+1>, "the return is recorded")) return;
  out::text("Book returned successfully\n");
  showLoans(returned.enrollNo);
}

}  // namespace lib
