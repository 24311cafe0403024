// Every parser of a typed value from a text: the command line's arguments,
// the edits' typed answers, import's CSV cells and the environment's
// numbers all read here, so that one text reads as one value wherever it
// is given. What a value may then be is its field's rule (fields.h). The
// console's stream readers (console/input.h) read bytes as scanf would,
// and stay there.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/records.h"

namespace lib {

// A whole text as an int32, as the command line and CSV files give numbers:
// decimal digits with an optional leading minus, within range, and nothing
// else (`-5` and `007` yes; `+5`, ` 5` and `5x` no).
inline std::optional<std::int32_t> parseInt32(std::string_view text) {
  std::int32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A day as the command line and the edits take it: DD-MM-YYYY (one or two
// digits, a hyphen, one or two digits, a hyphen, one to four digits), or
// YYYY-MM-DD as import also reads it (four digits, then one or two, then
// one or two); nothing else. A first part of four digits is a year, which
// no DD-MM-YYYY begins with. The numbers are not checked against the
// calendar.
std::optional<date> parseDate(std::string_view text);

}  // namespace lib

namespace lib::fields {

// Whether `text` is `least` to `most` decimal digits and nothing else.
bool allDigits(std::string_view text, std::size_t least, std::size_t most);

// A count as it is written: digits only, no sign and no blank, within the
// int32 range (the days ahead of `due`, LIBRARY_LOAN_DAYS).
std::optional<std::int32_t> parseCount(std::string_view text);

// `text` without the blank space (spaces, tabs, CRs) around it.
std::string_view trimmed(std::string_view text);

// An answer typed on a line of its own, blank space around it ignored, as
// the edits read it: a whole number as `readInt` takes it; an amount as
// `readFloat` does; a day as `parseDate` reads it. Nothing when the text is
// not one; the rule is not applied.
std::optional<std::int32_t> parseWhole(std::string_view text);
std::optional<float> parseAmount(std::string_view text);
std::optional<date> parseDay(std::string_view text);

// The bits of a float32 that tell a NaN and its payload.
namespace floatBits {
inline constexpr std::uint32_t sign = 0x80000000u;
inline constexpr std::uint32_t exponent = 0x7f800000u;
inline constexpr std::uint32_t payload = 0x007fffffu;
inline constexpr std::uint32_t quietNan = 0x00400000u;  // the payload of the NaN arithmetic makes
}  // namespace floatBits

// A CSV cell's decimal: digits with an optional minus, point and exponent,
// within the float32 range (1e40 and 1e-50 are refused), "inf", or "nan"
// or "nan(0xHEX)" naming a NaN's payload, after an optional minus.
std::optional<float> parseDecimal(std::string_view text);

// A CSV cell's date: three int32 numbers joined by single hyphens, each
// with an optional minus, read as day, month and year: the shape export
// writes, with a year of at least four characters. Four digits first and
// one or two digits last is year, month and day instead (1990-03-05, as
// spreadsheets and pandas write dates); the two never meet, so every
// exported date reads back as it was. Four digits first with a last part
// of three characters is neither.
std::optional<date> parseExportedDate(std::string_view text);

}  // namespace lib::fields
