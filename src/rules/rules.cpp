/*
 * Reads the library's rules from a TOML file and one environment variable, checks them, and prints
 * them with the source of each. The table `keys` drives this: a row names a section and a key,
 * reads the value into a Rules and shows it again. loadRules checks the variable first, then reads
 * the file, then lets the variable override it, and replaces the rules that rules() hands out only
 * when all of that succeeded. The arrays of sources run parallel to `keys`, so a row's position is
 * its index in both.
 */
#include "rules/rules.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "console/output.h"
#include "console/text.h"
#include "fields/dates.h"
#include "fields/values.h"
#include "io/io.h"
#include "records/names.h"

namespace lib {
namespace {

// Holds the defaults of Rules until loadRules succeeds; the file is read into other objects, so a
// refused file leaves no half-read rules here.
Rules inForce;
RuleSources sourcesInForce{};

// The position is the weekday's number, 0 for Monday to 6 for Sunday, as weekdayOf in the calendar
// counts them; another order would close the wrong days.
constexpr std::array<std::string_view, 7> weekdayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// What a value of the file is refused for: the words after the key's name.
using Refusal = std::optional<std::string>;

// A whole number from `least` to `most`, into `into`.
Refusal readNumber(const toml::node& node, int least, int most, int& into) {
  // Null for any other TOML type, so 14.0 and "14" are refused like a number out of range. The
  // bounds are compared in 64 bits, before the cast below could cut a huge value down into the
  // range.
  const toml::value<std::int64_t>* number = node.as_integer();
  if (!number || number->get() < least || number->get() > most)
    return "must be a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  into = static_cast<int>(number->get());
  return std::nullopt;
}

Refusal readFlag(const toml::node& node, bool& into) {
  const toml::value<bool>* flag = node.as_boolean();
  if (!flag) return "must be true or false";
  into = flag->get();
  return std::nullopt;
}

// Printed on notices: one line of text a terminal shows as it is.
constexpr std::size_t mostNameBytes = 80;
// The limit counts bytes, not characters, so a name with accents reaches it sooner.
Refusal readName(const toml::node& node, std::string& into) {
  constexpr std::string_view refusal = "must be a text of 1 to 80 bytes on one line";
  const toml::value<std::string>* text = node.as_string();
  if (!text || text->get().empty() || text->get().size() > mostNameBytes) return std::string(refusal);
  // Read as unsigned char so that the bytes of UTF-8 letters, 0x80 and up, pass; as negative chars
  // they would fall below 0x20 and be refused.
  for (unsigned char c : text->get())
    if (c < 0x20 || c == 0x7f) return std::string(refusal);
  into = text->get();
  return std::nullopt;
}

// A day of the calendar, written as TOML writes one (2027-02-15).
std::optional<date> dayOf(const toml::node& node) {
  // Only a bare TOML date counts: a quoted date or one with a time is another type and gives
  // nothing.
  const toml::value<toml::date>* day = node.as_date();
  if (!day) return std::nullopt;
  date d{day->get().day, day->get().month, day->get().year};
  if (!isRealDay(d)) return std::nullopt;
  return d;
}

Refusal readWeekdays(const toml::node& node, std::vector<int>& into) {
  constexpr std::string_view refusal = "must be a list of weekdays, as [\"Saturday\", \"Sunday\"]";
  const toml::array* days = node.as_array();
  if (!days) return std::string(refusal);
  std::vector<int> read;
  for (const toml::node& day : *days) {
    const toml::value<std::string>* name = day.as_string();
    auto at = name ? std::find(weekdayNames.begin(), weekdayNames.end(), name->get()) : weekdayNames.end();
    if (at == weekdayNames.end()) return std::string(refusal);
    int weekday = static_cast<int>(at - weekdayNames.begin());
    // A day named twice is kept once, so the size compared below is a count of different weekdays:
    // ["Sunday", "Saturday", "Sunday"] reads as 6, 5 and is sorted to 5, 6.
    if (std::find(read.begin(), read.end(), weekday) == read.end()) read.push_back(weekday);
  }
  // A library closed every day has no day a loan could fall due on.
  if (read.size() == weekdayNames.size()) return "must leave at least one weekday open";
  std::sort(read.begin(), read.end());
  into = std::move(read);
  return std::nullopt;
}

// A day, or a range { from = DAY, to = DAY } with `from` not after `to`.
std::optional<std::pair<date, date>> closedSpan(const toml::node& node) {
  // A single day becomes a span with equal ends, so the calendar has one form to test; the row
  // that shows `closed` turns such a span back into a day.
  if (std::optional<date> day = dayOf(node)) return std::pair{*day, *day};
  const toml::table* range = node.as_table();
  // With exactly two keys, both of them known, neither get() below can be null, and a misspelt or
  // extra key refuses the span.
  if (!range || range->size() != 2 || !range->contains("from") || !range->contains("to")) return std::nullopt;
  std::optional<date> from = dayOf(*range->get("from")), to = dayOf(*range->get("to"));
  if (!from || !to || isBefore(*to, *from)) return std::nullopt;
  return std::pair{*from, *to};
}

// Spans keep the file's order and may overlap, as isOpenDay looks for any span that holds the day.
// One bad entry refuses the whole list and leaves `into` as it was.
Refusal readClosed(const toml::node& node, std::vector<std::pair<date, date>>& into) {
  constexpr std::string_view refusal =
      "must be a list of days and ranges, as [2027-02-15, { from = 2027-04-01, to = 2027-04-12 }]";
  const toml::array* spans = node.as_array();
  if (!spans) return std::string(refusal);
  std::vector<std::pair<date, date>> read;
  for (const toml::node& span : *spans) {
    std::optional<std::pair<date, date>> one = closedSpan(span);
    if (!one) return std::string(refusal);
    read.push_back(*one);
  }
  into = std::move(read);
  return std::nullopt;
}

Refusal readDays(const toml::node& node, std::vector<date>& into) {
  constexpr std::string_view refusal = "must be a list of days, as [2027-03-31, 2027-07-15]";
  const toml::array* days = node.as_array();
  if (!days) return std::string(refusal);
  std::vector<date> read;
  for (const toml::node& day : *days) {
    std::optional<date> one = dayOf(day);
    if (!one) return std::string(refusal);
    read.push_back(*one);
  }
  // termEndOf takes the first end on or after a day, which is the nearest one only while the list
  // is in order; the file may give the days in any order.
  std::sort(read.begin(), read.end(), isBefore);
  into = std::move(read);
  return std::nullopt;
}

// Has toml++ write the text, which adds the quotes and escapes, so a name holding a quote or a
// backslash still shows as a valid TOML string.
std::string shownText(const std::string& text) {
  std::ostringstream shown;
  shown << toml::value<std::string>(text);
  return shown.str();
}

std::string shownDay(const date& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string shownList(const std::vector<std::string>& items) {
  std::string shown = "[";
  // A size above 1 means that an item already follows the bracket, so only later items get a
  // comma; an empty list gives [].
  for (const std::string& item : items) shown += (shown.size() > 1 ? ", " : "") + item;
  return shown + "]";
}

std::string shownFlag(bool flag) { return flag ? "true" : "false"; }

// One key of the file: how its value is read into the rules, and shown.
struct Key {
  // Rows of one section must stand together, because showRules prints a heading whenever the
  // section differs from the row before. `read` leaves the rules unchanged when it refuses.
  std::string_view section, name;
  Refusal (*read)(const toml::node&, Rules&);
  std::string (*show)(const Rules&);
};

// The ranges here are those doc/usage.md gives.
const std::array<Key, ruleKeyCount> keys{{
    {"library", "name", [](const toml::node& n, Rules& r) { return readName(n, r.library.name); },
     [](const Rules& r) { return shownText(r.library.name); }},
    {"library", "last_semester",
     [](const toml::node& n, Rules& r) { return readNumber(n, 1, 20, r.library.lastSemester); },
     [](const Rules& r) { return std::to_string(r.library.lastSemester); }},
    {"loans", "days", [](const toml::node& n, Rules& r) { return readNumber(n, 1, 365, r.loans.days); },
     [](const Rules& r) { return std::to_string(r.loans.days); }},
    {"loans", "most", [](const toml::node& n, Rules& r) { return readNumber(n, 0, 1000, r.loans.most); },
     [](const Rules& r) { return std::to_string(r.loans.most); }},
    {"loans", "one_copy_per_title", [](const toml::node& n, Rules& r) { return readFlag(n, r.loans.oneCopyPerTitle); },
     [](const Rules& r) { return shownFlag(r.loans.oneCopyPerTitle); }},
    {"loans", "block_when_overdue", [](const toml::node& n, Rules& r) { return readFlag(n, r.loans.blockWhenOverdue); },
     [](const Rules& r) { return shownFlag(r.loans.blockWhenOverdue); }},
    {"loans", "renewals", [](const toml::node& n, Rules& r) { return readNumber(n, 0, 100, r.loans.renewals); },
     [](const Rules& r) { return std::to_string(r.loans.renewals); }},
    {"holds", "keep_days", [](const toml::node& n, Rules& r) { return readNumber(n, 1, 60, r.holds.keepDays); },
     [](const Rules& r) { return std::to_string(r.holds.keepDays); }},
    {"holds", "most", [](const toml::node& n, Rules& r) { return readNumber(n, 0, 100, r.holds.most); },
     [](const Rules& r) { return std::to_string(r.holds.most); }},
    {"calendar", "closed_weekdays",
     [](const toml::node& n, Rules& r) { return readWeekdays(n, r.calendar.closedWeekdays); },
     [](const Rules& r) {
       std::vector<std::string> names;
       // The stored numbers index weekdayNames directly, which holds because readWeekdays stores
       // nothing outside 0 to 6.
       for (int day : r.calendar.closedWeekdays) names.push_back(shownText(std::string(weekdayNames[day])));
       return shownList(names);
     }},
    {"calendar", "closed", [](const toml::node& n, Rules& r) { return readClosed(n, r.calendar.closed); },
     [](const Rules& r) {
       std::vector<std::string> spans;
       for (const auto& [from, to] : r.calendar.closed)
         spans.push_back(from.day == to.day && from.month == to.month && from.year == to.year
                             ? shownDay(from)
                             : "{ from = " + shownDay(from) + ", to = " + shownDay(to) + " }");
       return shownList(spans);
     }},
    {"calendar", "term_ends", [](const toml::node& n, Rules& r) { return readDays(n, r.calendar.termEnds); },
     [](const Rules& r) {
       std::vector<std::string> days;
       for (const date& d : r.calendar.termEnds) days.push_back(shownDay(d));
       return shownList(days);
     }},
    {"notices", "due_days", [](const toml::node& n, Rules& r) { return readNumber(n, 0, 3650, r.notices.dueDays); },
     [](const Rules& r) { return std::to_string(r.notices.dueDays); }},
}};
// The position of loans.days in `keys`, after library.name at 0 and library.last_semester at 1. A
// row added or moved ahead of it must change this number too, or the environment would be noted as
// the source of another rule.
constexpr std::size_t loanDaysKey = 2;

std::string where(const toml::source_region& at) {
  return std::string(rulesFileName) + ", line " + std::to_string(at.begin.line) + ": ";
}

const Key* keyNamed(std::string_view section, std::string_view name) {
  for (const Key& key : keys)
    if (key.section == section && key.name == name) return &key;
  return nullptr;
}

bool isSection(std::string_view section) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& key) { return key.section == section; });
}

