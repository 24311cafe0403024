// The typed-value parsers over any bytes: beyond not crashing, a day that
// parses prints back as DD-MM-YYYY and parses to the same day, and a number
// that parses is one int32 prints back as.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fields/values.h"
#include "property.h"

namespace {
std::string padded(std::int32_t number, std::size_t width) {
  // Zeros go after the minus, as a year of at least `width` characters.
  std::string text = std::to_string(number);
  std::size_t digits = number < 0 ? 1 : 0;
  if (text.size() < width) text.insert(digits, width - text.size(), '0');
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto day = lib::parseDate(text)) {
    std::string printed = std::to_string(day->day) + "-" + std::to_string(day->month) + "-" + padded(day->year, 4);
    auto again = lib::parseDate(printed);
    fuzz::check(again && again->day == day->day && again->month == day->month && again->year == day->year,
                "a parsed day prints back as the same day");
  }
  if (auto number = lib::parseInt32(text)) {
    auto again = lib::parseInt32(std::to_string(*number));
    fuzz::check(again && *again == *number, "a parsed number prints back as the same number");
  }
  (void)lib::fields::parseCount(text);
  (void)lib::fields::parseWhole(text);
  (void)lib::fields::parseAmount(text);
  (void)lib::fields::parseDay(text);
  (void)lib::fields::parseDecimal(text);
  if (auto day = lib::fields::parseExportedDate(text)) {
    std::string printed = std::to_string(day->day) + "-" + std::to_string(day->month) + "-" + padded(day->year, 4);
    auto again = lib::fields::parseExportedDate(printed);
    fuzz::check(again && again->day == day->day && again->month == day->month && again->year == day->year,
                "an exported day reads back as the same day");
  }
  return 0;
}
