#include "listings/listings.h"

#include <string>

#include "console/output.h"
#include "records/file.h"

namespace lib {
namespace {

// Passwords are never shown: every row carries the same mask.
constexpr std::string_view passwordMask = "********";

const std::string studentHeader = "\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string bookHeader = "Name \t\t author \t ISBN \t Quantity \t Unit price\n" + std::string(55, '-') + "\n";
const std::string employeeHeader = "\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string issueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') + "\n";

// Writes the header, then one row per record in file order.
template <class R, class WriteRow> void list(const std::string& header, WriteRow writeRow) {
  Scanner<R> file;
  out::text(header);
  while (const char* bytes = file.nextRaw()) writeRow(decode<R>(bytes));
}

// "%02d-%02d-%4d"
void issueDate(const date& d) {
  out::padded(d.day, 2, '0');
  out::character('-');
  out::padded(d.month, 2, '0');
  out::character('-');
  out::padded(d.year, 4, ' ');
}

}  // namespace

void showallstu() {
  list<student>(studentHeader, [](const student& s) {
    out::text(s.name);
    out::character('\t');
    out::integer(s.age);
    out::character('\t');
    out::integer(s.semester);
    out::text(" \t ");
    out::integer(s.enrollNo);
    out::character('\t');
    out::text(s.username);
    out::character('\t');
    out::text(passwordMask);
    out::character('\n');
  });
}

void showallbooks() {
  list<book>(bookHeader, [](const book& b) {
    out::text(b.name);
    out::text(" \t ");
    out::text(b.author);
    out::text(" \t ");
    out::text(b.isbn);
    out::text(" \t ");
    out::integer(b.quantity);
    out::text(" \t ");
    out::fixed2(b.costPerUnit);
    out::character('\n');
  });
}

void showallemp() {
  list<employee>(employeeHeader, [](const employee& e) {
    out::text(e.name);
    out::text(" \t ");
    out::integer(e.empId);
    out::text(" \t ");
    out::integer(e.dob.day);
    out::character('-');
    out::integer(e.dob.month);
    out::character('-');
    out::integer(e.dob.year);
    out::character('\t');
    out::text(e.username);
    out::text(" \t  ");
    out::text(passwordMask);
    out::text(" \n");
  });
}

void showIssuedBooks(std::int32_t enrollNo) {
  bool shown = false;
  list<bookStuMap>(issueHeader, [&](const bookStuMap& issue) {
    if (issue.enrollNo != enrollNo) return;
    out::text(issue.isbn);
    out::text(" \t ");
    out::integer(issue.enrollNo);
    out::text(" \t ");
    issueDate(issue.doi);
    out::text(" \t ");
    issueDate(issue.dor);
    out::character('\n');
    shown = true;
  });
  if (!shown) out::text("No record found\n");
}

}  // namespace lib