// Reads the keys of one section of the file.
Status readSection(std::string_view section, const toml::table& table, Rules& into, RuleSources& sources) {
  // toml++ keeps a table's keys sorted, so with several faults in a section the one refused first
  // is the first by name, not by line.
  for (const auto& [name, node] : table) {
    std::string key = std::string(section) + "." + std::string(name.str());
    const Key* known = keyNamed(section, name.str());
    if (!known) return Status::refusal(where(name.source()) + key + " is no rule of the library");
    // The refusal's words follow the key's full name, as in "loans.days must be a whole number
    // from 1 to 365". The place is the value's, while an unknown key above is placed by its name.
    if (Refusal refused = known->read(node, into)) return Status::refusal(where(node.source()) + key + " " + *refused);
    // `known` points into `keys`, so the difference is the row's index, which is also its place in
    // `sources`.
    sources[static_cast<std::size_t>(known - keys.data())] = RuleSource::file;
  }
  return {};
}

// The file's bytes, read as input: a regular file of the folder's owner or
// root, not a link or FIFO, and bounded. Not found when there is none.
Status readRulesFile(std::string& text) {
  io::Descriptor file;
  Status opened = io::openDataFile(rulesFileName, O_RDONLY, 0, file);
  // Returned without further words so that callers can tell a missing file, which they accept,
  // from one that could not be read.
  if (opened.isNotFound()) return opened;
  if (opened.code() == Status::Code::notRegularFile)
    return Status::refusal(std::string(rulesFileName) + ": is not a regular file (a link, a FIFO or a device)");
  if (!opened.ok()) return opened.doing("read", rulesFileName);
  struct stat status, folder;
  // Asked of the open descriptor, not of the name, so the owner and size checked are those of the
  // very file read below.
  if (Status known = io::statusOf(file.get(), status); !known.ok()) return known.doing("read", rulesFileName);
  if (Status known = io::statusOfDataFolder(folder); !known.ok()) return known.doing("read", "the data folder");
  if (status.st_uid != 0 && status.st_uid != folder.st_uid)
    return Status::refusal(std::string(rulesFileName) + ": owned by user " + std::to_string(status.st_uid) +
                           ", neither root nor the owner of the data folder");
  if (static_cast<std::size_t>(status.st_size) > mostRulesBytes)
    return Status::refusal(std::string(rulesFileName) + ": larger than " + std::to_string(mostRulesBytes) +
                           " bytes, too large for rules");
  // One byte more than the bound, so that a file that grew since is seen.
  text.assign(mostRulesBytes + 1, '\0');
  std::size_t got = 0;
  if (Status read = io::readAt(file.get(), text.data(), text.size(), 0, got); !read.ok())
    return read.doing("read", rulesFileName);
  if (got > mostRulesBytes)
    return Status::refusal(std::string(rulesFileName) + ": larger than " + std::to_string(mostRulesBytes) +
                           " bytes, too large for rules");
  // Drops the zero bytes that filled the rest of the buffer, which would otherwise reach the
  // parser as part of the text.
  text.resize(got);
  return {};
}

