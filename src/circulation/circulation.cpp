#include "circulation/circulation.h"

#include <cstring>
#include <optional>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "listings/listings.h"
#include "loans/loans.h"
#include "records/file.h"
#include "records/journal.h"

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

// Whether the student is still registered, asked under the writers' lock
// when the student file has changed since the question: a deletion at
// another console may have taken them away. Says why when not.
bool stillRegistered(std::int32_t enrollNo) {
  Scanner<student> students;
  if (students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) return true;
  if (!students.status().ok()) {
    reportFailure(students.status().message("read", student::fileName));
  } else {
    reportFailure("the student is no longer registered: they were deleted at another console");
  }
  return false;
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

// Whether `returned`'s student has a loan of `isbn` open, and if so the date
// of issue of the oldest; nothing when a file cannot be read (reported).
std::optional<bool> findOpenLoan(bookStuReturn& returned, const TextField& isbn) {
  bool found = false;
  bool read = forEachOpenLoan(returned.enrollNo, [&](const bookStuMap& open) {
    if (found || open.isbn.view() != isbn.view()) return;
    found = true;
    returned.isbn = isbn;
    returned.doi = open.doi;
  });
  if (!read) return std::nullopt;
  return found;
}

// Asks until the ISBN of a book on loan to the returning student is given,
// and sets the ISBN as answered and the date of issue of the oldest open
// loan of it, and `seen` to the loan files the answer was found in; false
// when input ends or a file cannot be read.
bool askLoan(bookStuReturn& returned, LoanFiles& seen) {
  return askIsbn("This book is not on loan to this student. Please try again ..\n", [&](const TextField& answer) {
    seen = {};
    std::optional<bool> found = findOpenLoan(returned, answer);
    return !found ? Lookup::failed : *found ? Lookup::found : Lookup::missing;
  });
}

bool askDate(std::string_view prompt, date& into) {
  out::text(prompt);
  if (readDate(into) == Read::endOfInput) return false;
  discardPendingInput();
  return true;
}

// No lower bound; beyond the int32 range the count wraps as its stored bits do.
void changeQuantity(char* record, std::int32_t by) {
  constexpr std::size_t at = codec::offsetOf<book, &book::quantity>();
  std::int32_t quantity;
  codec::get(record + at, quantity);
  codec::put(record + at,
             static_cast<std::int32_t>(static_cast<std::uint32_t>(quantity) + static_cast<std::uint32_t>(by)));
}

// Appends `loan` and changes by `by` the quantity of the first book with its
// ISBN, as one whole operation: both or neither, after any crash or signal.
// The book is found afresh under the writers' lock, so that two consoles
// never both write back one count. A book that is gone since (deleted at
// another console) sets `gone` and records nothing when `gone` is given;
// otherwise it is no error: there is nothing to change.
template <class Loan>
Status recordWithStock(Operation& operation, const Loan& loan, std::int32_t by, std::string_view done,
                       bool* gone = nullptr) {
  char record[Loan::size];
  encode(loan, record);
  operation.append(Loan::fileName, Loan::size, Loan::fileMode, record);
  RawScanner books(book::fileName, book::size);
  FieldKey key = keyOf<&book::isbn>(loan.isbn);
  char before[book::size], after[book::size];
  if (const char* found = books.find({&key, 1})) {
    std::memcpy(before, found, book::size);
    std::memcpy(after, found, book::size);
    changeQuantity(after, by);
    operation.change(book::fileName, books.offsetOfLast(), before, after);
  } else if (!books.status().ok()) {
    return Status{books.status().error, book::fileName};
  } else if (gone) {
    *gone = true;
    return {};
  }
  return operation.commit([&] {
    out::text(done);
    out::flush();
  });
}

}  // namespace

void bookRelease() {
  bookStuMap issue{};  // a date answer that fits no pattern leaves zeros
  const FileMark students = markOf(student::fileName);
  if (!askStudent(issue.enrollNo)) return;
  if (!askBook(issue.isbn)) return;
  if (!askDate("Enter date of issue [dd-mm-yyyy] : ", issue.doi)) return;
  if (!askDate("Enter date of return [dd-mm-yyyy] : ", issue.dor)) return;
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok() && markOf(student::fileName) != students && !stillRegistered(issue.enrollNo)) return;
    // Written only once the issue record and the lowered quantity are both
    // on storage.
    bool bookGone = false;
    if (status.ok()) status = recordWithStock(operation, issue, -1, "Book issued successfully", &bookGone);
    if (bookGone) {
      reportFailure("the book is no longer in the catalogue: it was deleted at another console");
      return;
    }
    if (!status.ok()) {
      reportFailure(status.message("save the issue to", bookStuMap::fileName));
      return;
    }
  }
  showallbooks();
}

void bookReturn() {
  bookStuReturn returned{};  // a date answer that fits no pattern leaves zeros
  LoanFiles seen;
  if (!askStudent(returned.enrollNo)) return;
  if (!askLoan(returned, seen)) return;
  if (!askDate("Enter date of return [dd-mm-yyyy] : ", returned.dor)) return;
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok()) {
      // Asked again under the writers' lock when another console has
      // written a loan or a return since: it may have returned this one.
      if (!(LoanFiles{} == seen)) {
        std::optional<bool> open = findOpenLoan(returned, TextField(returned.isbn));
        if (!open) return;
        if (!*open) {
          reportFailure("the book is no longer on loan to this student: it was returned at another console");
          return;
        }
      }
      status = recordWithStock(operation, returned, +1, "Book returned successfully\n");
    }
    if (!status.ok()) {
      reportFailure(status.message("save the return to", bookStuReturn::fileName));
      return;
    }
  }
  showLoans(returned.enrollNo);
}

}  // namespace lib
