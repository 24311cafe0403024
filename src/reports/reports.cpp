#include "reports/reports.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fields/dates.h"
#include "files/scanner.h"
#include "loans/loans.h"
#include "reports/chart.h"
#include "reports/sheet.h"

namespace lib::reports {
namespace {

// Every record of the file, in file order.
template <class R> Status readAll(std::vector<R>& into) {
  try {
    into.reserve(recordCountHint<R>(std::size_t{1} << 24));
    return forEachRecord<R>(everyRecord, [&](const R& record) { into.push_back(record); });
  } catch (const std::bad_alloc&) {  // the vector's room
    return Status(Status::Code::outOfMemory).doing("read", R::fileName);
  }
}

// Each day of `from` to `to`, both included; every day when a side is open.
bool within(const date& d, const std::optional<date>& from, const std::optional<date>& to) {
  return (!from || !isBefore(d, *from)) && (!to || !isBefore(*to, d));
}

// The books by ISBN, as the lookups by key take it: the first record with
// an ISBN is the book.
class Catalogue {
 public:
  Status read() {
    Status status = readAll(books_);
    if (!status.ok()) return status;
    byIsbn_.reserve(books_.size());
    for (std::size_t at = 0; at < books_.size(); ++at) byIsbn_.emplace(std::string(books_[at].isbn.view()), at);
    return {};
  }
  const std::vector<book>& books() const { return books_; }
  // The index of the book with that ISBN; books().size() when none has it.
  std::size_t indexOf(const TextField& isbn) const {
    auto found = byIsbn_.find(std::string(isbn.view()));
    return found == byIsbn_.end() ? books_.size() : found->second;
  }

 private:
  std::vector<book> books_;
  std::unordered_map<std::string, std::size_t> byIsbn_;
};

// The students by enrolment number, the first record with a number being
// the student.
class Roll {
 public:
  Status read() {
    Status status = readAll(students_);
    if (!status.ok()) return status;
    byNumber_.reserve(students_.size());
    for (std::size_t at = 0; at < students_.size(); ++at) byNumber_.emplace(students_[at].enrollNo, at);
    return {};
  }
  const std::vector<student>& students() const { return students_; }
  const student* of(std::int32_t enrollNo) const {
    auto found = byNumber_.find(enrollNo);
    return found == byNumber_.end() ? nullptr : &students_[found->second];
  }

 private:
  std::vector<student> students_;
  std::unordered_map<std::int32_t, std::size_t> byNumber_;
};

constexpr std::string_view noSuchBook = "(no such book)";
constexpr std::string_view nobody = "(no such student)";

std::string periodWords(const std::optional<date>& from, const std::optional<date>& to) {
  auto day = [](const date& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", d.day, d.month, d.year);
    return std::string(text);
  };
  if (!from && !to) return "every loan";
  if (!to) return "from " + day(*from);
  return "from " + day(*from) + " to " + day(*to);
}

}  // namespace

Status mostBorrowed(const std::optional<date>& from, const std::optional<date>& to, const Form& form) {
  Catalogue catalogue;
  if (Status status = catalogue.read(); !status.ok()) return status;
  // Loans of books the catalogue has, by the book's index; those of ISBNs
  // it lacks, by the ISBN.
  std::vector<std::uint32_t> loans(catalogue.books().size(), 0);
  std::unordered_map<std::string, std::uint32_t> unknown;
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
    if (!within(issue.doi, from, to)) return;
    std::size_t at = catalogue.indexOf(issue.isbn);
    if (at < loans.size()) {
      ++loans[at];
    } else {
      ++unknown[std::string(issue.isbn.view())];
    }
  });
  if (!status.ok()) return status;
  struct Ranked {
    std::uint32_t loans;
    std::string_view isbn, title, author;
  };
  std::vector<Ranked> ranked;
  for (std::size_t at = 0; at < loans.size(); ++at) {
    const book& b = catalogue.books()[at];
    if (loans[at] != 0) ranked.push_back({loans[at], b.isbn.view(), b.name.view(), b.author.view()});
  }
  for (const auto& [isbn, count] : unknown) ranked.push_back({count, isbn, noSuchBook, {}});
  auto order = [](const Ranked& a, const Ranked& b) {
    if (a.loans != b.loans) return a.loans > b.loans;
    if (a.title != b.title) return a.title < b.title;
    return a.isbn < b.isbn;
  };
  const std::size_t shown = form.all ? ranked.size() : std::min<std::size_t>(ranked.size(), 20);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(), order);
  Sheet sheet(form.csv, "Most borrowed, " + periodWords(from, to), {"Rank", "Loans", "ISBN", "Title", "Author"});
  for (std::size_t at = 0; at < shown; ++at)
    sheet.line()
        .integer(static_cast<std::int64_t>(at + 1))
        .integer(ranked[at].loans)
        .text(ranked[at].isbn)
        .text(ranked[at].title)
        .text(ranked[at].author);
  if (ranked.empty()) sheet.note("No loan " + periodWords(from, to));
  return {};
}

