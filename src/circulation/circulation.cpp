#include "circulation/circulation.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "fields/ask.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "journal/operation.h"
#include "listings/listings.h"
#include "loans/loans.h"

namespace lib {
namespace {

// How an operation ends after a question gave no answer: as at the end of
// input when its input ended; told when it was refused from a pipe, said
// there (fields/ask.h).
Status endOf(fields::Asked asked) { return asked == fields::Asked::refused ? Status::told() : Status::ended(); }

// Asks until a registered enrolment number is given (ok); stops when input
// ends or the student file cannot be read.
Status askStudent(std::int32_t& enrollNo) {
  Scanner<student> students;
  for (;;) {
    out::text("Enter student enrollment no: ");
    Read read = readInt(enrollNo);
    if (read == Read::endOfInput) return Status::ended();
    bool whole = read == Read::value && answerEnds(false);
    discardPendingInput();
    // An answer that is no whole number is refused without a scan: it names
    // no one.
    if (whole) {
      if (students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) return {};
      if (!students.status().ok()) return students.status().doing("read", student::fileName);
    }
    out::text("Incorrect enrollment no. Please try again ..\n");
    hintWhenNoDataFile();
    students.rewind();
  }
}

// Whether the student is still registered, asked under the writers' lock
// when the student file has changed since the question: a deletion at
// another console may have taken them away. Ok when they are.
Status stillRegistered(std::int32_t enrollNo) {
  Scanner<student> students;
  if (students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) return {};
  if (!students.status().ok()) return students.status().doing("read", student::fileName);
  return Status::refusal("the student is no longer registered: they were deleted at another console");
}

// Asks for an ISBN until `find` knows the answer (given: ok). `find` says
// `again` when the answer is not known, having written why (`refusal` for
// one that is not there), `refused` when it refused it from a pipe (said),
// and `failed` with why in its Status; an over-long answer gets `refusal`
// without a lookup.
template <class Find> Status askIsbn(std::string_view refusal, Find find) {
  for (;;) {
    fields::Typed typed{inputLine(), {}};
    out::text("Enter book ISBN: ");
    std::optional<Line> line = readLine();
    if (!line) return Status::ended();
    discardPendingInput();
    typed.text = line->typed;
    // An over-long answer is not cut: it matches no stored ISBN.
    if (line->tooLong) {
      out::text(refusal);
      continue;
    }
    Status status;
    fields::Asked asked = find(line->text, typed, status);
    if (asked == fields::Asked::given) return {};
    if (asked == fields::Asked::failed) return status;
    if (asked != fields::Asked::again) return endOf(asked);
  }
}

// "05-03-2024".
std::string shownDay(const date& day) {
  char shown[40];
  std::snprintf(shown, sizeof shown, "%02d-%02d-%04d", day.day, day.month, day.year);
  return shown;
}

// The refusal of an issue whose book has no copy on the shelf.
constexpr std::string_view noCopy = "is out: no copy of this book is on the shelf";

// What follows the refusal of a book that is out: how many copies are on
// loan and when the first is due back ("on loan: 2 copies, the first due
// back on 12-01-2027"), or that none is. Empty when the loans cannot be
// read: the refusal has said what matters.
std::string outDetail(const TextField& isbn) {
  std::uint64_t open = 0;
  date first{};
  Status status = forEachOpenLoanOf(isbn, [&](const bookStuMap& loan) {
    if (open++ == 0 || isBefore(loan.dor, first)) first = loan.dor;
  });
  if (!status.ok()) return {};
  if (open == 0) return "no copy is on loan: the library has none of this book";
  std::string said = "on loan: " + out::count(open, "copy", "copies");
  return said + (open == 1 ? ", due back on " : ", the first due back on ") + shownDay(first);
}

// Says `detail` on the line after a refusal, where the refusal was said: on
// the console at a terminal, on standard error from a pipe.
fields::Asked withDetail(fields::Asked asked, const std::string& detail) {
  if (detail.empty()) return asked;
  if (asked == fields::Asked::again) {
    out::text(fields::asSentence(detail) + "\n");
  } else {
    reportNotice(detail);
  }
  return asked;
}

// Asks until the ISBN of a known book with a copy on the shelf is given,
// and gives where the book was found; stops when input ends, the book file
// cannot be read, or a book with none is asked for from a pipe.
Status askBook(TextField& isbn, Place& where) {
  constexpr std::string_view unknownIsbn = "Incorrect ISBN. Please try again ..\n";
  Scanner<book> books;
  return askIsbn(unknownIsbn, [&](const TextField& answer, const fields::Typed& typed, Status& status) {
    books.rewind();
    if (std::optional<book> found = books.findFirst({keyOf<&book::isbn>(answer)})) {
      // The first book with the ISBN is the one whose count falls.
      if (found->quantity <= 0)
        return withDetail(fields::refuse(fields::ruleOf<&bookStuMap::isbn>, typed, noCopy), outDetail(answer));
      isbn = answer;
      where = books.placeOfLast();
      return fields::Asked::given;
    }
    if (books.status().ok()) {
      out::text(unknownIsbn);
      return fields::Asked::again;
    }
    status = books.status().doing("read", book::fileName);
    return fields::Asked::failed;
  });
}

// Whether `returned`'s student has a loan of `isbn` open (not found when
// not), and if so the date of issue and the due date of the oldest.
Status findOpenLoan(bookStuReturn& returned, const TextField& isbn, date& due) {
  Loan loan;
  Status status = loanToClose(returned.enrollNo, isbn, loan);
  if (!status.ok()) return status;
  returned.isbn = isbn;
  returned.doi = loan.issue.doi;
  due = loan.issue.dor;
  return status;
}

// Asks until the ISBN of a book on loan to the returning student is given,
// and sets the ISBN as answered and the date of issue of the oldest open
// loan of it and its due date, and `seen` to the loan files the answer was
// found in; stops when input ends or a file cannot be read.
Status askLoan(bookStuReturn& returned, date& due, LoanFiles& seen) {
  constexpr std::string_view notOnLoan = "This book is not on loan to this student. Please try again ..\n";
  return askIsbn(notOnLoan, [&](const TextField& answer, const fields::Typed&, Status& status) {
    seen = {};
    Status found = findOpenLoan(returned, answer, due);
    if (found.ok()) return fields::Asked::given;
    if (found.isNotFound()) {
      out::text(notOnLoan);
      return fields::Asked::again;
    }
    status = std::move(found);
    return fields::Asked::failed;
  });
}

// "is before the date of issue, 05-03-2024".
std::string beforeIssue(const date& issued) { return "is before the date of issue, " + shownDay(issued); }

// Asks for a day of the calendar, and one on or after `notBefore` when
// given, until one is (ok); stops when input ends or the answer is refused
// from a pipe (said). An empty answer takes `byDefault`, when there is one,
// and shows it on the next line; it too must not be before `notBefore`.
template <auto member>
Status askDate(std::string_view prompt, date& into, const date* notBefore = nullptr,
               const std::optional<date>& byDefault = std::nullopt) {
  const fields::Rule& rule = fields::ruleOf<member>;
  fields::Asked asked;
  do {
    fields::Typed typed{inputLine(), {}};
    date answer;
    if (byDefault) out::text(prompt);
    if (byDefault && readEmptyAnswer()) {
      answer = *byDefault;
      typed.text = shownDay(answer);
      out::text(typed.text + "\n");
      asked = fields::Asked::given;
    } else {
      asked = fields::readValue(rule, byDefault ? std::string_view() : prompt, answer, false, typed);
    }
    if (asked == fields::Asked::given && notBefore && !fields::onOrAfter(answer, *notBefore)) {
      // The refused day's line break goes with it: left pending, it would
      // be taken for an empty answer, and the default for the new one.
      discardPendingInput();
      asked = fields::refuse(rule, typed, beforeIssue(*notBefore));
    }
    if (asked == fields::Asked::given) into = answer;
  } while (asked == fields::Asked::again);
  if (asked != fields::Asked::given) return endOf(asked);
  discardPendingInput();
  return {};
}

// No lower bound; beyond the int32 range the count wraps as its stored bits do.
void changeQuantity(char* record, std::int32_t by) {
  constexpr std::size_t at = codec::offsetOf<book, &book::quantity>();
  std::int32_t quantity;
  codec::get(record + at, quantity);
  codec::put(record + at,
             static_cast<std::int32_t>(static_cast<std::uint32_t>(quantity) + static_cast<std::uint32_t>(by)));
}

// The first book with `key`, read at `known`, where it was found before the
// writers' lock was taken, when nothing has changed the file since: the
// name leads to the same file, of the same length, whose status last
// changed at the same moment, and the record there still has the key (a
// change within the clock's tick of the last one leaves the moment as it
// was). Otherwise, and with no `known`, it is looked for from the start.
// Null when there is none, or on an error (see `status`).
const char* findBook(RawScanner& books, const FieldKey& key, const Place* known) {
  if (known && books.id() == known->file.id && books.end() == known->file.committed &&
      books.changedAt() == known->changed) {
    books.startAt(known->offset);
    if (const char* record = books.next(); record && key.matches(record)) return record;
    if (!books.status().ok()) return nullptr;
    books.startAt(0);
  }
  return books.find({&key, 1});
}

// Appends `loan` and changes by `by` the quantity of the first book with its
// ISBN, as one whole operation: both or neither, after any crash or signal.
// The book is read afresh under the writers' lock, so that two consoles
// never both write back one count; `known` is where it was found before
// (see `findBook`). When `strict`, a book that is gone since (deleted at
// another console), or that has no copy left on the shelf to lower (issued
// at another console), is refused and nothing recorded; otherwise a book
// that is gone is no error: there is nothing to change.
template <class Loan>
Status recordWithStock(Operation& operation, const Loan& loan, std::int32_t by, std::string_view done,
                       bool strict = false, const Place* known = nullptr) {
  char record[Loan::size];
  encode(loan, record);
  operation.append(Loan::fileName, Loan::size, Loan::fileMode, record);
  RawScanner books(book::fileName, book::size);
  FieldKey key = keyOf<&book::isbn>(loan.isbn);
  char before[book::size], after[book::size];
  if (const char* found = findBook(books, key, known)) {
    if (strict && decode<book>(found).quantity < -by)
      return Status::refusal("no copy of the book is on the shelf any more: the last was issued at another console");
    std::memcpy(before, found, book::size);
    std::memcpy(after, found, book::size);
    changeQuantity(after, by);
    operation.change(book::fileName, books.offsetOfLast(), before, after);
  } else if (!books.status().ok()) {
    return books.status().in(book::fileName);
  } else if (strict) {
    return Status::refusal("the book is no longer in the catalogue: it was deleted at another console");
  }
  return operation.commit([&] {
    out::text(done);
    out::flush();
  });
}

// " (12 days late)" for a book back after its due date; empty otherwise, and
// for dates the calendar does not have.
std::string lateness(const date& due, const date& back) {
  std::optional<std::int64_t> late = daysBetween(due, back);
  if (!late || *late <= 0) return "\n";
  return " (" + std::to_string(*late) + (*late == 1 ? " day late)\n" : " days late)\n");
}

// Refuses a renewal with one line on standard output; the renewal then
// ends in Status::told(): exit status 1, nothing changed.
out::Row notRenewed() {
  out::text("Not renewed: ");
  return out::Row();
}

// The due date a renewal gives a loan due on `due`, into `next`: `asked`,
// or the loan period after the later of `due` and today. Told when there is
// none (said why).
Status renewedDue(const date& due, const std::optional<date>& asked, date& next) {
  if (asked && !isRealDay(*asked)) {
    notRenewed().day(*asked).text(" is no day of the calendar\n");
    return Status::told();
  }
  if (asked && !isBefore(due, *asked)) {
    notRenewed().text("the new due date must be after ").day(due).character('\n');
    return Status::told();
  }
  if (asked) {
    next = *asked;
    return {};
  }
  date now = today();
  std::optional<date> later = addDays(isBefore(due, now) ? now : due, loanPeriod());
  if (!later) {
    notRenewed().text("no due date follows ").day(due).text("; give one as DD-MM-YYYY\n");
    return Status::told();
  }
  next = *later;
  return {};
}

// Under the writers' lock, when another console has written a loan or a
// return since the question (`seen`): it may have returned this one. Ok
// when the loan is still open and may be returned on the day asked.
Status stillOnLoan(bookStuReturn& returned, date& due, const LoanFiles& seen) {
  if (LoanFiles{} == seen) return {};
  Status open = findOpenLoan(returned, TextField(returned.isbn), due);
  if (open.isNotFound())
    return Status::refusal("the book is no longer on loan to this student: it was returned at another console");
  if (!open.ok()) return open;
  // The oldest open loan may be another one now, issued later.
  if (!fields::onOrAfter(returned.dor, returned.doi))
    return Status::refusal("the date of return " + beforeIssue(returned.doi) +
                           " of the oldest loan still open: nothing was returned");
  return {};
}

}  // namespace

Status bookRelease() {
  if (Status status = folderWritable({bookStuMap::fileName, book::fileName}); !status.ok()) return status;
  bookStuMap issue{};
  const FileMark students = markOf(student::fileName);
  if (Status asked = askStudent(issue.enrollNo); !asked.ok()) return asked;
  Place bookAt;
  if (Status asked = askBook(issue.isbn, bookAt); !asked.ok()) return asked;
  if (Status asked = askDate<&bookStuMap::doi>("Enter date of issue [dd-mm-yyyy] : ", issue.doi, nullptr, today());
      !asked.ok())
    return asked;
  if (Status asked = askDate<&bookStuMap::dor>("Enter date of return [dd-mm-yyyy] : ", issue.dor, &issue.doi,
                                               addDays(issue.doi, loanPeriod()));
      !asked.ok())
    return asked;
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok() && markOf(student::fileName) != students) status = stillRegistered(issue.enrollNo);
    // Written only once the issue record and the lowered quantity are both
    // on storage.
    if (status.ok()) status = recordWithStock(operation, issue, -1, "Book issued successfully", true, &bookAt);
    if (!status.ok()) return couldNot(std::move(status), "save the issue to", bookStuMap::fileName);
  }
  return showallbooks();
}

