#include "circulation/circulation.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "circulation/lending.h"
#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "fields/ask.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "holds/holds.h"
#include "journal/operation.h"
#include "listings/listings.h"
#include "loans/loans.h"
#include "loans/renewals.h"
#include "rules/calendar.h"
#include "rules/rules.h"

namespace lib {
namespace {

// How an operation ends after a question gave no answer: as at the end of
// input when its input ended; told when it was refused from a pipe, said
// there (fields/ask.h).
Status endOf(fields::Asked asked) { return asked == fields::Asked::refused ? Status::told() : Status::ended(); }

// Why the rules refuse a loan to the student found (see lending.h), after
// "not lent: "; empty when they do not, and for a return.
using LendingCheck = Status (*)(const student& who, std::string& refusal);

Status noCheck(const student&, std::string& refusal) {
  refusal.clear();
  return {};
}

Status mayBorrowAny(const student& who, std::string& refusal) { return lendingRefusal(who, nullptr, today(), refusal); }

// Asks until a registered enrolment number is given (ok) of a student whom
// `check` does not refuse, into `found`; stops when input ends, the
// student file cannot be read, or `check` refuses from a pipe (said).
Status askStudent(student& found, LendingCheck check = noCheck) {
  Scanner<student> students;
  for (;;) {
    std::int32_t enrollNo = 0;
    fields::Typed typed{inputLine(), {}};
    out::text("Enter student enrollment no: ");
    Read read = readInt(enrollNo);
    if (read == Read::endOfInput) return Status::ended();
    bool whole = read == Read::value && answerEnds(false);
    discardPendingInput();
    // An answer that is no whole number is refused without a scan: it names
    // no one.
    if (whole) {
      if (std::optional<student> known = students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) {
        std::string refusal;
        if (Status checked = check(*known, refusal); !checked.ok()) return checked;
        if (refusal.empty()) {
          found = *known;
          return {};
        }
        typed.text = std::to_string(enrollNo);
        fields::Asked asked = fields::refuse(fields::ruleOf<&bookStuMap::enrollNo>, typed, "not lent: " + refusal);
        if (asked != fields::Asked::again) return endOf(asked);
        students.rewind();
        continue;
      }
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

// The rules asked again under the writers' lock: another console may have
// lent to the same student since the questions. Ok when they still lend.
Status stillLendable(const student& borrower, const TextField& isbn) {
  std::string refusal;
  if (Status checked = lendingRefusal(borrower, &isbn, today(), refusal); !checked.ok()) return checked;
  if (refusal.empty()) return {};
  return Status::refusal("not lent, after a loan at another console meanwhile: " + refusal);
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
  return said + (open == 1 ? ", due back on " : ", the first due back on ") + dayText(first);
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

// Asks until the ISBN of a known book with a copy on the shelf, that the
// rules lend to `borrower`, is given, and gives where the book was found;
// stops when input ends, a file cannot be read, or a book with none or one
// the rules refuse is asked for from a pipe.
Status askBook(const student& borrower, TextField& isbn, Place& where) {
  constexpr std::string_view unknownIsbn = "Incorrect ISBN. Please try again ..\n";
  Scanner<book> books;
  return askIsbn(unknownIsbn, [&](const TextField& answer, const fields::Typed& typed, Status& status) {
    books.rewind();
    if (std::optional<book> found = books.findFirst({keyOf<&book::isbn>(answer)})) {
      // The first book with the ISBN is the one whose count falls.
      if (found->quantity <= 0)
        return withDetail(fields::refuse(fields::ruleOf<&bookStuMap::isbn>, typed, noCopy), outDetail(answer));
      std::string refusal;
      if (Status checked = lendingRefusal(borrower, &answer, today(), refusal, found->quantity); !checked.ok()) {
        status = std::move(checked);
        return fields::Asked::failed;
      }
      if (!refusal.empty()) return fields::refuse(fields::ruleOf<&bookStuMap::isbn>, typed, "not lent: " + refusal);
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

// Whether `returned`'s student has a loan of the book `code` names open
// (not found when not), and if so its ISBN as the loan has it, the date of
// issue and the due date of the oldest.
Status findOpenLoan(bookStuReturn& returned, std::string_view code, date& due) {
  Loan loan;
  Status status = loanToCloseByCode(returned.enrollNo, code, loan);
  if (!status.ok()) return status;
  returned.isbn = loan.issue.isbn;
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
    Status found = findOpenLoan(returned, answer.view(), due);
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
std::string beforeIssue(const date& issued) { return "is before the date of issue, " + dayText(issued); }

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
      typed.text = dayText(answer);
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
// that is gone is no error: there is nothing to change. `holds`, given the
// book's quantity found afresh, refuses or plans the hold events that go
// with the change, and the line said after `done`.
using HoldsStep = std::function<Status(std::int32_t quantity, HoldEvents& events, std::string& said)>;
template <class Loan>
Status recordWithStock(Operation& operation, const Loan& loan, std::int32_t by, std::string_view done,
                       bool strict = false, const Place* known = nullptr, const HoldsStep& holds = {}) {
  char record[Loan::size];
  encode(loan, record);
  operation.append(Loan::fileName, Loan::size, Loan::fileMode, record);
  RawScanner books(book::fileName, book::size);
  FieldKey key = keyOf<&book::isbn>(loan.isbn);
  char before[book::size], after[book::size];
  HoldEvents events;
  std::string said;
  if (const char* found = findBook(books, key, known)) {
    const std::int32_t quantity = decode<book>(found).quantity;
    if (strict && quantity < -by)
      return Status::refusal("no copy of the book is on the shelf any more: the last was issued at another console");
    if (holds)
      if (Status planned = holds(quantity, events, said); !planned.ok()) return planned;
    events.planIn(operation);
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
    out::text(said);
    out::flush();
  });
}

// " (12 days late)" for a book back after its due date; empty otherwise, and
// for dates the calendar does not have.
std::string lateness(const date& due, const date& back) {
  std::optional<std::int64_t> late = daysLate(due, back);
  if (!late) return "\n";
  return " (" + std::to_string(*late) + (*late == 1 ? " day late)\n" : " days late)\n");
}

// A due date typed by staff is taken as typed; a day the library is closed
// gets a line saying so, before the operation's own.
void warnIfClosed(const date& due) {
  if (!isOpenDay(due)) out::Row().text("Warning: the library is closed on ").day(due).character('\n');
}

// Refuses a renewal with one line on standard output; the renewal then
// ends in Status::told(): exit status 1, nothing changed.
// With several loans renewed at once, each line begins with the loan's
// ISBN (`prefix`, "X1: ").
out::Row notRenewed(std::string_view prefix = {}) {
  out::text(prefix);
  out::text("Not renewed: ");
  return out::Row();
}

// The due date a renewal gives a loan due on `due`, into `next`: `asked`,
// or the loan period after the later of `due` and today. Told when there is
// none (said why).
Status renewedDue(const date& due, const std::optional<date>& asked, date& next, std::string_view prefix) {
  if (asked && !isRealDay(*asked)) {
    notRenewed(prefix).day(*asked).text(" is no day of the calendar\n");
    return Status::told();
  }
  if (asked && !isBefore(due, *asked)) {
    notRenewed(prefix).text("the new due date must be after ").day(due).character('\n');
    return Status::told();
  }
  if (asked) {
    next = *asked;
    warnIfClosed(next);
    return {};
  }
  date now = today();
  date from = isBefore(due, now) ? now : due;
  if (!addDays(from, rules().loans.days)) {
    notRenewed(prefix).text("no due date follows ").day(due).text("; give one as DD-MM-YYYY\n");
    return Status::told();
  }
  next = defaultDueDate(from, rules().loans.days);
  // A term that ends before the loan period is out may leave no later day.
  if (!isBefore(due, next)) {
    notRenewed(prefix).text("no open day of the term follows ").day(due).text("; give one as DD-MM-YYYY\n");
    return Status::told();
  }
  return {};
}

// Under the writers' lock, when another console has written a loan or a
// return since the question (`seen`): it may have returned this one. Ok
// when the loan is still open and may be returned on the day asked.
Status stillOnLoan(bookStuReturn& returned, date& due, const LoanFiles& seen) {
  if (LoanFiles{} == seen) return {};
  Status open = findOpenLoan(returned, returned.isbn.view(), due);
  if (open.isNotFound())
    return Status::refusal("the book is no longer on loan to this student: it was returned at another console");
  if (!open.ok()) return open;
  // The oldest open loan may be another one now, issued later.
  if (!fields::onOrAfter(returned.dor, returned.doi))
    return Status::refusal("the date of return " + beforeIssue(returned.doi) +
                           " of the oldest loan still open: nothing was returned");
  return {};
}

// The student whose loans are renewed, for the words of a refusal; one
// deleted since keeps their enrolment number alone.
Status renewingStudent(std::int32_t enrollNo, student& into) {
  Scanner<student> students;
  if (std::optional<student> found = students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) {
    into = *found;
    return {};
  }
  if (!students.status().ok()) return students.status().doing("read", student::fileName);
  into = student{};
  into.enrollNo = enrollNo;
  return {};
}

// Why the rules refuse to renew `loan` on `day`: the words after "Not
// renewed: ", empty when they do not; the count of its renewals so far
// into `renewed`.
Status renewalRefused(const student& who, const Loan& loan, const date& day, std::string& refusal,
                      std::int32_t& renewed) {
  if (Status counted = renewalCount(loan, renewed); !counted.ok()) return counted;
  if (Status checked = renewalRefusal(who, loan.issue.isbn, day, refusal); !checked.ok() || !refusal.empty())
    return checked;
  std::int32_t most = rules().loans.renewals;
  if (most != 0 && renewed >= most)
    refusal = "the loan has been renewed " + out::count(static_cast<std::uint64_t>(renewed), "time", "times") +
              ", the most a loan may be";
  return {};
}

// The open loan of `who` at `offset` in the issue file, as it is now, into
// `into`; not found when it is no longer open.
Status openLoanAt(std::int32_t enrollNo, off_t offset, Loan& into) {
  bool open = false;
  Status status = forEachLoanOf(enrollNo, [&](const Loan& loan) {
    if (!loan.returned && loan.offset == offset) {
      into = loan;
      open = true;
    }
  });
  return status.ok() && !open ? Status::notFound() : status;
}

// Renews `loan` as one whole operation: the issue record's due date moved
// and the renewal appended, both or neither. Each line it writes begins
// with `prefix`. Told when a rule or the date refuses it (said).
Status renewOne(const student& who, const Loan& loan, const std::optional<date>& asked, std::string_view prefix) {
  const date day = today();
  std::string refusal;
  std::int32_t renewed = 0;
  if (Status checked = renewalRefused(who, loan, day, refusal, renewed); !checked.ok()) return checked;
  if (!refusal.empty()) {
    notRenewed(prefix).text(refusal).character('\n');
    return Status::told();
  }
  renewal made{issueNumberOf(loan), loan.issue.isbn, loan.issue.enrollNo, loan.issue.doi, day, loan.issue.dor, {}};
  if (Status next = renewedDue(loan.issue.dor, asked, made.dueAfter, prefix); !next.ok()) return next;
  char after[bookStuMap::size], record[renewal::size];
  std::memcpy(after, loan.bytes, bookStuMap::size);
  codec::put(after + codec::offsetOf<bookStuMap, &bookStuMap::dor>(), made.dueAfter);
  encode(made, record);
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    // Found again under the writers' lock: another console may have
    // returned or renewed the loan since, and the rules are asked again.
    Loan now;
    Status found = openLoanAt(loan.issue.enrollNo, loan.offset, now);
    if (found.failed()) return found;
    if (!found.ok() || std::memcmp(now.bytes, loan.bytes, bookStuMap::size) != 0)
      return Status::refusal("the loan was returned or renewed at another console meanwhile: nothing was changed");
    if (Status checked = renewalRefused(who, now, day, refusal, renewed); !checked.ok()) return checked;
    if (!refusal.empty())
      return Status::refusal("not renewed, after a change at another console meanwhile: " + refusal);
    operation.change(bookStuMap::fileName, loan.offset, {loan.bytes, bookStuMap::size}, {after, bookStuMap::size});
    operation.append(renewal::fileName, renewal::size, renewal::fileMode, record);
    status = operation.commit([&] {
      out::text(prefix);
      out::Row().text("Renewed: due ").day(made.dueAfter).character('\n');
      out::flush();
    });
  }
  return couldNot(std::move(status), "save the renewal to", bookStuMap::fileName);
}

// Renews every open loan of `who` by default, in issue order, each as its
// own operation, saying for each, after its ISBN, that it was renewed or
// why not. Told when any was not, or none is open.
Status renewAll(const student& who) {
  std::vector<Loan> open;
  if (Status read = forEachLoanOf(who.enrollNo,
                                  [&](const Loan& loan) {
                                    if (!loan.returned) open.push_back(loan);
                                  });
      !read.ok())
    return read;
  if (open.empty()) {
    notRenewed().text("no book is on loan to this student\n");
    return Status::told();
  }
  bool every = true;
  for (const Loan& loan : open) {
    std::string prefix = text::masked(loan.issue.isbn.view()) + ": ";
    Status renewed = renewOne(who, loan, std::nullopt, prefix);
    if (renewed.code() == Status::Code::told) {
      every = false;
    } else if (!renewed.ok()) {
      return renewed;
    }
  }
  return every ? Status() : Status::told();
}

}  // namespace

Status recordIssue(const student& borrower, const bookStuMap& issue, const Place* bookAt, const FileMark* students,
                   std::string_view done) {
  Operation operation;
  Status status = operation.status();
  if (status.ok() && (!students || markOf(student::fileName) != *students)) status = stillRegistered(issue.enrollNo);
  if (status.ok()) status = stillLendable(borrower, issue.isbn);
  // Asked again: another console may have lent the last copy not kept for
  // a hold since the question. A hold of the student's own ends as filled.
  auto holds = [&](std::int32_t quantity, HoldEvents& events, std::string&) {
    std::string kept;
    if (Status read = holdsRefusal(issue.isbn, issue.enrollNo, quantity, kept); !read.ok()) return read;
    if (!kept.empty())
      return Status::refusal("the copies on the shelf are kept for holds: the last free one went at another console");
    return planFill(events, issue.isbn, issue.enrollNo, issue.doi);
  };
  // Written only once the issue record and the lowered quantity are both
  // on storage.
  if (status.ok()) status = recordWithStock(operation, issue, -1, done, true, bookAt, holds);
  if (!status.ok()) return couldNot(std::move(status), "save the issue to", bookStuMap::fileName);
  return {};
}

Status recordReturn(bookStuReturn& returned, date& due, const LoanFiles& seen, const ReturnWords& done) {
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    if (Status open = stillOnLoan(returned, due, seen); !open.ok()) return open;
    // The first waiting hold catches the copy, in the same whole change.
    auto holds = [&](std::int32_t, HoldEvents& events, std::string& said) {
      return planCatch(events, returned.isbn, returned.dor, said);
    };
    status = recordWithStock(operation, returned, +1, done(due, returned.dor), false, nullptr, holds);
  }
  if (!status.ok()) return couldNot(std::move(status), "save the return to", bookStuReturn::fileName);
  return {};
}

std::optional<date> dueByDefault(const date& issued) {
  if (!addDays(issued, rules().loans.days)) return std::nullopt;
  return defaultDueDate(issued, rules().loans.days);
}

std::optional<std::int64_t> daysLate(const date& due, const date& back) {
  std::optional<std::int64_t> late = daysBetween(due, back);
  if (!late || *late <= 0) return std::nullopt;
  return late;
}

Status bookRelease() {
  if (Status status = folderWritable({bookStuMap::fileName, book::fileName}); !status.ok()) return status;
  bookStuMap issue{};
  const FileMark students = markOf(student::fileName);
  student borrower;
  if (Status asked = askStudent(borrower, mayBorrowAny); !asked.ok()) return asked;
  issue.enrollNo = borrower.enrollNo;
  Place bookAt;
  if (Status asked = askBook(borrower, issue.isbn, bookAt); !asked.ok()) return asked;
  if (Status asked = askDate<&bookStuMap::doi>("Enter date of issue [dd-mm-yyyy] : ", issue.doi, nullptr, today());
      !asked.ok())
    return asked;
  if (Status asked = askDate<&bookStuMap::dor>("Enter date of return [dd-mm-yyyy] : ", issue.dor, &issue.doi,
                                               dueByDefault(issue.doi));
      !asked.ok())
    return asked;
  warnIfClosed(issue.dor);
  if (Status recorded = recordIssue(borrower, issue, &bookAt, &students, "Book issued successfully"); !recorded.ok())
    return recorded;
  return showallbooks();
}

Status bookReturn() {
  if (Status status = folderWritable({bookStuReturn::fileName, book::fileName}); !status.ok()) return status;
  bookStuReturn returned{};
  date due;
  LoanFiles seen;
  student returning;
  if (Status asked = askStudent(returning); !asked.ok()) return asked;
  returned.enrollNo = returning.enrollNo;
  if (Status asked = askLoan(returned, due, seen); !asked.ok()) return asked;
  if (Status asked = askDate<&bookStuMap::dor>("Enter date of return [dd-mm-yyyy] : ", returned.dor, &returned.doi,
                                               today());
      !asked.ok())
    return asked;
  if (Status recorded = recordReturn(
          returned, due, seen,
          [](const date& dueThen, const date& back) { return "Book returned successfully" + lateness(dueThen, back); });
      !recorded.ok())
    return recorded;
  return showLoans(returned.enrollNo);
}

Status renew(std::int32_t enrollNo, std::optional<std::string_view> isbn, const std::optional<date>& asked) {
  student who;
  if (Status known = renewingStudent(enrollNo, who); !known.ok()) return known;
  if (!isbn) return renewAll(who);
  Loan loan;
  Status found = loanToCloseByCode(enrollNo, *isbn, loan);
  if (found.isNotFound()) {
    notRenewed().text("this book is not on loan to this student\n");
    hintWhenNoDataFile();
    return Status::told();
  }
  if (!found.ok()) return found;
  return renewOne(who, loan, asked, {});
}

}  // namespace lib
