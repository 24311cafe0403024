#include "reports/reports.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fields/dates.h"
#include "files/scanner.h"
#include "holds/queue.h"
#include "listings/key_index.h"
#include "loans/loans.h"
#include "reports/chart.h"
#include "reports/sheet.h"
#include "reports/tables.h"
#include "texts/texts.h"

namespace lib::reports {
namespace {

// Each day of `from` to `to`, both included; every day when a side is open.
bool within(const date& d, const std::optional<date>& from, const std::optional<date>& to) {
  return (!from || !isBefore(d, *from)) && (!to || !isBefore(*to, d));
}

constexpr std::string_view noSuchBook = "(no such book)";
constexpr std::string_view nobody = "(no such student)";
// An ISBN the catalogue lacks has no author: an empty text that points
// somewhere, as a copy of its bytes wants.
constexpr std::string_view noAuthor = "";

std::string periodWords(const std::optional<date>& from, const std::optional<date>& to) {
  if (!from && !to) return "every loan";
  if (!to) return "from " + dayText(*from);
  return "from " + dayText(*from) + " to " + dayText(*to);
}

// What mostBorrowed counts of an ISBN, and whether a book of the catalogue
// took those counts (the first record with the ISBN does).
struct Counts {
  std::uint32_t loans = 0;
  std::uint32_t renewals : 31 = 0;
  std::uint32_t named : 1 = 0;
};

// A title in the ranking, with a copy of its book: only the shown ones are
// kept, unless every title is.
struct Ranked {
  Counts counts;
  book b;  // for an ISBN the catalogue lacks, that ISBN alone
  bool known;
  std::string_view title() const { return known ? b.name.view() : noSuchBook; }
};

// Most loans first, then most renewals, then by title and ISBN: no two
// titles tie, an ISBN being ranked once.
bool ranksBefore(const Ranked& a, const Ranked& b) {
  if (a.counts.loans != b.counts.loans) return a.counts.loans > b.counts.loans;
  if (a.counts.renewals != b.counts.renewals) return a.counts.renewals > b.counts.renewals;
  if (int titles = a.title().compare(b.title()); titles != 0) return titles < 0;
  return a.b.isbn.view() < b.b.isbn.view();
}

// What neverLent keeps of an ISBN it has met, a loan's or a book's shown
// already: nothing but that it is there.
struct Seen {};
IsbnOf isbnOfBook(const book& b) { return IsbnOf(b.isbn); }

// The first `most` titles offered, in their order: a heap whose top is the
// last of those kept, so that most offers cost one comparison.
class Ranking {
 public:
  explicit Ranking(std::size_t most) : most_(most) {}
  void offer(const Ranked& r) {
    if (kept_.size() < most_) {
      kept_.push_back(r);
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    } else if (!kept_.empty() && ranksBefore(r, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), ranksBefore);
      kept_.back() = r;
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    }
  }
  // The titles kept, first first; once.
  std::vector<Ranked>& ranked() {
    std::sort_heap(kept_.begin(), kept_.end(), ranksBefore);
    return kept_;
  }

 private:
  std::size_t most_;
  std::vector<Ranked> kept_;
};

}  // namespace

