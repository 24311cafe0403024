#include "reports/notices.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "console/output.h"
#include "console/text.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "loans/loans.h"
#include "reports/sheet.h"
#include "reports/tables.h"
#include "rules/rules.h"
#include "texts/texts.h"

namespace lib::reports {
namespace {

constexpr std::size_t columns = 80;
constexpr char formFeed = '\f';

// Characters, not bytes: what a printer's columns hold.
std::size_t charactersIn(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    std::size_t length = lib::text::characterLength(text.substr(at));
    at += length == 0 ? 1 : length;
  }
  return count;
}

// `text` as a terminal may be shown it (console/text.h's mask), appended.
void appendMasked(std::string& into, std::string_view text) {
  const std::size_t from = into.size();
  into += text;
  into.resize(from + lib::text::mask(into.data() + from, text.size()));
}

// `text` in lines of at most `width` characters after `indent`, broken at
// blanks (a word longer than a line is broken where the line ends).
std::string wrapped(std::string_view text, std::string_view indent, std::size_t width);

// The same, appended to `into`. Most lines of a notice fit as they are,
// single blanks between words: those are copied, with none of the words'
// strings made (no fewer characters than bytes, so they fit).
void wrapInto(std::string& into, std::string_view text, std::string_view indent, std::size_t width) {
  const bool asItIs = !text.empty() && text.size() <= width && text.front() != ' ' && text.back() != ' ' &&
                      text.find("  ") == std::string_view::npos;
  if (!asItIs) {
    into += wrapped(text, indent, width);
    return;
  }
  into += indent;
  into += text;
  into += '\n';
}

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

}  // namespace

