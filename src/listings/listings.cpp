#include "listings/listings.h"

#include <optional>
#include <string>
#include <tuple>

#include "circulation/loans.h"
#include "console/output.h"
#include "console/process.h"
#include "records/file.h"

namespace lib {
namespace {

// Passwords are never shown: every row carries the same mask.
constexpr std::string_view passwordMask = "********";

const std::string studentHeader = "\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string bookHeader = "Name \t\t author \t ISBN \t Quantity \t Unit price\n" + std::string(55, '-') + "\n";
const std::string employeeHeader = "\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string issueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') + "\n";

// Writes the header, then a row for each record that `wanted` accepts, in
// file order. Records are taken a block at a time: listings are the hot
// path of the system, and a book issue ends with one.
// False when the file could not be read to its end (which is reported).
template <class R, class Wanted, class WriteRow>
bool list(const std::string& header, Wanted wanted, WriteRow writeRow) {
  out::text(header);
  Status status = forEachRecord<R>(wanted, [&](const R& record) {
    out::Row row;
    writeRow(row, record);
  });
  if (status.ok()) return true;
  reportFailure(status.message("read", R::fileName));
  return false;
}

// Lambdas rather than functions, so that each listing's loop has its row
// writer inlined.
constexpr auto studentRow = [](out::Row& row, const student& s) {
  row.text(s.name).character('\t').integer(s.age).character('\t').integer(s.semester).text(" \t ");
  row.integer(s.enrollNo).character('\t').text(s.username).character('\t').text(passwordMask).character('\n');
};

constexpr auto bookRow = [](out::Row& row, const book& b) {
  row.text(b.name).text(" \t ").text(b.author).text(" \t ").text(b.isbn).text(" \t ");
  row.integer(b.quantity).text(" \t ").fixed2(b.costPerUnit).character('\n');
};

constexpr auto employeeRow = [](out::Row& row, const employee& e) {
  row.text(e.name).text(" \t ").integer(e.empId).text(" \t ");
  row.integer(e.dob.day).character('-').integer(e.dob.month).character('-').integer(e.dob.year).character('\t');
  row.text(e.username).text(" \t  ").text(passwordMask).text(" \n");
};

// "%02d-%02d-%4d"
void issueDate(out::Row& row, const date& d) {
  row.padded(d.day, 2, '0').character('-').padded(d.month, 2, '0').character('-').padded(d.year, 4, ' ');
}

void issueRow(out::Row& row, const bookStuMap& issue) {
  row.text(issue.isbn).text(" \t ").integer(issue.enrollNo).text(" \t ");
  issueDate(row, issue.doi);
  row.text(" \t ");
  issueDate(row, issue.dor);
  row.character('\n');
}

// Writes the issue header, then a row for each open loan (of the student
// `enrollNo`, or of everyone) that `wanted` accepts. The number of rows, or
// nothing when a file could not be read (which is reported).
template <class Wanted> std::optional<long long> listOpenLoans(std::optional<std::int32_t> enrollNo, Wanted wanted) {
  out::text(issueHeader);
  long long rows = 0;
  bool read = forEachOpenLoan(enrollNo, [&](const bookStuMap& loan) {
    if (!wanted(loan)) return;
    out::Row row;
    issueRow(row, loan);
    ++rows;
  });
  if (!read) return std::nullopt;
  return rows;
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `lowered` (already folded), ASCII case aside.
bool holdsFolded(std::string_view text, std::string_view lowered) {
  if (lowered.size() > text.size()) return false;
  for (std::size_t at = 0; at + lowered.size() <= text.size(); ++at) {
    std::size_t same = 0;
    while (same < lowered.size() && folded(text[at + same]) == lowered[same]) ++same;
    if (same == lowered.size()) return true;
  }
  return false;
}

// The text of the field at `offset` of a record's bytes, read in place.
std::string_view textAt(const char* record, std::size_t offset) {
  return {record + offset, TextField::measure(record + offset)};
}

// Accepts the records one of whose text `fields` holds `text`, ASCII case
// aside. Every record holds the empty text; none holds one longer than a
// field can.
template <auto first, auto... more> auto containing(std::string_view text) {
  using R = typename MemberOf<first>::record;
  std::string lowered;
  for (char c : text) lowered += folded(c);
  bool fits = text.size() <= TextField::maxLength;
  return [lowered, fits](const char* bytes) {
    return fits && (holdsFolded(textAt(bytes, codec::offsetOf<R, first>()), lowered) ||
                    (holdsFolded(textAt(bytes, codec::offsetOf<R, more>()), lowered) || ...));
  };
}

}  // namespace

void showallstu() { list<student>(studentHeader, everyRecord, studentRow); }

void showallbooks() { list<book>(bookHeader, everyRecord, bookRow); }

void showallemp() { list<employee>(employeeHeader, everyRecord, employeeRow); }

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

void showIssuedBooks(std::int32_t enrollNo) {
  bool shown = false;
  // Most records are someone else's: the number is compared in place and
  // only the matches are decoded.
  bool read = list<bookStuMap>(issueHeader, holding(keyOf<&bookStuMap::enrollNo>(enrollNo)),
                               [&](out::Row& row, const bookStuMap& issue) {
                                 issueRow(row, issue);
                                 shown = true;
                               });
  if (read && !shown) out::text("No record found\n");  // after a read error, nothing is claimed
}

void showLoans(std::int32_t enrollNo) {
  if (listOpenLoans(enrollNo, [](const bookStuMap&) { return true; }) == 0) out::text("No record found\n");
}

void showOverdue(const date& today) {
  std::optional<long long> overdue = listOpenLoans(std::nullopt, [&](const bookStuMap& loan) {
    return std::tie(loan.dor.year, loan.dor.month, loan.dor.day) < std::tie(today.year, today.month, today.day);
  });
  if (overdue) out::text(std::to_string(*overdue) + " overdue\n");
}

void searchBooks(std::string_view text) {
  list<book>(bookHeader, containing<&book::name, &book::author, &book::isbn>(text), bookRow);
}

void searchStudents(std::string_view text) {
  list<student>(studentHeader, containing<&student::name, &student::username>(text), studentRow);
}

}  // namespace lib