Status mostBorrowed(const std::optional<date>& from, const std::optional<date>& to, const Form& form) {
  // The loans and renewals of the period counted by ISBN; then each book
  // of the catalogue in file order offered to the ranking with its ISBN's
  // counts; then the ISBNs no book took. Only the ranked books are kept.
  IsbnTable<Counts> counted;
  const auto outOfMemory = [] { return Status(Status::Code::outOfMemory).doing("count", "the loans"); };
  if (!counted.reserve(recordCountHint<book>(std::size_t{1} << 24))) return outOfMemory();
  auto countIn = [&](const IsbnOf& isbn, std::uint64_t hash) -> Counts* {
    if (Counts* counts = counted.of(isbn, hash)) return counts;
    return counted.add(isbn, hash, Counts{});
  };
  Status status = forEachRecordAhead<bookStuMap>(
      counted, [&](const bookStuMap& issue) { return within(issue.doi, from, to); },
      [](const bookStuMap& issue) { return IsbnOf(issue.isbn); },
      [&](const bookStuMap&, const IsbnOf& isbn, std::uint64_t hash) {
        if (Counts* counts = countIn(isbn, hash)) ++counts->loans;
      });
  if (!status.ok()) return status;
  status = forEachRecordAhead<renewal>(
      counted, [&](const renewal& r) { return within(r.renewedOn, from, to); },
      [](const renewal& r) { return IsbnOf(r.isbn); },
      [&](const renewal&, const IsbnOf& isbn, std::uint64_t hash) {
        if (Counts* counts = countIn(isbn, hash)) ++counts->renewals;
      });
  if (!status.ok()) return status;
  if (counted.outOfMemory()) return outOfMemory();
  texts::WholeTexts texts;
  if (status = texts.load(); !status.ok()) return status;
  Ranking ranking(form.all ? SIZE_MAX : 20);
  bool any = false;
  status = forEachRecordAhead<book>(counted, everyOne, isbnOfBook,
                                    [&](const book& b, const IsbnOf& isbn, std::uint64_t hash) {
                                      Counts* counts = counted.of(isbn, hash);
                                      if (!counts || counts->named) return;
                                      counts->named = 1;
                                      any = true;
                                      ranking.offer({*counts, b, true});
                                    });
  if (!status.ok()) return status;
  counted.forEach([&](const IsbnKey& isbn, const Counts& counts) {
    if (counts.named) return;
    Ranked unknown{counts, book{}, false};
    std::memcpy(unknown.b.isbn.bytes.data(), isbn.bytes.data(), isbn.bytes.size());
    any = true;
    ranking.offer(unknown);
  });
  Sheet sheet(form.csv, "Most borrowed, " + periodWords(from, to),
              {"Rank", "Loans", "Renewals", "ISBN", "Title", "Author"});
  std::size_t rank = 0;
  for (const Ranked& r : ranking.ranked()) {
    sheet.line()
        .integer(static_cast<std::int64_t>(++rank))
        .integer(r.counts.loans)
        .integer(r.counts.renewals)
        .text(r.b.isbn)
        .text(r.known ? texts.of<&book::name>(r.b) : r.title())
        .text(r.known ? texts.of<&book::author>(r.b) : noAuthor);
  }
  if (!any) sheet.note("No loan " + periodWords(from, to));
  return {};
}

Status loansPerMonth(std::int32_t year, const Form& form) {
  std::array<std::uint64_t, 12> loans{}, returns{};
  auto count = [year](std::array<std::uint64_t, 12>& into, const date& d) {
    if (d.year == year && d.month >= 1 && d.month <= 12) ++into[static_cast<std::size_t>(d.month - 1)];
  };
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
                    count(loans, issue.doi);
                  }).in(bookStuMap::fileName);
  if (status.ok())
    status = forEachRecord<bookStuReturn>(everyRecord, [&](const bookStuReturn& back) {
               count(returns, back.dor);
             }).in(bookStuReturn::fileName);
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
  // The numbers that borrowed since the day; then each student in file
  // order, shown when its number is not met yet (a second record with a
  // number is no record of its own). No student is kept.
  NumberSet met;
  const auto outOfMemory = [] { return Status(Status::Code::outOfMemory).doing("read", student::fileName); };
  if (!met.reserve()) return outOfMemory();
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
                    if (!isBefore(issue.doi, since)) met.add(issue.enrollNo);
                  }).in(bookStuMap::fileName);
  if (!status.ok()) return status;
  if (met.outOfMemory()) return outOfMemory();
  // A student file that cannot be opened is said before any line is written.
  RawScanner students(student::fileName, student::size);
  if (!students.status().ok()) return students.status().in(student::fileName);
  Sheet sheet(form.csv, "Students with no loan since " + dayText(since), {"Enroll", "Name", "Semester"});
  std::size_t shown = 0;
  status = forEachRecord<student>(students, everyRecord, [&](const student& s) {
             if (!met.add(s.enrollNo)) return;
             sheet.line().integer(s.enrollNo).text(s.name).integer(s.semester);
             ++shown;
           }).in(student::fileName);
  if (!status.ok()) return status;
  if (met.outOfMemory()) return outOfMemory();
  sheet.note(out::count(shown, "student", "students"));
  return {};
}

