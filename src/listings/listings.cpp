// The listings. They are the hot path of the system (a book issue ends with
// one, the start with three), and each trick they use lives in one place:
//   - keys compared in the read bytes, only matching records decoded
//     (files/scanner.h: FieldKey, holding, forEachRecord);
//   - reads into page-aligned blocks of whole records (io/io.h: readBuffer);
//   - rows formatted straight into the output buffer, in large blocks, into
//     a pipe made larger (console/output.h: Row, fitToStandardOutput), the
//     numbers without division (passes/digits.h);
//   - a large file formatted by two threads, each block's rows written in
//     file order (passes/ordered_pass.h; the one second thread,
//     passes/helper.h);
//   - the open loans gathered first, then only their students' and books'
//     names read, the two name files side by side (listings/names.h;
//     passes/helper.h: bothAtOnce), each lookup asked for ahead of its use
//     (writeNamed, below);
//   - open-addressed tables in fresh zeroed pages for the returns and the
//     names (loans/loans.cpp, listings/names.cpp; passes/zeroed_array.h).
// The searches are in listings/search.cpp, with the Unicode library they
// fold text with, which the listings themselves never load.
#include "listings/listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console/output.h"
#include "console/process.h"
#include "fields/dates.h"
#include "files/book_lookup.h"
#include "files/scanner.h"
#include "listings/names.h"
#include "listings/rows.h"
#include "loans/loans.h"
#include "loans/renewals.h"
#include "passes/helper.h"
#include "passes/ordered_pass.h"
#include "texts/texts.h"

namespace lib {
namespace {

using rows::bookHeader, rows::bookRow, rows::employeeHeader, rows::employeeRow, rows::studentHeader, rows::studentRow;

const std::string issueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') + "\n";
// The issued-books columns, then who has the book (and which book it is).
const std::string borrowerHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student\n" + std::string(66, '-') + "\n";
// The open loans due soon, named; the overdue ones also with their days
// overdue.
const std::string dueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student \t Book\n" + std::string(76, '-') + "\n";
const std::string overdueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student \t Book \t Days\n" +
                                  std::string(84, '-') + "\n";
// Every loan of a student, with the day it came back.
const std::string historyHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Returned\n" + std::string(66, '-') + "\n";

// The rows of one thread's blocks in a listing of a large file, on a cache
// line of their own: each row moves the count and the piece's end.
struct alignas(64) Rows {
  out::Piece piece;
  long long count = 0;
};

// Writes the header, then a row for each record that `wanted` accepts, in
// file order, counting them into `count`. Records are taken a block at a
// time: listings are the hot path of the system, and a book issue ends with
// one. A large file is formatted by two threads, each block's rows written
// out whole in turn. Not ok when the file could not be read to its end.
template <class R, class Wanted, class WriteRow>
Status list(const std::string& header, Wanted wanted, WriteRow writeRow, long long& count) {
  out::text(header);
  RawScanner file(R::fileName, R::size);
  count = 0;
  Status status;
  std::optional<Rows> pieces[statesInFlight];
  if (const OrderedBlocks blocks = orderedBlocksOf(file); blocks.count >= blocksWorthAHelper && Helper::get()) {
    try {
      for (std::optional<Rows>& rows : pieces) rows.emplace(Rows{out::Piece(blocks.size / R::size), 0});
    } catch (const std::bad_alloc&) {  // the pieces' own new: the rows are formatted in the buffer instead
      pieces[0].reset();
    }
  }
  if (std::all_of(std::begin(pieces), std::end(pieces), [](const auto& rows) { return rows.has_value(); })) {
    Rows* rows[statesInFlight];
    for (std::size_t at = 0; at < statesInFlight; ++at) rows[at] = &*pieces[at];
    status = forEachBlockInOrder(
        file, rows,
        [&](std::span<const char> records, Rows* into) {
          for (const char* bytes = records.data(); bytes != records.data() + records.size(); bytes += R::size) {
            if (!wanted(bytes)) continue;
            out::Row row(into->piece);
            writeRow(row, decode<R>(bytes));
            ++into->count;
          }
        },
        [&](Rows* done) {
          out::write(done->piece);
          done->piece.clear();
          count += std::exchange(done->count, 0);
        });
  } else {
    status = forEachRecord<R>(file, wanted, [&](const R& record) {
      out::Row row;
      writeRow(row, record);
      ++count;
    });
  }
  return std::move(status).doing("read", R::fileName);
}

// The same, when the number of rows is not wanted.
template <class R, class Wanted, class WriteRow>
Status list(const std::string& header, Wanted wanted, WriteRow writeRow) {
  long long count;
  return list<R>(header, wanted, writeRow, count);
}

// The issued-books row up to its line end.
void issueColumns(out::Row& row, const bookStuMap& issue) {
  row.text(issue.isbn).text(" \t ").integer(issue.enrollNo).text(" \t ");
  row.day(issue.doi).text(" \t ").day(issue.dor);
}

void issueRow(out::Row& row, const bookStuMap& issue) {
  issueColumns(row, issue);
  row.character('\n');
}

// A name column: nothing between the separators for a name not found; the
// whole name when its field keeps only its start.
void nameColumn(out::Row& row, const TextField* name, std::string_view whole) {
  row.text(" \t ");
  if (!whole.empty()) {
    row.stored(whole);
  } else if (name) {
    row.text(*name);
  }
}

// The whole names of the students and books of the loans listed
// (texts/texts.h): empty for a name its field holds whole.
class WholeNames {
 public:
  Status load() { return texts_.load(); }
  bool any() const { return !texts_.empty(); }
  std::string_view ofStudent(std::int32_t enrollNo, const TextField* name) const {
    if (!name || texts_.empty()) return {};
    student record;
    record.enrollNo = enrollNo;
    record.name = *name;
    return longer(texts_.of<&student::name>(record), *name);
  }
  std::string_view ofBook(const TextField& isbn, const TextField* name) const {
    if (!name || texts_.empty()) return {};
    book record;
    record.isbn = isbn;
    record.name = *name;
    return longer(texts_.of<&book::name>(record), *name);
  }

