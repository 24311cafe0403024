#include "interchange/values.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>

#include "console/text.h"
#include "interchange/csv.h"

namespace lib::interchange {
namespace {

constexpr std::uint32_t signBit = 0x80000000u;
constexpr std::uint32_t exponentBits = 0x7f800000u;
constexpr std::uint32_t payloadBits = 0x007fffffu;
constexpr std::uint32_t quietNan = 0x00400000u;  // the payload of the NaN arithmetic makes

// A float as the shortest text that reads back as its bits.
void writeDecimal(out::Row& row, float value) {
  char text[32];
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t payload = bits & payloadBits;
  if ((bits & exponentBits) != exponentBits || payload == 0) {  // not a NaN
    row.text({text, std::to_chars(text, text + sizeof text, value).ptr});
    return;
  }
  row.text(bits & signBit ? "-nan" : "nan");
  if (payload == quietNan) return;
  row.text("(0x").text({text, std::to_chars(text, text + sizeof text, payload, 16).ptr}).character(')');
}

bool allDigits(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Three int32 numbers joined by single hyphens, each with an optional minus,
// read as day, month and year: the shape export writes, with a year of at
// least four characters. Four digits first and one or two digits last is
// year, month and day instead (1990-03-05, as spreadsheets and pandas write
// dates); the two never meet, so every exported date reads back as it was.
// Four digits first with a last part of three characters is neither.
bool parseDate(std::string_view text, date& value) {
  std::int32_t parts[3];
  std::string_view texts[3];
  const char* at = text.data();
  const char* end = at + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at == end || *at++ != '-')) return false;
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc{}) return false;
    texts[i] = {at, next};
    at = next;
  }
  if (at != end) return false;
  if (!allDigits(texts[0], 4, 4)) {
    value = {parts[0], parts[1], parts[2]};
    return true;
  }
  if (texts[2].size() >= 4) {
    value = {parts[0], parts[1], parts[2]};
    return true;
  }
  if (!allDigits(texts[1], 1, 2) || !allDigits(texts[2], 1, 2)) return false;
  value = {parts[2], parts[1], parts[0]};
  return true;
}

// A cell a spreadsheet would take for a formula, after any quotes that
// guard it: export puts one more quote before such text, import takes one
// away, so that every text reads back as it was.
bool looksLikeFormula(std::string_view text) {
  std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos && std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos;
}

// The field's rule, which takes only UTF-8 text (console/text.h): a file's
// encoding, which the console's character set need not share, so a refusal
// for it says how to convert the file.
std::string checkText(const Column& column, std::string_view text) {
  std::string reason;
  if (column.rule) {
    reason = fields::refusal(*column.rule, text);
  } else if (text.size() > TextField::maxLength) {
    reason = "is too long: at most 19 bytes";
  } else if (!lib::text::isUtf8(text)) {
    reason = fields::notUtf8;
  }
  if (reason == fields::notUtf8) reason += " (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8)";
  return reason;
}

// Holds a value read to the column's rule, when it has one.
template <class V> std::string checked(const Column& column, const V& value) {
  return column.rule ? fields::refusal(*column.rule, value) : std::string();
}

bool startsWithNan(std::string_view text) {
  if (text.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if ((text[i] | 0x20) != "nan"[i]) return false;
  return true;
}

// "nan" or "nan(0xHEX)", after an optional minus: the NaN with that payload.
bool parseNan(std::string_view text, float& value) {
  std::uint32_t bits = exponentBits;
  if (text.starts_with('-')) {
    bits |= signBit;
    text.remove_prefix(1);
  }
  if (!startsWithNan(text)) return false;
  text.remove_prefix(3);
  std::uint32_t payload = quietNan;
  if (!text.empty()) {
    if (!text.starts_with("(0x") || !text.ends_with(')')) return false;
    text = text.substr(3, text.size() - 4);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), payload, 16);
    if (error != std::errc{} || end != text.data() + text.size() || payload == 0 || payload > payloadBits) return false;
  }
  value = std::bit_cast<float>(bits | payload);
  return true;
}

// Out of range either way (1e40, 1e-50) is refused: from_chars says so.
bool parseDecimal(std::string_view text, float& value) {
  if (startsWithNan(text.starts_with('-') ? text.substr(1) : text)) return parseNan(text, value);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

void writeValue(out::Row& row, const Column& column, const char* record) {
  const char* field = record + column.offset;
  switch (column.kind) {
    case Kind::text: {
      TextField text;
      codec::get(field, text);
      bool guarded = looksLikeFormula(text.view());
      if (!guarded && !out::masksStoredText()) {
        csv::writeField(row, text.view());
        break;
      }
      std::string shown = guarded ? "'" : "";
      shown += text.view();
      // At a terminal the CSV is for reading: masked as the listings are.
      if (out::masksStoredText()) shown.resize(lib::text::mask(shown.data(), shown.size()));
      csv::writeField(row, shown);
      break;
    }
    case Kind::integer: {
      std::int32_t value;
      codec::get(field, value);
      row.integer(value);
      break;
    }
    case Kind::decimal: {
      float value;
      codec::get(field, value);
      writeDecimal(row, value);
      break;
    }
    case Kind::date: {
      date value;
      codec::get(field, value);
      row.padded(value.day, 2, '0').character('-').padded(value.month, 2, '0').character('-');
      row.padded(value.year, 4, '0');
      break;
    }
  }
}

std::string parseValue(const Column& column, std::string_view text, char* record) {
  char* field = record + column.offset;
  std::string what;
  switch (column.kind) {
    case Kind::text: {
      if (text.starts_with('\'') && looksLikeFormula(text.substr(1))) text.remove_prefix(1);
      what = checkText(column, text);
      if (what.empty()) codec::put(field, *TextField::from(text));
      break;
    }
    case Kind::integer: {
      std::optional<std::int32_t> value = parseInt32(text);
      what = !value ? "is not a whole number in the int32 range" : checked(column, *value);
      if (what.empty()) codec::put(field, *value);
      break;
    }
    case Kind::decimal: {
      float value;
      what = !parseDecimal(text, value) ? "is not a decimal number in the float32 range" : checked(column, value);
      if (what.empty()) codec::put(field, value);
      break;
    }
    case Kind::date: {
      date value;
      what = !parseDate(text, value) ? "is not a date D-M-Y of whole numbers in the int32 range, nor YYYY-MM-DD"
                                     : checked(column, value);
      if (what.empty()) codec::put(field, value);
      break;
    }
  }
  // Said after the column's name: "age: not a whole number from 1 to 150".
  return what.starts_with("is ") ? what.substr(3) : what;
}

std::string quoted(std::string_view text) { return fields::quoted(text); }

}  // namespace lib::interchange