Status neverLent(const Form& form) {
  // The ISBNs lent; then each book in file order, shown when its ISBN is not
  // met yet. No book is kept.
  IsbnTable<Seen> met;
  const auto outOfMemory = [] { return Status(Status::Code::outOfMemory).doing("read", book::fileName); };
  if (!met.reserve(recordCountHint<book>(std::size_t{1} << 24))) return outOfMemory();
  Status status = forEachRecordAhead<bookStuMap>(
      met, everyOne, [](const bookStuMap& issue) { return IsbnOf(issue.isbn); },
      [&](const bookStuMap&, const IsbnOf& isbn, std::uint64_t hash) { met.add(isbn, hash, Seen{}); });
  if (!status.ok()) return status;
  if (met.outOfMemory()) return outOfMemory();
  // A book file that cannot be opened is said before any line is written.
  RawScanner books(book::fileName, book::size);
  if (!books.status().ok()) return books.status().in(book::fileName);
  Sheet sheet(form.csv, "Books never lent", {"ISBN", "Name", "Author", "Quantity"});
  std::size_t shown = 0;
  status = forEachRecordAhead<book>(books, met, everyOne, isbnOfBook,
                                    [&](const book& b, const IsbnOf& isbn, std::uint64_t hash) {
                                      if (met.of(isbn, hash)) return;
                                      met.add(isbn, hash, Seen{});
                                      sheet.line().text(b.isbn).text(b.name).text(b.author).integer(b.quantity);
                                      ++shown;
                                    });
  if (!status.ok()) return status;
  if (met.outOfMemory()) return outOfMemory();
  sheet.note(out::count(shown, "book", "books"));
  return {};
}