// The file and the environment, into `into`.
Status readRules(Rules& into, RuleSources& sources) {
  std::optional<int> days;
  // Checked before the file is opened, so a bad value in the variable is refused whether or not
  // there is a file.
  if (Status environment = loanDaysFromEnvironment(days); !environment.ok()) return environment;
  std::string text;
  Status read = readRulesFile(text);
  if (read.ok()) read = parseRules(text, into, sources);
  // A missing file is no failure: `into` keeps the rules it came with, the defaults when loadRules
  // calls.
  if (!read.ok() && !read.isNotFound()) return read;
  // Must come after parseRules, which replaces the whole of `into` and `sources`. With days = 14
  // in the file and 21 in the variable, the loan lasts 21 days and its source is the environment.
  // A bad value in the file is still refused, though the variable would have replaced it.
  if (days) {
    into.loans.days = *days;
    sources[loanDaysKey] = RuleSource::environment;
  }
  return {};
}

}  // namespace

// The reference stays good across loadRules, which assigns to the same object, but references to
// elements of its lists may not.
const Rules& rules() { return inForce; }

const std::array<std::string_view, ruleKeyCount>& ruleKeys() {
  static const std::array<std::string_view, ruleKeyCount> names = [] {
    // Static because the views returned point into these strings; as a local array they would be
    // destroyed when the lambda ends. Built once, at the first call.
    static std::array<std::string, ruleKeyCount> spelled;
    std::array<std::string_view, ruleKeyCount> views;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      spelled[i] = std::string(keys[i].section) + "." + std::string(keys[i].name);
      views[i] = spelled[i];
    }
    return views;
  }();
  return names;
}

