// The reader of library.conf over any bytes: beyond not crashing, the rules
// of a text it takes are each within the range doc/usage.md gives, and a
// text it refuses is refused in one line that names the file and the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fields/dates.h"
#include "property.h"
#include "rules/rules.h"

namespace {
// Both ends count as inside: with least 1 and most 365, 365 passes and 366 fails.
bool within(int value, int least, int most) { return value >= least && value <= most; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero and may hold zero bytes, so its length travels with it in
  // the view.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lib::Rules rules;
  lib::RuleSources sources{};
  lib::Status read = lib::parseRules(text, rules, sources);
  // A refusal is an ordinary result, so only its message is checked; the limits below are asked
  // only of rules from an accepted text.
  if (!read.ok()) {
    fuzz::check(read.words().starts_with("library.conf, line "), "a refusal names the file and the line");
    fuzz::check(read.words().find('\n') == std::string::npos, "a refusal is one line");
    return 0;
  }
  fuzz::check(!rules.library.name.empty() && rules.library.name.size() <= 80, "the name is 1 to 80 bytes");
  // Without the cast, where char is signed, a byte such as 0xC3 would compare as -61, below 0x20,
  // and an accented letter in UTF-8 would count as a control character.
  fuzz::check(std::none_of(rules.library.name.begin(), rules.library.name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
              "the name holds no control character");
  fuzz::check(within(rules.library.lastSemester, 1, 20), "last_semester is 1 to 20");
  fuzz::check(within(rules.loans.days, 1, 365), "days is 1 to 365");
  fuzz::check(within(rules.loans.most, 0, 1000), "most loans is 0 to 1000");
  fuzz::check(within(rules.loans.renewals, 0, 100), "renewals is 0 to 100");
  fuzz::check(within(rules.holds.keepDays, 1, 60), "keep_days is 1 to 60");
  fuzz::check(within(rules.holds.most, 0, 100), "most holds is 0 to 100");
  fuzz::check(within(rules.notices.dueDays, 0, 3650), "due_days is 0 to 3650");
  const auto& weekdays = rules.calendar.closedWeekdays;
  // With the 0 to 6 check below, fewer than seven entries cannot cover the whole week, even if one
  // repeats.
  fuzz::check(weekdays.size() < 7, "a weekday is left open");
  fuzz::check(std::all_of(weekdays.begin(), weekdays.end(), [](int d) { return within(d, 0, 6); }),
              "weekdays are 0 to 6");
  // Equal ends pass, since neither is before the other: a range may be a single day.
  for (const auto& [from, to] : rules.calendar.closed)
    fuzz::check(lib::isRealDay(from) && lib::isRealDay(to) && !lib::isBefore(to, from),
                "a closed range is real, in order");
  for (const lib::date& end : rules.calendar.termEnds) fuzz::check(lib::isRealDay(end), "a term end is a real day");
  // Equal neighbours pass too; only a date before its predecessor breaks the order.
  fuzz::check(std::is_sorted(rules.calendar.termEnds.begin(), rules.calendar.termEnds.end(), lib::isBefore),
              "term ends are in order");
  return 0;
}