 private:
  // Only a whole text the field does not hold is the map's own.
  static std::string_view longer(std::string_view whole, const TextField& field) {
    return whole.size() > field.view().size() ? whole : std::string_view();
  }
  texts::WholeTexts texts_;
};

// Writes the header, then a row for each open loan that `forEachOpen` passes
// and `wanted` accepts, counting them into `rows`. Not ok when a file could
// not be read (the status names it).
template <class ForEachOpen, class Wanted, class WriteRow>
Status listOpenLoans(const std::string& header, ForEachOpen forEachOpen, Wanted wanted, WriteRow writeRow,
                     long long& rows) {
  out::text(header);
  rows = 0;
  return forEachOpen([&](const bookStuMap& loan) {
    if (!wanted(loan)) return;
    out::Row row;
    writeRow(row, loan);
    ++rows;
  });
}

constexpr auto everyLoan = [](const bookStuMap&) { return true; };

auto loansOf(std::optional<std::int32_t> enrollNo) {
  return [enrollNo](const std::function<void(const bookStuMap&)>& open) { return forEachOpenLoan(enrollNo, open); };
}

// Writes a row for each of `loans`, named by `writeRow`, a few loans after
// asking for their names: the lookups of many loans then wait for memory at
// once instead of one by one, which at a million loans is most of what
// naming them costs.
// A row `isLong` says holds a whole name is made in a piece of its own,
// with room for two of them.
template <class Prefetch, class WriteRow, class IsLong>
void writeNamed(std::span<const bookStuMap> loans, Prefetch prefetch, WriteRow writeRow, IsLong isLong) {
  static_assert(2 * limits::wholeTextBytes + 256 <= 3 * out::Row::capacity);
  constexpr std::size_t ahead = 16;
  for (std::size_t at = 0; at < std::min(ahead, loans.size()); ++at) prefetch(loans[at]);
  for (std::size_t at = 0; at < loans.size(); ++at) {
    if (at + ahead < loans.size()) prefetch(loans[at + ahead]);
    if (isLong(loans[at])) {
      out::Piece piece(3);
      {
        out::Row row(piece);
        writeRow(row, loans[at]);
      }
      out::text(piece.view());
      continue;
    }
    out::Row row;
    writeRow(row, loans[at]);
  }
}

// The open loans that `forEachOpen` passes and `wanted` accepts, into
// `loans`; not ok when a file could not be read (the status names it) or
// they do not fit in memory. They are gathered before any is named: the
// names are then read for those loans only, and the table of returns is
// gone before the names take their room.
template <class ForEachOpen, class Wanted>
Status gatherOpenLoans(ForEachOpen forEachOpen, Wanted wanted, std::vector<bookStuMap>& loans) {
  try {
    // Room for every issue at once, a hint capped like the returns': pages
    // not written take no memory, and the loans are never copied to grow.
    loans.reserve(recordCountHint<bookStuMap>(std::size_t{1} << 22));
    return forEachOpen([&](const bookStuMap& loan) {
      if (wanted(loan)) loans.push_back(loan);
    });
  } catch (const std::bad_alloc&) {  // the standard library's: the vector's room
    return Status(Status::Code::outOfMemory).doing("gather", "the open loans");
  }
}

// What two reads, of which one failed at least, end with: the failed one.
// When both failed, both are said, in order: the first here, as it goes, the
// second, returned, by whoever ends the operation.
Status failedOf(const Status& first, const Status& second) {
  if (first.ok()) return second;
  if (!second.ok()) reportNotice(first.words());
  return second.ok() ? first : second;
}

// Writes a row for each of `loans` with the student's and the book's names
// (empty when nobody has that number or no book that ISBN), and the columns
// `more` adds. Not ok when a name file could not be read.
template <class More> Status writeWithNames(const std::vector<bookStuMap>& loans, More more) {
  StudentNames students;
  BookNames books;
  WholeNames wholes;
  // The two files are read side by side, one on each core: both are read
  // whole, and their reads wait on nothing of each other's.
  Status bookRead, studentRead;
  bothAtOnce([&] { bookRead = books.read(loans); }, [&] { studentRead = students.read(loans); });
  if (!studentRead.ok() || !bookRead.ok()) return failedOf(studentRead, bookRead);
  if (Status read = wholes.load(); !read.ok()) return read;
  auto studentName = [&](const bookStuMap& loan) {
    return wholes.ofStudent(loan.enrollNo, students.of(loan.enrollNo));
  };
  auto bookName = [&](const bookStuMap& loan) { return wholes.ofBook(loan.isbn, books.of(loan.isbn)); };
  writeNamed(
      loans,
      [&](const bookStuMap& loan) {
        students.prefetch(loan.enrollNo);
        books.prefetch(loan.isbn);
      },
      [&](out::Row& row, const bookStuMap& loan) {
        issueColumns(row, loan);
        nameColumn(row, students.of(loan.enrollNo), studentName(loan));
        nameColumn(row, books.of(loan.isbn), bookName(loan));
        more(row, loan);
        row.character('\n');
      },
      [&](const bookStuMap& loan) { return wholes.any() && (!studentName(loan).empty() || !bookName(loan).empty()); });
  return {};
}

}  // namespace

Status showallstu() { return list<student>(studentHeader, everyRecord, studentRow); }

Status showallbooks() { return list<book>(bookHeader, everyRecord, bookRow); }

Status showallemp() { return list<employee>(employeeHeader, everyRecord, employeeRow); }

void showOne(const student& record) {
  out::text(studentHeader);
  out::Row row;
  studentRow(row, record);
}

void showOne(const employee& record) {
  out::text(employeeHeader);
  out::Row row;
  employeeRow(row, record);
}

void showOne(const book& record) {
  out::text(bookHeader);
  out::Row row;
  bookRow(row, record);
}

Status showIssuedBooks(std::int32_t enrollNo) {
  // Only the student's records are read where the key index serves; else
  // the number is compared in place and only the matches are decoded.
  out::text(issueHeader);
  long long rows = 0;
  Status read = forEachRecordHolding<bookStuMap>(keyOf<&bookStuMap::enrollNo>(enrollNo), [&](const bookStuMap& issue) {
                  out::Row row;
                  issueRow(row, issue);
                  ++rows;
                }).doing("read", bookStuMap::fileName);
  if (read.ok() && rows == 0) out::text("No record found\n");  // after a read error, nothing is claimed
  return read;
}

Status showLoans(std::int32_t enrollNo) {
  long long rows;
  Status read = listOpenLoans(issueHeader, loansOf(enrollNo), everyLoan, issueRow, rows);
  if (read.ok() && rows == 0) out::text("No record found\n");
  return read;
}

Status showOverdue(const date& day) {
  out::text(overdueHeader);
  std::vector<bookStuMap> overdue;
  Status status = gatherOpenLoans(
      loansOf(std::nullopt), [&](const bookStuMap& loan) { return isBefore(loan.dor, day); }, overdue);
  if (status.ok())
    status = writeWithNames(overdue, [&](out::Row& row, const bookStuMap& loan) {
      row.text(" \t ");
      // Days are counted between real days only: a stored 45-13-2020 has none.
      if (std::optional<std::int64_t> late = daysBetween(loan.dor, day)) row.integer(static_cast<std::int32_t>(*late));
    });
  if (status.ok()) out::text(std::to_string(overdue.size()) + " overdue\n");
  return status;
}

// Whether any issue, open or returned, is due within the days a loan of
// `inWindow` is. Without one no return need be matched to its issue: the
// issues are read, and the returns only as far as to know they can be.
template <class InWindow> Status anyIssueDue(InWindow inWindow, bool& any) {
  any = false;
  Status issues = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& loan) { any = any || inWindow(loan); });
  if (!issues.ok() || any) return issues.in(bookStuMap::fileName);
  return forEachRecord<bookStuReturn>([](const char*) { return false; }, [](const bookStuReturn&) {})
      .in(bookStuReturn::fileName);
}