Status loansPerMonth(std::int32_t year, const Form& form) {
  std::array<std::uint64_t, 12> loans{}, returns{};
  auto count = [year](std::array<std::uint64_t, 12>& into, const date& d) {
    if (d.year == year && d.month >= 1 && d.month <= 12) ++into[static_cast<std::size_t>(d.month - 1)];
  };
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) { count(loans, issue.doi); });
  if (status.ok())
    status = forEachRecord<bookStuReturn>(everyRecord, [&](const bookStuReturn& back) { count(returns, back.dor); });
  if (!status.ok()) return status;
  MonthChart chart{year, loans, returns};
  if (!form.svg.empty())
    if (Status written = writeSvg(chart, form.svg); !written.ok()) return written;
  Sheet sheet(form.csv, "Loans and returns in " + std::to_string(year), {"Month", "Loans", "Returns"});
  std::uint64_t allLoans = 0, allReturns = 0;
  for (std::size_t month = 0; month < 12; ++month) {
    sheet.line()
        .text(monthNames[month])
        .integer(static_cast<std::int64_t>(loans[month]))
        .integer(static_cast<std::int64_t>(returns[month]));
    allLoans += loans[month];
    allReturns += returns[month];
  }
  if (form.csv) return {};
  sheet.line().text("All").integer(static_cast<std::int64_t>(allLoans)).integer(static_cast<std::int64_t>(allReturns));
  out::text("\n");
  drawBars(chart, form.width);
  return {};
}

Status inactiveStudents(const date& since, const Form& form) {
  Roll roll;
  if (Status status = roll.read(); !status.ok()) return status;
  std::vector<bool> active(roll.students().size(), false);
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
    if (isBefore(issue.doi, since)) return;
    if (const student* s = roll.of(issue.enrollNo)) active[static_cast<std::size_t>(s - roll.students().data())] = true;
  });
  if (!status.ok()) return status;
  char day[32];
  std::snprintf(day, sizeof day, "%02d-%02d-%04d", since.day, since.month, since.year);
  Sheet sheet(form.csv, std::string("Students with no loan since ") + day, {"Enroll", "Name", "Semester"});
  std::size_t shown = 0;
  for (std::size_t at = 0; at < roll.students().size(); ++at) {
    const student& s = roll.students()[at];
    // A second record of a number is no student of its own.
    if (active[at] || roll.of(s.enrollNo) != &s) continue;
    sheet.line().integer(s.enrollNo).text(s.name).integer(s.semester);
    ++shown;
  }
  sheet.note(out::count(shown, "student", "students"));
  return {};
}

Status neverLent(const Form& form) {
  Catalogue catalogue;
  if (Status status = catalogue.read(); !status.ok()) return status;
  std::vector<bool> lent(catalogue.books().size(), false);
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
    std::size_t at = catalogue.indexOf(issue.isbn);
    if (at < lent.size()) lent[at] = true;
  });
  if (!status.ok()) return status;
  Sheet sheet(form.csv, "Books never lent", {"ISBN", "Name", "Author", "Quantity"});
  std::size_t shown = 0;
  for (std::size_t at = 0; at < lent.size(); ++at) {
    const book& b = catalogue.books()[at];
    if (lent[at] || catalogue.indexOf(b.isbn) != at) continue;
    sheet.line().text(b.isbn).text(b.name).text(b.author).integer(b.quantity);
    ++shown;
  }
  sheet.note(out::count(shown, "book", "books"));
  return {};
}