Status overdueBySemester(const date& day, const Form& form) {
  std::vector<bookStuMap> overdue;
  try {
    // Room for every issue, as the listings gather their loans: pages not
    // written take no memory, and the loans are never copied to grow.
    overdue.reserve(recordCountHint<bookStuMap>(std::size_t{1} << 22));
    Status status = forEachOpenLoan(std::nullopt, [&](const bookStuMap& loan) {
      if (isBefore(loan.dor, day)) overdue.push_back(loan);
    });
    if (!status.ok()) return status;
  } catch (const std::bad_alloc&) {
    return Status(Status::Code::outOfMemory).doing("gather", "the overdue loans");
  }
  Roll roll;
  Catalogue catalogue;
  if (Status status = readBoth(roll, catalogue); !status.ok()) return status;
  texts::WholeTexts texts;
  if (Status status = texts.load(); !status.ok()) return status;
  struct Late {
    std::int32_t semester;
    const student* who;
    const book* title;
    const bookStuMap* loan;
  };
  std::vector<Late> late(overdue.size());
  {
    std::size_t next = 0;
    auto whose = roll.lookups(
        [&](const std::int32_t&, Roll::Entry* who) { late[next++].who = who ? &roll.records()[who->at] : nullptr; });
    for (const bookStuMap& loan : overdue) whose.look(loan.enrollNo);
    whose.finish();
    next = 0;
    auto which = catalogue.lookups([&](const IsbnKey&, Catalogue::Entry* title) {
      late[next++].title = title ? &catalogue.books()[title->at] : nullptr;
    });
    for (const bookStuMap& loan : overdue) which.look(IsbnKey(loan.isbn));
    which.finish();
  }
  // By semester, then name, then the due date, then file order; a loan of
  // nobody's number under semester 0. Small keys are sorted, with the
  // names and due dates in them: a comparison reads no record.
  struct Order {
    std::int32_t semester;
    std::uint32_t at;
    NameKey name;
    DayKey due;
    auto operator<=>(const Order& other) const {
      return std::tie(semester, name, due, at) <=> std::tie(other.semester, other.name, other.due, other.at);
    }
  };
  std::vector<Order> order;
  order.reserve(late.size());
  for (std::size_t at = 0; at < late.size(); ++at) {
    // The students' records in the loans' order are jumps in memory: each
    // asked for some loans ahead of its read.
    if (at + 8 < late.size()) __builtin_prefetch(late[at + 8].who);
    Late& l = late[at];
    l.loan = &overdue[at];
    l.semester = l.who ? l.who->semester : 0;
    order.push_back({l.semester, static_cast<std::uint32_t>(at), NameKey(l.who ? l.who->name.view() : nobody),
                     DayKey(l.loan->dor)});
  }
  std::sort(order.begin(), order.end());
  if (!form.csv) {
    Sheet counts(false, "Overdue on " + dayText(day) + " by semester", {"Semester", "Overdue"});
    for (std::size_t at = 0; at < order.size();) {
      std::size_t end = at;
      while (end < order.size() && order[end].semester == order[at].semester) ++end;
      counts.line().integer(order[at].semester).integer(static_cast<std::int64_t>(end - at));
      at = end;
    }
    counts.note(out::count(late.size(), "overdue loan", "overdue loans") + "\n");
  }
  Sheet sheet(form.csv, "The overdue loans", {"Semester", "Enroll", "Student", "ISBN", "Book", "Due", "Days late"});
  for (std::size_t i = 0; i < order.size(); ++i) {
    // In sorted order every row is a jump in memory: each row's loan, then
    // its student's and book's records, asked for some rows ahead.
    if (i + 16 < order.size()) __builtin_prefetch(&late[order[i + 16].at]);
    if (i + 8 < order.size()) {
      const Late& ahead = late[order[i + 8].at];
      __builtin_prefetch(ahead.who);
      __builtin_prefetch(ahead.title);
      __builtin_prefetch(ahead.loan);
    }
    const Late& l = late[order[i].at];
    std::string_view title = l.title ? texts.of<&book::name>(*l.title) : noSuchBook;
    Sheet::Line line = sheet.line();
    line.integer(l.semester).integer(l.loan->enrollNo).text(l.who ? l.who->name.view() : nobody).text(l.loan->isbn);
    line.text(title).day(l.loan->dor).integer(daysBetween(l.loan->dor, day).value_or(0));
  }
  return {};
}

Status summary(const date& day, const Form& form) {
  std::uint64_t students = 0, employees = 0, titles = 0, shelf = 0, loansThisMonth = 0, loansThisYear = 0;
  std::uint64_t onLoan = 0, overdue = 0;
  Status status = forEachRecord<student>(everyRecord, [&](const student&) { ++students; }).in(student::fileName);
  if (status.ok())
    status = forEachRecord<employee>(everyRecord, [&](const employee&) { ++employees; }).in(employee::fileName);
  if (status.ok())
    status = forEachRecord<book>(everyRecord, [&](const book& b) {
               ++titles;
               if (b.quantity > 0) shelf += static_cast<std::uint64_t>(b.quantity);
             }).in(book::fileName);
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
  std::vector<ActiveHold> holds;
  if (status = activeHolds(day, holds); !status.ok()) return status;
  const auto caught = static_cast<std::uint64_t>(
      std::count_if(holds.begin(), holds.end(), [](const ActiveHold& h) { return h.keptUntil.has_value(); }));
  Sheet sheet(form.csv, "The library on " + dayText(day), {"What", "How many"});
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
  figure("Holds waiting", holds.size() - caught);
  figure("Holds caught", caught);
  figure("Loans this month", loansThisMonth);
  figure("Loans this year", loansThisYear);
  return {};
}

}  // namespace lib::reports
