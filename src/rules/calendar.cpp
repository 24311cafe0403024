#include "rules/calendar.h"

#include <algorithm>
#include <cstdint>

#include "fields/dates.h"
#include "rules/rules.h"

namespace lib {
namespace {

// How far the calendar looks for an open day. The rules leave a weekday
// open, but closed ranges may be long; past this the day is given as it is.
constexpr std::int64_t farthestLook = 4 * 366;

// 0 Monday .. 6 Sunday. 1-1-2001 was a Monday.
int weekdayOf(const date& d) {
  std::int64_t days = daysBetween({1, 1, 2001}, d).value_or(0);
  return static_cast<int>(((days % 7) + 7) % 7);
}

bool isOnOrBefore(const date& a, const date& b) { return !isBefore(b, a); }

// The end of the term that `d` falls in: the first term end on or after it.
std::optional<date> termEndOf(const date& d) {
  for (const date& end : rules().calendar.termEnds)
    if (isOnOrBefore(d, end)) return end;
  return std::nullopt;
}

// The first open day from `d` on (itself when open); nothing within the look.
std::optional<date> openOnOrAfter(const date& d) {
  for (std::int64_t step = 0; step <= farthestLook; ++step) {
    std::optional<date> day = addDays(d, step);
    if (!day) return std::nullopt;
    if (isOpenDay(*day)) return day;
  }
  return std::nullopt;
}

// The last open day on or before `d` and not before `floor`.
std::optional<date> openOnOrBefore(const date& d, const date& floor) {
  for (std::int64_t step = 0; step <= farthestLook; ++step) {
    std::optional<date> day = addDays(d, -step);
    if (!day || isBefore(*day, floor)) return std::nullopt;
    if (isOpenDay(*day)) return day;
  }
  return std::nullopt;
}

}  // namespace

bool isOpenDay(const date& d) {
  const Rules::Calendar& calendar = rules().calendar;
  if (!isRealDay(d)) return true;
  if (std::find(calendar.closedWeekdays.begin(), calendar.closedWeekdays.end(), weekdayOf(d)) !=
      calendar.closedWeekdays.end())
    return false;
  return std::none_of(calendar.closed.begin(), calendar.closed.end(), [&](const std::pair<date, date>& span) {
    return isOnOrBefore(span.first, d) && isOnOrBefore(d, span.second);
  });
}

date defaultDueDate(const date& from, int days) {
  std::optional<date> plain = addDays(from, days);
  if (!plain) return from;
  date due = openOnOrAfter(*plain).value_or(*plain);
  // A hard due date at the end of the term the loan is made in: the last
  // open day of it, or the end itself when the term has none left.
  if (std::optional<date> end = termEndOf(from); end && isBefore(*end, due))
    due = openOnOrBefore(*end, from).value_or(*end);
  return due;
}

date afterOpenDays(const date& from, int openDays) {
  date day = from;
  for (int counted = 0; counted < openDays;) {
    std::optional<date> next = addDays(day, 1);
    if (!next) return day;
    day = *next;
    if (isOpenDay(day)) ++counted;
    if (daysBetween(from, day).value_or(0) > farthestLook) return day;
  }
  return day;
}

}  // namespace lib
