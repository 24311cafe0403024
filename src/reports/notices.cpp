#include "reports/notices.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/output.h"
#include "console/text.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "loans/loans.h"
#include "reports/sheet.h"
#include "rules/rules.h"

namespace lib::reports {
namespace {

constexpr std::size_t columns = 80;
constexpr char formFeed = '\f';

std::string dayWords(const date& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", d.day, d.month, d.year);
  return text;
}

// Characters, not bytes: what a printer's columns hold.
std::size_t charactersIn(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    std::size_t length = lib::text::characterLength(text.substr(at));
    at += length == 0 ? 1 : length;
  }
  return count;
}

// `text` in lines of at most `width` characters after `indent`, broken at
// blanks (a word longer than a line is broken where the line ends).
std::string wrapped(std::string_view text, std::string_view indent, std::size_t width) {
  std::string lines, line;
  std::size_t used = 0;
  auto flush = [&] {
    lines += std::string(indent) + line + "\n";
    line.clear();
    used = 0;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    std::size_t length = charactersIn(word);
    if (used != 0 && used + 1 + length > width) flush();
    while (length > width) {  // one long word: cut at a character's end
      std::size_t bytes = 0;
      for (std::size_t taken = 0; taken < width; ++taken) {
        std::size_t step = lib::text::characterLength(word.substr(bytes));
        bytes += step == 0 ? 1 : step;
      }
      line = std::string(word.substr(0, bytes));
      flush();
      word.remove_prefix(bytes);
      length -= width;
    }
    if (used != 0) {
      line += ' ';
      ++used;
    }
    line += word;
    used += length;
  }
  if (used != 0 || lines.empty()) flush();
  return lines;
}

struct Concerned {
  bookStuMap loan;
  std::int64_t days;  // late (overdue) or left (due)
};

struct Student {
  const student* who = nullptr;
  std::int32_t enrollNo = 0;
  std::vector<Concerned> loans;
};

}  // namespace

Status notices(NoticeKind kind, const date& day, bool csv) {
  const date last = addDays(day, rules().notices.dueDays).value_or(date{31, 12, 9999});
  std::vector<bookStuMap> concerned;
  Status status = forEachOpenLoan(std::nullopt, [&](const bookStuMap& loan) {
    bool wanted = kind == NoticeKind::overdue ? isBefore(loan.dor, day)
                                              : !isBefore(loan.dor, day) && !isBefore(last, loan.dor);
    if (wanted) concerned.push_back(loan);
  });
  if (!status.ok()) return status;
  std::vector<student> students;
  std::unordered_map<std::int32_t, std::size_t> byNumber;
  status = forEachRecord<student>(everyRecord, [&](const student& s) {
    if (byNumber.emplace(s.enrollNo, students.size()).second) students.push_back(s);
  });
  if (!status.ok()) return status;
  std::vector<book> books;
  std::unordered_map<std::string, std::size_t> byIsbn;
  status = forEachRecord<book>(everyRecord, [&](const book& b) {
    if (byIsbn.emplace(std::string(b.isbn.view()), books.size()).second) books.push_back(b);
  });
  if (!status.ok()) return status;

  std::unordered_map<std::int32_t, Student> grouped;
  for (const bookStuMap& loan : concerned) {
    Student& s = grouped[loan.enrollNo];
    s.enrollNo = loan.enrollNo;
    auto found = byNumber.find(loan.enrollNo);
    s.who = found == byNumber.end() ? nullptr : &students[found->second];
    std::int64_t days = kind == NoticeKind::overdue ? daysBetween(loan.dor, day).value_or(0)
                                                    : daysBetween(day, loan.dor).value_or(0);
    s.loans.push_back({loan, days});
  }
  std::vector<Student*> order;
  for (auto& [number, s] : grouped) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const Student* a, const Student* b) {
    std::int32_t as = a->who ? a->who->semester : 0, bs = b->who ? b->who->semester : 0;
    if (as != bs) return as < bs;
    std::string_view an = a->who ? a->who->name.view() : "", bn = b->who ? b->who->name.view() : "";
    if (an != bn) return an < bn;
    return a->enrollNo < b->enrollNo;
  });
  for (Student* s : order)
    std::stable_sort(s->loans.begin(), s->loans.end(),
                     [](const Concerned& a, const Concerned& b) { return isBefore(a.loan.dor, b.loan.dor); });
  auto titleOf = [&](const TextField& isbn) -> std::string_view {
    auto found = byIsbn.find(std::string(isbn.view()));
    return found == byIsbn.end() ? std::string_view("(no such book)") : books[found->second].name.view();
  };
  const bool overdue = kind == NoticeKind::overdue;

  if (csv) {
    Sheet sheet(true, {},
                {"Semester", "Enroll", "Student", "ISBN", "Title", "Due", overdue ? "Days late" : "Days left"});
    for (const Student* s : order)
      for (const Concerned& c : s->loans)
        sheet.line()
            .integer(s->who ? s->who->semester : 0)
            .integer(s->enrollNo)
            .text(s->who ? s->who->name.view() : "")
            .text(c.loan.isbn)
            .text(titleOf(c.loan.isbn))
            .day(c.loan.dor)
            .integer(c.days);
    return {};
  }

  std::string text;
  const std::string library = lib::text::masked(rules().library.name);
  for (const Student* s : order) {
    if (!text.empty()) text += formFeed;
    text += wrapped(library, "", columns);
    text += "\n";
    const std::string heading = overdue ? "Books overdue" : "Books due soon";
    const std::string dated = dayWords(day);
    text += heading + std::string(columns - heading.size() - dated.size(), ' ') + dated + "\n\n";
    const std::string name = s->who ? lib::text::masked(s->who->name.view()) : "(no such student)";
    text += wrapped("To: " + name + " (" + std::to_string(s->enrollNo) + "), semester " +
                        std::to_string(s->who ? s->who->semester : 0),
                    "", columns);
    text += "\n";
    text += overdue ? "These books were due back and are still on loan:\n\n" : "These books are due back soon:\n\n";
    for (const Concerned& c : s->loans) {
      text += wrapped(lib::text::masked(titleOf(c.loan.isbn)), "  ", columns - 2);
      std::string detail = "ISBN " + lib::text::masked(c.loan.isbn.view()) + ", due " + dayWords(c.loan.dor) + ", ";
      if (overdue) {
        detail += out::count(static_cast<std::uint64_t>(c.days), "day", "days") + " late";
      } else {
        detail += c.days == 0 ? std::string("today")
                              : "in " + out::count(static_cast<std::uint64_t>(c.days), "day", "days");
      }
      text += wrapped(detail, "    ", columns - 4);
    }
    text += overdue ? "\nPlease bring them back to the library.\n"
                    : "\nPlease bring them back or renew them in time.\n";
  }
  out::text(text);
  return {};
}

}  // namespace lib::reports
