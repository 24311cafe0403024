#include "interchange/values.h"

#include <bit>
#include <charconv>
#include <cstdint>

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

bool parseDate(std::string_view text, date& value) {
  const char* at = text.data();
  const char* end = at + text.size();
  for (std::int32_t* part : {&value.day, &value.month, &value.year}) {
    if (part != &value.day && (at == end || *at++ != '-')) return false;
    auto [next, error] = std::from_chars(at, end, *part);
    if (error != std::errc{}) return false;
    at = next;
  }
  return at == end;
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
      csv::writeField(row, text.view());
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

std::string_view parseValue(const Column& column, std::string_view text, char* record) {
  char* field = record + column.offset;
  switch (column.kind) {
    case Kind::text: {
      if (text.size() > TextField::maxLength) return "longer than 19 bytes";
      if (text.find('\0') != std::string_view::npos) return "holds a zero byte";
      codec::put(field, *TextField::from(text));
      return {};
    }
    case Kind::integer: {
      std::optional<std::int32_t> value = parseInt32(text);
      if (!value) return "not a whole number in the int32 range";
      codec::put(field, *value);
      return {};
    }
    case Kind::decimal: {
      float value;
      if (!parseDecimal(text, value)) return "not a decimal number in the float32 range";
      codec::put(field, value);
      return {};
    }
    case Kind::date: {
      date value;
      if (!parseDate(text, value)) return "not a date D-M-Y of whole numbers in the int32 range";
      codec::put(field, value);
      return {};
    }
  }
  return "of no known kind";
}

}  // namespace lib::interchange