Status showDue(std::int32_t days) {
  out::text(dueHeader);
  const date first = today();
  // Past the last day of the calendar, every later loan is due in time.
  const date last = addDays(first, days).value_or(date{31, 12, 9999});
  auto inWindow = [&](const bookStuMap& loan) { return !isBefore(loan.dor, first) && !isBefore(last, loan.dor); };
  std::vector<bookStuMap> due;
  bool any = false;
  Status status = anyIssueDue(inWindow, any);
  if (status.ok() && any) status = gatherOpenLoans(loansOf(std::nullopt), inWindow, due);
  if (!status.ok()) return status;
  std::stable_sort(due.begin(), due.end(),
                   [](const bookStuMap& a, const bookStuMap& b) { return isBefore(a.dor, b.dor); });
  status = writeWithNames(due, [](out::Row&, const bookStuMap&) {});
  if (status.ok()) out::text(std::to_string(due.size()) + " due\n");
  return status;
}

// Under a loan of a history, each of its renewals, numbered with their
// count: "  renewal 1 of 2 on 04-01-2027: due 15-01-2027, then 29-01-2027".
void renewalLines(const Loan& loan, const std::vector<renewal>& renewals) {
  std::vector<const renewal*> its;
  for (const renewal& r : renewals)
    if (renews(r, loan)) its.push_back(&r);
  for (std::size_t i = 0; i < its.size(); ++i) {
    out::Row()
        .text("  renewal ")
        .integer(static_cast<std::int32_t>(i + 1))
        .text(" of ")
        .integer(static_cast<std::int32_t>(its.size()))
        .text(" on ")
        .day(its[i]->renewedOn)
        .text(": due ")
        .day(its[i]->dueBefore)
        .text(", then ")
        .day(its[i]->dueAfter)
        .character('\n');
  }
}

