#include "reports/reports.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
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

std::string periodWords(const std::optional<date>& from, const std::optional<date>& to) {
  if (!from && !to) return "every loan";
  if (!to) return "from " + dayText(*from);
  return "from " + dayText(*from) + " to " + dayText(*to);
}

}  // namespace

Status mostBorrowed(const std::optional<date>& from, const std::optional<date>& to, const Form& form) {
  Catalogue catalogue;
  if (Status status = catalogue.read(); !status.ok()) return status;
  texts::WholeTexts texts;
  if (Status status = texts.load(); !status.ok()) return status;
  // Loans of books the catalogue has, in the slot of the book's key; their
  // renewals by the book's index; both of ISBNs it lacks, by the ISBN.
  struct Counts {
    std::uint32_t loans = 0, renewals = 0;
  };
  std::unordered_map<std::string, Counts> unknown;
  auto unknownOf = [&](const IsbnKey& isbn) -> Counts& {
    return unknown[std::string(isbn.bytes.data(), ::strnlen(isbn.bytes.data(), isbn.bytes.size()))];
  };
  auto counted = catalogue.lookups([&](const IsbnKey& isbn, Catalogue::Entry* book) {
    if (book) {
      ++book->tally;
    } else {
      ++unknownOf(isbn).loans;
    }
  });
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
    if (within(issue.doi, from, to)) counted.look(IsbnKey(issue.isbn));
  });
  counted.finish();
  if (!status.ok()) return status;
  std::vector<std::uint32_t> renewed;
  auto renewals = catalogue.lookups([&](const IsbnKey& isbn, Catalogue::Entry* book) {
    if (book) {
      if (renewed.empty()) renewed.resize(catalogue.books().size());
      ++renewed[book->at];
    } else {
      ++unknownOf(isbn).renewals;
    }
  });
  status = forEachRecord<renewal>(everyRecord, [&](const renewal& r) {
    if (within(r.renewedOn, from, to)) renewals.look(IsbnKey(r.isbn));
  });
  renewals.finish();
  if (!status.ok()) return status;
  struct Ranked {
    Counts counts;
    std::string_view isbn, title;
    const book* b;  // null for an ISBN the catalogue lacks
  };
  std::vector<Ranked> ranked;
  catalogue.forEachEntry([&](const Catalogue::Entry& entry) {
    const book& b = catalogue.books()[entry.at];
    const Counts counts{entry.tally, renewed.empty() ? 0 : renewed[entry.at]};
    if (counts.loans != 0 || counts.renewals != 0) ranked.push_back({counts, b.isbn.view(), b.name.view(), &b});
  });
  for (const auto& [isbn, counts] : unknown) ranked.push_back({counts, isbn, noSuchBook, nullptr});
  auto order = [](const Ranked& a, const Ranked& b) {
    if (a.counts.loans != b.counts.loans) return a.counts.loans > b.counts.loans;
    if (a.counts.renewals != b.counts.renewals) return a.counts.renewals > b.counts.renewals;
    if (a.title != b.title) return a.title < b.title;
    return a.isbn < b.isbn;
  };
  const std::size_t shown = form.all ? ranked.size() : std::min<std::size_t>(ranked.size(), 20);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(), order);
  Sheet sheet(form.csv, "Most borrowed, " + periodWords(from, to),
              {"Rank", "Loans", "Renewals", "ISBN", "Title", "Author"});
  for (std::size_t at = 0; at < shown; ++at) {
    const Ranked& r = ranked[at];
    sheet.line()
        .integer(static_cast<std::int64_t>(at + 1))
        .integer(r.counts.loans)
        .integer(r.counts.renewals)
        .text(r.isbn)
        .text(r.b ? texts.of<&book::name>(*r.b) : r.title)
        .text(r.b ? texts.of<&book::author>(*r.b) : std::string_view());
  }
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
  auto counted = roll.lookups([](const std::int32_t&, Roll::Entry* who) {
    if (who) who->tally = 1;
  });
  Status status = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& issue) {
    if (!isBefore(issue.doi, since)) counted.look(issue.enrollNo);
  });
  counted.finish();
  if (!status.ok()) return status;
  const std::vector<char> inactive = roll.marked([](const Roll::Entry& entry) { return entry.tally == 0; });
  Sheet sheet(form.csv, "Students with no loan since " + dayText(since), {"Enroll", "Name", "Semester"});
  std::size_t shown = 0;
  for (std::size_t at = 0; at < roll.records().size(); ++at) {
    const student& s = roll.records()[at];
    if (!inactive[at]) continue;
    sheet.line().integer(s.enrollNo).text(s.name).integer(s.semester);
    ++shown;
  }
  sheet.note(out::count(shown, "student", "students"));
  return {};
}

Status neverLent(const Form& form) {
  Catalogue catalogue;
  if (Status status = catalogue.read(); !status.ok()) return status;
  auto counted = catalogue.lookups([](const IsbnKey&, Catalogue::Entry* b) {
    if (b) b->tally = 1;
  });
  Status status = forEachRecord<bookStuMap>(everyRecord,
                                            [&](const bookStuMap& issue) { counted.look(IsbnKey(issue.isbn)); });
  counted.finish();
  if (!status.ok()) return status;
  const std::vector<char> never = catalogue.marked([](const Catalogue::Entry& entry) { return entry.tally == 0; });
  Sheet sheet(form.csv, "Books never lent", {"ISBN", "Name", "Author", "Quantity"});
  std::size_t shown = 0;
  for (std::size_t at = 0; at < never.size(); ++at) {
    const book& b = catalogue.books()[at];
    if (!never[at]) continue;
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
  texts::WholeTexts texts;
  if (Status status = texts.load(); !status.ok()) return status;
  struct Late {
    std::int32_t semester;
    std::uint64_t nameHead;  // the name's first eight bytes, in their order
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
  for (std::size_t at = 0; at < late.size(); ++at) {
    Late& l = late[at];
    l.loan = &overdue[at];
    l.semester = l.who ? l.who->semester : 0;
    l.nameHead = headOf(l.who ? l.who->name.view() : nobody);
  }
  // By semester, then name, then the due date, then file order; a loan of
  // nobody's number under semester 0. Small keys are sorted, the names'
  // heads settling most ties.
  struct Order {
    std::int32_t semester;
    std::uint32_t at;
    std::uint64_t nameHead;
  };
  std::vector<Order> order(late.size());
  for (std::size_t at = 0; at < late.size(); ++at)
    order[at] = {late[at].semester, static_cast<std::uint32_t>(at), late[at].nameHead};
  std::sort(order.begin(), order.end(), [&](const Order& a, const Order& b) {
    if (a.semester != b.semester) return a.semester < b.semester;
    if (a.nameHead != b.nameHead) return a.nameHead < b.nameHead;
    const Late &x = late[a.at], &y = late[b.at];
    std::string_view xn = x.who ? x.who->name.view() : nobody, yn = y.who ? y.who->name.view() : nobody;
    if (int names = xn.compare(yn); names != 0) return names < 0;
    if (isBefore(x.loan->dor, y.loan->dor)) return true;
    if (isBefore(y.loan->dor, x.loan->dor)) return false;
    return a.at < b.at;
  });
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