Status overdueBySemester(const date& day, const Form& form) {
  std::vector<bookStuMap> overdue;
  try {
    Status status = forEachOpenLoan(std::nullopt, [&](const bookStuMap& loan) {
      if (isBefore(loan.dor, day)) overdue.push_back(loan);
    });
    if (!status.ok()) return status;
  } catch (const std::bad_alloc&) {
    return Status(Status::Code::outOfMemory).doing("gather", "the overdue loans");
  }
  Roll roll;
  Catalogue catalogue;
  if (Status status = roll.read(); !status.ok()) return status;
  if (Status status = catalogue.read(); !status.ok()) return status;
  struct Late {
    std::int32_t semester;
    const student* who;
    const bookStuMap* loan;
  };
  std::vector<Late> late;
  late.reserve(overdue.size());
  for (const bookStuMap& loan : overdue) {
    const student* who = roll.of(loan.enrollNo);
    late.push_back({who ? who->semester : 0, who, &loan});
  }
  // By semester, then name, then the due date; a loan of nobody's number
  // comes first, under semester 0.
  std::stable_sort(late.begin(), late.end(), [](const Late& a, const Late& b) {
    if (a.semester != b.semester) return a.semester < b.semester;
    std::string_view an = a.who ? a.who->name.view() : nobody, bn = b.who ? b.who->name.view() : nobody;
    if (an != bn) return an < bn;
    return isBefore(a.loan->dor, b.loan->dor);
  });
  if (!form.csv) {
    char words[64];
    std::snprintf(words, sizeof words, "Overdue on %02d-%02d-%04d by semester", day.day, day.month, day.year);
    Sheet counts(false, words, {"Semester", "Overdue"});
    for (std::size_t at = 0; at < late.size();) {
      std::size_t end = at;
      while (end < late.size() && late[end].semester == late[at].semester) ++end;
      counts.line().integer(late[at].semester).integer(static_cast<std::int64_t>(end - at));
      at = end;
    }
    counts.note(out::count(late.size(), "overdue loan", "overdue loans") + "\n");
  }
  Sheet sheet(form.csv, "The overdue loans", {"Semester", "Enroll", "Student", "ISBN", "Book", "Due", "Days late"});
  for (const Late& l : late) {
    std::size_t at = catalogue.indexOf(l.loan->isbn);
    std::string_view title = at < catalogue.books().size() ? catalogue.books()[at].name.view() : noSuchBook;
    Sheet::Line line = sheet.line();
    line.integer(l.semester).integer(l.loan->enrollNo).text(l.who ? l.who->name.view() : nobody).text(l.loan->isbn);
    line.text(title).day(l.loan->dor).integer(daysBetween(l.loan->dor, day).value_or(0));
  }
  return {};
}

Status summary(const date& day, const Form& form) {
  std::uint64_t students = 0, employees = 0, titles = 0, shelf = 0, loansThisMonth = 0, loansThisYear = 0;
  std::uint64_t onLoan = 0, overdue = 0;
  Status status = forEachRecord<student>(everyRecord, [&](const student&) { ++students; });
  if (status.ok()) status = forEachRecord<employee>(everyRecord, [&](const employee&) { ++employees; });
  if (status.ok())
    status = forEachRecord<book>(everyRecord, [&](const book& b) {
      ++titles;
      if (b.quantity > 0) shelf += static_cast<std::uint64_t>(b.quantity);
    });
  if (status.ok())
    status = forEachLoan([&](const bookStuMap& issue, bool open) {
      if (open) {
        ++onLoan;
        if (isBefore(issue.dor, day)) ++overdue;
      }
      if (issue.doi.year != day.year || isBefore(day, issue.doi)) return;
      ++loansThisYear;
      if (issue.doi.month == day.month) ++loansThisMonth;
    });
  if (!status.ok()) return status;
  char title[48];
  std::snprintf(title, sizeof title, "The library on %02d-%02d-%04d", day.day, day.month, day.year);
  Sheet sheet(form.csv, title, {"What", "How many"});
  auto figure = [&](std::string_view what, std::uint64_t value) {
    sheet.line().text(what).integer(static_cast<std::int64_t>(value));
  };
  figure("Students", students);
  figure("Employees", employees);
  figure("Titles", titles);
  figure("Copies", shelf + onLoan);
  figure("On the shelf", shelf);
  figure("On loan", onLoan);
  figure("Overdue", overdue);
  figure("Loans this month", loansThisMonth);
  figure("Loans this year", loansThisYear);
  return {};
}

}  // namespace lib::reports