Status showHistory(std::int32_t enrollNo) {
  std::vector<renewal> renewals;
  if (Status read = forEachRenewalOf(enrollNo, [&](const renewal& r) { renewals.push_back(r); }); !read.ok())
    return read;
  out::text(historyHeader);
  bool shown = false;
  Status read = forEachLoanOf(enrollNo, [&](const Loan& loan) {
    {
      out::Row row;
      issueColumns(row, loan.issue);
      row.text(" \t ");
      if (loan.returned) {
        row.day(*loan.returned);
      } else {
        row.text("on loan");
      }
      row.character('\n');
    }
    renewalLines(loan, renewals);
    shown = true;
  });
  if (read.ok() && !shown) out::text("No record found\n");
  return read;
}

Status showBorrowers(std::string_view isbn) {
  out::text(borrowerHeader);
  // The book the code names has its loans under its ISBN as stored; a code
  // that names no book may still be on loan, as a book that was deleted.
  FoundBook book;
  Status named = findBookByCode(isbn, book);
  if (named.failed()) return named;
  std::optional<TextField> key = named.ok() ? book.record.isbn : TextField::from(isbn);
  if (!key) {  // longer than any ISBN a record can hold
    out::text("No record found\n");
    return {};
  }
  auto ofTheBook = [&](const std::function<void(const bookStuMap&)>& open) { return forEachOpenLoanOf(*key, open); };
  std::vector<bookStuMap> loans;
  if (Status gathered = gatherOpenLoans(ofTheBook, everyLoan, loans); !gathered.ok()) return gathered;
  StudentNames students;
  if (Status read = students.read(loans); !read.ok()) return read;
  WholeNames wholes;
  if (Status read = wholes.load(); !read.ok()) return read;
  auto studentName = [&](const bookStuMap& loan) {
    return wholes.ofStudent(loan.enrollNo, students.of(loan.enrollNo));
  };
  writeNamed(
      loans, [&](const bookStuMap& loan) { students.prefetch(loan.enrollNo); },
      [&](out::Row& row, const bookStuMap& loan) {
        issueColumns(row, loan);
        nameColumn(row, students.of(loan.enrollNo), studentName(loan));
        row.character('\n');
      },
      [&](const bookStuMap& loan) { return wholes.any() && !studentName(loan).empty(); });
  if (loans.empty()) out::text("No record found\n");
  return {};
}

}  // namespace lib
