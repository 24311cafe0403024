#include "interchange/values.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "console/text.h"
#include "fields/values.h"
#include "interchange/csv.h"

namespace lib::interchange {
namespace {

// A float as the shortest text that reads back as its bits.
void writeDecimal(out::Row& row, float value) {
  char text[32];
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t payload = bits & fields::floatBits::payload;
  if ((bits & fields::floatBits::exponent) != fields::floatBits::exponent || payload == 0) {  // not a NaN
    row.text({text, std::to_chars(text, text + sizeof text, value).ptr});
    return;
  }
  row.text(bits & fields::floatBits::sign ? "-nan" : "nan");
  if (payload == fields::floatBits::quietNan) return;
  row.text("(0x").text({text, std::to_chars(text, text + sizeof text, payload, 16).ptr}).character(')');
}

// A cell a spreadsheet would take for a formula, after any quotes that
// guard it: export puts one more quote before such text, import takes one
// away, so that every text reads back as it was.
bool looksLikeFormula(std::string_view text) {
  std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos && std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos;
}

}  // namespace

void writeText(out::Row& row, std::string_view text) {
  bool guarded = looksLikeFormula(text);
  if (!guarded && !out::masksStoredText()) {
    csv::writeField(row, text);
    return;
  }
  std::string shown = guarded ? "'" : "";
  shown += text;
  // At a terminal the CSV is for reading: masked as the listings are.
  if (out::masksStoredText()) shown.resize(lib::text::mask(shown.data(), shown.size()));
  csv::writeField(row, shown);
}

namespace {

// The field's rule, which takes only UTF-8 text (console/text.h): a file's
// encoding, which the console's character set need not share, so a refusal
// for it says how to convert the file.
std::string checkText(const Column& column, std::string_view text) {
  std::string reason;
  if (column.rule) {
    reason = fields::refusal(*column.rule, text);
  } else if (text.size() > TextField::maxLength) {
    reason = "is too long: " + std::string(limits::textLimitWords);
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

// A cell that holds no value of the column's kind, said in the words its
// rule says it in at the console; `otherwise` for a column with no rule.
template <class V> std::string notA(const Column& column, std::string_view otherwise) {
  return column.rule ? fields::notA(*column.rule, V{}) : std::string(otherwise);
}

}  // namespace

void writeValue(out::Row& row, const Column& column, const char* record) {
  const char* field = record + column.offset;
  switch (column.kind) {
    case Kind::text: {
      TextField text;
      codec::get(field, text);
      writeText(row, text.view());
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

std::string parseValue(const Column& column, std::string_view text, char* record, std::string_view* whole) {
  char* field = record + column.offset;
  std::string what;
  if (whole) *whole = {};
  switch (column.kind) {
    case Kind::text: {
      if (text.starts_with('\'') && looksLikeFormula(text.substr(1))) text.remove_prefix(1);
      what = checkText(column, text);
      if (!what.empty()) break;
      {
        const std::string_view stored = column.rule ? fields::storedText(*column.rule, text) : text;
        codec::put(field, lib::text::toField(stored));
        if (whole && stored.size() > TextField::maxLength) *whole = stored;
      }
      break;
    }
    case Kind::integer: {
      std::optional<std::int32_t> value = parseInt32(text);
      what = !value ? notA<std::int32_t>(column, "is not a whole number") : checked(column, *value);
      if (what.empty()) codec::put(field, *value);
      break;
    }
    case Kind::decimal: {
      std::optional<float> value = fields::parseDecimal(text);
      what = !value ? notA<float>(column, "is not an amount such as 12.50") : checked(column, *value);
      if (what.empty()) codec::put(field, *value);
      break;
    }
    case Kind::date: {
      std::optional<date> value = fields::parseExportedDate(text);
      what = !value ? notA<date>(column, "is not a date as DD-MM-YYYY") : checked(column, *value);
      if (what.empty()) codec::put(field, *value);
      break;
    }
  }
  // Said after the column's name: "age: not a whole number from 1 to 150".
  return what.starts_with("is ") ? what.substr(3) : what;
}

}  // namespace lib::interchange
