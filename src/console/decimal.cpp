#include "console/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace lib {

float Decimal::value(bool negative) const {
  if (count_ == 0) return negative ? -0.0f : 0.0f;
  char text[kept + 40];
  char* at = text;
  if (negative) *at++ = '-';
  *at++ = '0';
  *at++ = '.';
  std::memcpy(at, digits_, count_);
  at += count_;
  if (sticky_) *at++ = '1';
  *at++ = 'e';
  // Far beyond the range of a float either way, and short to write.
  std::int64_t exponent = std::clamp<std::int64_t>(exponent_ + (exponentNegative_ ? -written_ : written_), -1'000'000,
                                                   1'000'000);
  at = std::to_chars(at, text + sizeof text - 1, exponent).ptr;
  *at = '\0';
  return std::strtof(text, nullptr);
}

}  // namespace lib
