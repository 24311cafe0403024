/*
 * Turns calendar dates into running day numbers and back, so that differences and due dates become
 * integer arithmetic. The public functions that count days check with isRealDay first, because the
 * conversions hold only for real days of years 1 to 9999.
 */
#include "fields/dates.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "fields/values.h"

namespace lib {
namespace {

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(std::int32_t month, std::int64_t year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1-3-0000 of a real day, counted in whole 400-year cycles of
// 146097 days and the years and months of the last one (each year taken
// from March, so that the leap day ends it).
std::int64_t dayNumber(const date& d) {
  // January and February count with the year before: 1-1-0001 falls in year 0 and gets number 306,
  // so no real day is negative and plain division is enough.
  std::int64_t year = d.year - (d.month <= 2 ? 1 : 0);
  std::int64_t era = year / 400;
  std::int64_t yearOfEra = year - era * 400;
  // Months run from March as 0, and (153 * m + 2) / 5 is the days before month m: 31 for April, 61
  // for May.
  std::int64_t dayOfYear = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
}

date dayOf(std::int64_t number) {
  std::int64_t era = number / 146097;
  std::int64_t dayOfEra = number - era * 146097;
  // Leap days are taken out before dividing: day 1460 is a 29 February, and (1460 - 1) / 365 keeps
  // it in year 3, not 4.
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  auto day = static_cast<std::int32_t>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  auto month = static_cast<std::int32_t>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  auto year = static_cast<std::int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return {day, month, year};
}

}  // namespace

bool isRealDay(const date& d) {
  // The month is checked before daysIn uses it as an index.
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysIn(d.month, d.year);
}

bool isBefore(const date& a, const date& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

std::optional<std::int64_t> daysBetween(const date& from, const date& to) {
  if (!isRealDay(from) || !isRealDay(to)) return std::nullopt;
  return dayNumber(to) - dayNumber(from);
}

std::optional<date> addDays(const date& from, std::int64_t days) {
  static const std::int64_t first = dayNumber({1, 1, 1}), last = dayNumber({31, 12, 9999});
  if (!isRealDay(from)) return std::nullopt;
  std::int64_t start = dayNumber(from);
  // Compared before adding, so that no count of days can overflow.
  if (days < first - start || days > last - start) return std::nullopt;
  return dayOf(start + days);
}

std::string dayText(const date& d) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", d.day, d.month, d.year);
  return text;
}

date today() {
  time_t now = ::time(nullptr);
  struct tm local {};
  if (!::localtime_r(&now, &local)) return {};
  // tm_mon counts from 0 and tm_year from 1900.
  return {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

}  // namespace lib
