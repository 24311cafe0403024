#include "listings/listings.h"

#include <string>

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
template <class R, class Wanted, class WriteRow>
void list(const std::string& header, Wanted wanted, WriteRow writeRow) {
  Scanner<R> file;
  out::text(header);
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size) {
      if (!wanted(bytes)) continue;
      out::Row row;
      writeRow(row, decode<R>(bytes));
    }
  }
  if (!file.status().ok()) reportFailure(file.status().message("read", R::fileName));
}

constexpr auto every = [](const char*) { return true; };

// "%02d-%02d-%4d"
void issueDate(out::Row& row, const date& d) {
  row.padded(d.day, 2, '0').character('-').padded(d.month, 2, '0').character('-').padded(d.year, 4, ' ');
}

}  // namespace

void showallstu() {
  list<student>(studentHeader, every, [](out::Row& row, const student& s) {
    row.text(s.name).character('\t').integer(s.age).character('\t').integer(s.semester).text(" \t ");
    row.integer(s.enrollNo).character('\t').text(s.username).character('\t').text(passwordMask).character('\n');
  });
}

void showallbooks() {
  list<book>(bookHeader, every, [](out::Row& row, const book& b) {
    row.text(b.name).text(" \t ").text(b.author).text(" \t ").text(b.isbn).text(" \t ");
    row.integer(b.quantity).text(" \t ").fixed2(b.costPerUnit).character('\n');
  });
}

void showallemp() {
  list<employee>(employeeHeader, every, [](out::Row& row, const employee& e) {
    row.text(e.name).text(" \t ").integer(e.empId).text(" \t ");
    row.integer(e.dob.day).character('-').integer(e.dob.month).character('-').integer(e.dob.year).character('\t');
    row.text(e.username).text(" \t  ").text(passwordMask).text(" \n");
  });
}

void showIssuedBooks(std::int32_t enrollNo) {
  bool shown = false;
  // Most records are someone else's: compare the number in place and decode
  // only the matches.
  auto forThisStudent = [&](const char* bytes) {
    std::int32_t number;
    codec::get(bytes + codec::offsetOf<bookStuMap, &bookStuMap::enrollNo>(), number);
    return number == enrollNo;
  };
  list<bookStuMap>(issueHeader, forThisStudent, [&](out::Row& row, const bookStuMap& issue) {
    row.text(issue.isbn).text(" \t ").integer(issue.enrollNo).text(" \t ");
    issueDate(row, issue.doi);
    row.text(" \t ");
    issueDate(row, issue.dor);
    row.character('\n');
    shown = true;
  });
  if (!shown) out::text("No record found\n");
}

}  // namespace lib