Status parseRules(std::string_view text, Rules& into, RuleSources& sources) {
  // Starts from the defaults, so a key the text leaves out gets its default and not what `into`
  // held before. `into` and `sources` change only once every section has been read.
  Rules read;
  RuleSources from{};
  toml::table document;
  try {
    document = toml::parse(text, std::string_view(rulesFileName));
  } catch (const toml::parse_error& error) {
    // The parser's words quote the file's bytes, a line end among them: the
    // refusal is one line, and a terminal shows no byte of it as a command.
    return Status::refusal(where(error.source()) + text::masked(error.description()));
  }
  for (const auto& [section, node] : document) {
    const toml::table* table = node.as_table();
    // An unknown [fees] is refused as no table of the rules. A plain value at the top level, such
    // as days = 14 or loans = 3, is refused as no rule, even when its name is that of a section.
    if (!isSection(section.str()) || !table)
      return Status::refusal(where(section.source()) + std::string(section.str()) +
                             (table ? " is no table of the rules" : " is no rule of the library"));
    if (Status status = readSection(section.str(), *table, read, from); !status.ok()) return status;
  }
  into = std::move(read);
  sources = from;
  return {};
}

Status loanDaysFromEnvironment(std::optional<int>& days) {
  days.reset();
  const char* value = std::getenv(loanDaysVariable);
  if (!value) return {};
  std::optional<std::int32_t> given = fields::parseCount(value);
  // The same range as the loans.days row of `keys`; a change to one needs the other, or the file
  // and the variable would accept different values.
  if (!given || *given < 1 || *given > 365)
    return Status::refusal(std::string(loanDaysVariable) + " must be a whole number of days from 1 to 365, not '" +
                           value + "'");
  days = *given;
  return {};
}