Status notices(NoticeKind kind, const date& day, bool csv) {
  const date last = addDays(day, rules().notices.dueDays).value_or(date{31, 12, 9999});
  std::vector<bookStuMap> concerned;
  try {
    // Room for every issue, as the listings gather their loans: pages not
    // written take no memory, and the loans are never copied to grow.
    concerned.reserve(recordCountHint<bookStuMap>(std::size_t{1} << 22));
    Status status = forEachOpenLoan(std::nullopt, [&](const bookStuMap& loan) {
      bool wanted = kind == NoticeKind::overdue ? isBefore(loan.dor, day)
                                                : !isBefore(loan.dor, day) && !isBefore(last, loan.dor);
      if (wanted) concerned.push_back(loan);
    });
    if (!status.ok()) return status;
  } catch (const std::bad_alloc&) {
    return Status(Status::Code::outOfMemory).doing("gather", "the loans concerned");
  }
  Status status;
  Roll roll;
  Catalogue catalogue;
  if (status = readBoth(roll, catalogue); !status.ok()) return status;
  texts::WholeTexts texts;
  if (status = texts.load(); !status.ok()) return status;

  // The loans by student: each student's number looked up once, in a pass
  // that asks for the slots ahead; then the loans of each in due order.
  struct Concerning {
    const student* who;
    const book* title;
    std::int32_t semester;
    std::uint32_t at;
    std::int32_t enrollNo;
    NameKey name;
    DayKey due;
    // By semester, name, number, then due date and file order: a
    // comparison reads nothing but the two rows.
    bool operator<(const Concerning& other) const {
      return std::tie(semester, name, enrollNo, due, at) <
             std::tie(other.semester, other.name, other.enrollNo, other.due, other.at);
    }
  };
  std::vector<Concerning> rows(concerned.size(), Concerning{nullptr, nullptr, 0, 0, 0, NameKey(""), DayKey(date{})});
  {
    std::size_t next = 0;
    auto whose = roll.lookups(
        [&](const std::int32_t&, Roll::Entry* who) { rows[next++].who = who ? &roll.records()[who->at] : nullptr; });
    for (const bookStuMap& loan : concerned) whose.look(loan.enrollNo);
    whose.finish();
    for (std::size_t at = 0; at < rows.size(); ++at) {
      // The students' records in the loans' order are jumps in memory: each
      // asked for some loans ahead of its read.
      if (at + 8 < rows.size()) __builtin_prefetch(rows[at + 8].who);
      Concerning& row = rows[at];
      row.semester = row.who ? row.who->semester : 0;
      row.at = static_cast<std::uint32_t>(at);
      row.enrollNo = concerned[at].enrollNo;
      row.due = DayKey(concerned[at].dor);
      row.name = NameKey(row.who ? row.who->name.view() : "");
    }
    next = 0;
    auto which = catalogue.lookups([&](const IsbnKey&, Catalogue::Entry* title) {
      rows[next++].title = title ? &catalogue.books()[title->at] : nullptr;
    });
    for (const bookStuMap& loan : concerned) which.look(IsbnKey(loan.isbn));
    which.finish();
  }
  std::sort(rows.begin(), rows.end());
  auto daysOf = [&](const bookStuMap& loan) {
    return kind == NoticeKind::overdue ? daysBetween(loan.dor, day).value_or(0)
                                       : daysBetween(day, loan.dor).value_or(0);
  };
  auto titleOf = [&](const Concerning& row) {
    return row.title ? texts.of<&book::name>(*row.title) : std::string_view("(no such book)");
  };
  const bool overdue = kind == NoticeKind::overdue;
  // In sorted order each row's loan, student and book are a jump in
  // memory: asked for some rows ahead of their use.
  auto askAhead = [&](std::size_t at) {
    if (at + 32 >= rows.size()) return;
    const Concerning& ahead = rows[at + 32];
    __builtin_prefetch(&concerned[ahead.at]);
    __builtin_prefetch(ahead.who);
    __builtin_prefetch(ahead.title);
  };

  if (csv) {
    Sheet sheet(true, {},
                {"Semester", "Enroll", "Student", "ISBN", "Title", "Due", overdue ? "Days late" : "Days left"});
    for (std::size_t at = 0; at < rows.size(); ++at) {
      askAhead(at);
      const Concerning& row = rows[at];
      const bookStuMap& loan = concerned[row.at];
      sheet.line()
          .integer(row.semester)
          .integer(loan.enrollNo)
          .text(row.who ? row.who->name.view() : "")
          .text(loan.isbn)
          .text(titleOf(row))
          .day(loan.dor)
          .integer(daysOf(loan));
    }
    return {};
  }

  // What every notice begins and ends with, made once; each line of a
  // notice made in one string kept for the next.
  std::string top;
  wrapInto(top, lib::text::masked(rules().library.name), "", columns);
  top += "\n";
  const std::string heading = overdue ? "Books overdue" : "Books due soon";
  const std::string dated = dayText(day);
  top += heading + std::string(columns - heading.size() - dated.size(), ' ') + dated + "\n\n";
  const std::string_view opening = overdue ? "These books were due back and are still on loan:\n\n"
                                           : "These books are due back soon:\n\n";
  const std::string_view closing = overdue ? "\nPlease bring them back to the library.\n"
                                           : "\nPlease bring them back or renew them in time.\n";
  std::string text, line;
  for (std::size_t at = 0; at < rows.size();) {
    const Concerning& first = rows[at];
    const std::int32_t enrollNo = first.enrollNo;
    if (at != 0) text += formFeed;
    text += top;
    line = "To: ";
    if (first.who) {
      appendMasked(line, first.who->name.view());
    } else {
      line += "(no such student)";
    }
    line += " (" + std::to_string(enrollNo) + "), semester " + std::to_string(first.semester);
    wrapInto(text, line, "", columns);
    text += "\n";
    text += opening;
    for (; at < rows.size() && rows[at].enrollNo == enrollNo; ++at) {
      askAhead(at);
      const bookStuMap& loan = concerned[rows[at].at];
      const auto days = static_cast<std::uint64_t>(daysOf(loan));
      line.clear();
      appendMasked(line, titleOf(rows[at]));
      wrapInto(text, line, "  ", columns - 2);
      line = "ISBN ";
      appendMasked(line, loan.isbn.view());
      line += ", due ";
      line += dayText(loan.dor);
      line += ", ";
      if (overdue) {
        line += out::count(days, "day", "days") + " late";
      } else {
        line += days == 0 ? std::string("today") : "in " + out::count(days, "day", "days");
      }
      wrapInto(text, line, "    ", columns - 4);
    }
    text += closing;
    if (text.size() > (1u << 20)) {  // a megabyte at a time
      out::text(text);
      text.clear();
    }
  }
  out::text(text);
  return {};
}

}  // namespace lib::reports
