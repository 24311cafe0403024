#include "console/text.h"

namespace lib::text {
namespace {

bool isAsciiControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// U+0080 to U+009F, given a whole character of two bytes or more.
bool isC1(const char* character) {
  return static_cast<unsigned char>(character[0]) == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
}

}  // namespace

std::size_t characterLength(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char lead = at[0];
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the byte after the lead
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong below U+0800
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong below U+10000
    if (lead == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;  // a continuation byte, C0 and C1 (overlong forms of ASCII), or F5 to FF
  }
  if (text.size() < length || at[1] < low || at[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (at[i] < 0x80 || at[i] > 0xbf) return 0;
  return length;
}

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = characterLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) count += (static_cast<unsigned char>(byte) & 0xc0) != 0x80;
  return count;
}

std::string_view cut(std::string_view text, std::size_t most) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    std::size_t length = characterLength(text.substr(kept));
    if (length == 0) length = 1;  // no character: a byte of its own
    if (kept + length > most) break;
    kept += length;
  }
  return text.substr(0, kept);
}

TextField toField(std::string_view text) { return *TextField::from(cut(text, TextField::maxLength)); }

Fault faultOf(std::string_view text) {
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
      if (isAsciiControl(byte)) return Fault::control;
      text.remove_prefix(1);
      continue;
    }
    std::size_t length = characterLength(text);
    if (length == 0) return Fault::notUtf8;
    if (isC1(text.data())) return Fault::control;
    text.remove_prefix(length);
  }
  return Fault::none;
}

std::size_t mask(char* text, std::size_t size) {
  char* to = text;
  const char* from = text;
  const char* end = text + size;
  while (from != end) {
    auto byte = static_cast<unsigned char>(*from);
    if (byte < 0x80) {
      *to++ = isAsciiControl(byte) ? '?' : *from;
      ++from;
      continue;
    }
    std::size_t length = characterLength({from, static_cast<std::size_t>(end - from)});
    if (length == 0 || isC1(from)) {
      *to++ = '?';
      from += length == 0 ? 1 : length;  // a byte that is no character: the next may start one
      continue;
    }
    for (const char* last = from + length; from != last;) *to++ = *from++;
  }
  return static_cast<std::size_t>(to - text);
}

std::string masked(std::string_view text) {
  std::string shown(text);
  shown.resize(mask(shown.data(), shown.size()));
  return shown;
}

}  // namespace lib::text