Status loadRules() {
  Rules read;
  RuleSources sources{};
  // Returns before either assignment, so after a failed load the earlier rules and their sources
  // stay in force together.
  if (Status status = readRules(read, sources); !status.ok()) return status;
  inForce = std::move(read);
  sourcesInForce = sources;
  return {};
}

// Parses into rules that are thrown away, so the rules in force do not change. A missing file
// passes, and the environment variable is not looked at.
Status checkRulesFile() {
  std::string text;
  Status read = readRulesFile(text);
  if (read.isNotFound()) return {};
  if (!read.ok()) return read;
  Rules rules;
  RuleSources sources;
  return parseRules(text, rules, sources);
}

Status showRules() {
  // Indexed by the numeric value of a RuleSource, so the names must keep the order of its
  // enumerators.
  constexpr std::array<std::string_view, 3> sourceNames{"default", "file", "environment"};
  std::string_view section;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].section != section) {
      section = keys[i].section;
      out::text("[");
      out::text(section);
      out::text("]\n");
    }
    // A line may be longer than a row's room: the closed days have no bound.
    std::string line(keys[i].name);
    // Gives lines such as "days = 14  # default": the value in TOML's form and its source as a
    // TOML comment.
    line.append(" = ").append(keys[i].show(inForce)).append("  # ");
    line.append(sourceNames[static_cast<std::size_t>(sourcesInForce[i])]).push_back('\n');
    out::text(line);
  }
  return {};
}

}  // namespace lib