Status bookReturn() {
  if (Status status = folderWritable({bookStuReturn::fileName, book::fileName}); !status.ok()) return status;
  bookStuReturn returned{};
  date due;
  LoanFiles seen;
  if (Status asked = askStudent(returned.enrollNo); !asked.ok()) return asked;
  if (Status asked = askLoan(returned, due, seen); !asked.ok()) return asked;
  if (Status asked = askDate<&bookStuMap::dor>("Enter date of return [dd-mm-yyyy] : ", returned.dor, &returned.doi,
                                               today());
      !asked.ok())
    return asked;
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok()) {
      if (Status open = stillOnLoan(returned, due, seen); !open.ok()) return open;
      status = recordWithStock(operation, returned, +1, "Book returned successfully" + lateness(due, returned.dor));
    }
    if (!status.ok()) return couldNot(std::move(status), "save the return to", bookStuReturn::fileName);
  }
  return showLoans(returned.enrollNo);
}

Status renew(std::int32_t enrollNo, std::string_view isbn, const std::optional<date>& asked) {
  // An ISBN too long for its field is on loan to no one.
  std::optional<TextField> key = TextField::from(isbn);
  Loan loan;
  Status found = key ? loanToClose(enrollNo, *key, loan) : Status::notFound();
  if (found.isNotFound()) {
    notRenewed().text("this book is not on loan to this student\n");
    hintWhenNoDataFile();
    return Status::told();
  }
  if (!found.ok()) return found;
  date due;
  if (Status next = renewedDue(loan.issue.dor, asked, due); !next.ok()) return next;
  char after[bookStuMap::size];
  std::memcpy(after, loan.bytes, bookStuMap::size);
  codec::put(after + codec::offsetOf<bookStuMap, &bookStuMap::dor>(), due);
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    // Found again under the writers' lock: another console may have
    // returned or renewed the loan since.
    Loan now;
    found = loanToClose(enrollNo, *key, now);
    if (found.failed()) return found;
    if (!found.ok() || now.offset != loan.offset || std::memcmp(now.bytes, loan.bytes, bookStuMap::size) != 0)
      return Status::refusal("the loan was returned or renewed at another console meanwhile: nothing was changed");
    operation.change(bookStuMap::fileName, loan.offset, {loan.bytes, bookStuMap::size}, {after, bookStuMap::size});
    status = operation.commit([&] {
      out::Row().text("Renewed: due ").day(due).character('\n');
      out::flush();
    });
  }
  return couldNot(std::move(status), "save the renewal to", bookStuMap::fileName);
}

}  // namespace lib
