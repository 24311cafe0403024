/*
 * Turns text into whole numbers, amounts and dates, giving nothing unless the entire text fits the
 * form asked for. Most parsers end in std::from_chars, which stops quietly at the first character
 * it can't use, so its end pointer is compared with the end of the text. The parsers for typed
 * answers drop surrounding blanks first; those for CSV cells take the text as it stands. No state
 * is kept between calls.
 */
#include "fields/values.h"

#include <bit>

namespace lib {

// Only the first two hyphens split the text, so a third one lands in the last part and fails its
// digit check. 2027-03-05 has a first part of four characters and gives day 5, month 3, year 2027.
std::optional<date> parseDate(std::string_view text) {
  auto digits = [](std::string_view part, std::size_t least, std::size_t most) -> std::optional<std::int32_t> {
    if (!fields::allDigits(part, least, most)) return std::nullopt;
    return parseInt32(part);
  };
  std::size_t first = text.find('-');
  // Without a first hyphen this stays npos, so the one test below covers both.
  std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view parts[] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                              text.substr(second + 1)};
  bool yearFirst = parts[0].size() == 4;
  std::optional<std::int32_t> day = yearFirst ? digits(parts[2], 1, 2) : digits(parts[0], 1, 2);
  std::optional<std::int32_t> month = digits(parts[1], 1, 2);
  std::optional<std::int32_t> year = yearFirst ? digits(parts[0], 4, 4) : digits(parts[2], 1, 4);
  if (!day || !month || !year) return std::nullopt;
  return date{*day, *month, *year};
}

}  // namespace lib

namespace lib::fields {
namespace {

bool startsWithNan(std::string_view text) {
  if (text.size() < 3) return false;
  // Setting bit 0x20 folds ASCII capitals to lower case, so "NaN" matches too.
  for (int i = 0; i < 3; ++i)
    if ((text[i] | 0x20) != "nan"[i]) return false;
  return true;
}

// "nan" or "nan(0xHEX)", after an optional minus: the NaN with that payload.
std::optional<float> parseNan(std::string_view text) {
  std::uint32_t bits = floatBits::exponent;
  if (text.starts_with('-')) {
    bits |= floatBits::sign;
    text.remove_prefix(1);
  }
  if (!startsWithNan(text)) return std::nullopt;
  text.remove_prefix(3);
  std::uint32_t payload = floatBits::quietNan;
  if (!text.empty()) {
    if (!text.starts_with("(0x") || !text.ends_with(')')) return std::nullopt;
    // Drops the three characters "(0x" and the closing bracket: "(0x1)" leaves "1". An empty rest
    // fails in from_chars.
    text = text.substr(3, text.size() - 4);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), payload, 16);
    // A zero payload under a full exponent would be an infinity, and one above 23 bits would spill
    // into the exponent and sign.
    if (error != std::errc{} || end != text.data() + text.size() || payload == 0 || payload > floatBits::payload)
      return std::nullopt;
  }
  return std::bit_cast<float>(bits | payload);
}

}  // namespace

bool allDigits(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int32_t> parseCount(std::string_view text) {
  if (!allDigits(text, 1, std::string_view::npos)) return std::nullopt;
  return parseInt32(text);
}

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "+5" gives 5, but "+-5" keeps its plus and is refused by parseInt32.
std::optional<std::int32_t> parseWhole(std::string_view text) {
  text = trimmed(text);
  // readInt takes a plus as well as a minus.
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  return parseInt32(text);
}

std::optional<float> parseAmount(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view number = text.starts_with('-') ? text.substr(1) : text;
  // Digits with an optional point and exponent, as readFloat takes them:
  // from_chars alone would take "inf", "nan" and hexadecimal as well.
  if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      !(number[0] == '.' || (number[0] >= '0' && number[0] <= '9')))
    return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The character check above lets "1-2" through; it is refused here because reading stops after
  // the 1.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<date> parseDay(std::string_view text) { return parseDate(trimmed(text)); }

std::optional<float> parseDecimal(std::string_view text) {
  // NaNs are taken out first so that their sign and payload bits are set exactly by parseNan.
  if (startsWithNan(text.starts_with('-') ? text.substr(1) : text)) return parseNan(text);
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numbers are read one after another, not split at hyphens, because each may have its own minus:
// "-5--3-1990" is day -5, month -3.
std::optional<date> parseExportedDate(std::string_view text) {
  std::int32_t parts[3];
  std::string_view texts[3];
  const char* at = text.data();
  const char* end = at + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at == end || *at++ != '-')) return std::nullopt;
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc{}) return std::nullopt;
    // The spelling is kept because the value loses leading zeros, and the width decides the order
    // below.
    texts[i] = {at, next};
    at = next;
  }
  if (at != end) return std::nullopt;
  if (!allDigits(texts[0], 4, 4) || texts[2].size() >= 4) return date{parts[0], parts[1], parts[2]};
  if (!allDigits(texts[1], 1, 2) || !allDigits(texts[2], 1, 2)) return std::nullopt;
  return date{parts[2], parts[1], parts[0]};
}

}  // namespace lib::fields
