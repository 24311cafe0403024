// Days of the calendar as loans count them: which dates are days at all, how
// many days lie between two, the day some days on, and today on the local
// clock. The loan period is a rule (rules/rules.h).
//
// Stored dates are numbers as typed (a day of 45 is stored as such), so only
// a real day, 1-1-1 to 31-12-9999 of the Gregorian calendar, is counted
// with; the arithmetic gives nothing for any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/status.h"
#include "records/records.h"

namespace lib {

bool isRealDay(const date& d);

// Whether `a` comes before `b`, compared as year, month, day: the order of
// real days, and an order for any stored numbers too.
bool isBefore(const date& a, const date& b);

// The days from `from` to `to` (negative when `to` is earlier); nothing
// unless both are real days.
std::optional<std::int64_t> daysBetween(const date& from, const date& to);

// The day `days` after `from`; nothing unless both are real days.
std::optional<date> addDays(const date& from, std::int64_t days);

// "DD-MM-YYYY", as a message shows a day.
std::string dayText(const date& d);

// Today on the local clock (TZ as the C library reads it).
date today();

}  // namespace lib
