// Number formatting for the listings, as printf would write it ("%u", and
// "%.2f" of a float), by multiplying instead of dividing and without a
// format-string parser: a listing writes a few numbers a row, a million
// rows at a time. console/output.h's Row writes its numbers through these.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace lib::digits {

// "00" to "99".
inline constexpr auto digitPairs = [] {
  std::array<char, 200> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[2 * n] = static_cast<char>('0' + n / 10);
    pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

// How many decimal digits `value` has.
inline int digitCount(std::uint32_t value) {
  static constexpr std::uint32_t powers[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  int guess = ((32 - std::countl_zero(value | 1)) * 1233) >> 12;  // log10 of the bit width's power of two
  return guess + 1 - (value < powers[guess]);
}

// The eight decimal digits of `value` (below 10^8), leading zeros included,
// as the bytes of a word from its lowest: four digits in each half, two in
// each quarter, one in each byte, by multiplying instead of dividing.
inline std::uint64_t eightDigits(std::uint32_t value) {
  std::uint64_t fours = (value / 10000) | (static_cast<std::uint64_t>(value % 10000) << 32);
  std::uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007f0000007fu;  // each half / 100
  std::uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  std::uint64_t tens = ((twos * 103) >> 10) & 0x000f000f000f000fu;  // each quarter / 10
  return (tens | ((twos - tens * 10) << 8)) | 0x3030303030303030u;
}

// Writes the decimal digits of `value` at `at`, as "%u" would; returns
// their end. A number below 100 (an age, a semester, a day) is written as
// it is; a longer one as its eight digits, of which the leading zeros are
// left out: a column of numbers takes the same branch row after row.
[[gnu::always_inline]] inline char* writeDigits(char* at, std::uint32_t value) {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value < 100) {
    std::memcpy(at, &digitPairs[2 * value], 2);
    return at + 2;
  }
  int length = digitCount(value);
  if (length > 8) [[unlikely]]
    return std::to_chars(at, at + 10, value).ptr;
  std::uint64_t digits = eightDigits(value) >> ((8 - length) * 8);
  std::memcpy(at, &digits, sizeof digits);
  return at + length;
}

// The same, without a branch on the length below 10^8: for a column whose
// numbers are of any length row after row (prices), where the steps above
// would be guessed wrong. It may write up to eight bytes past the digits (a
// row has the room).
inline char* writeDigitsOfAnyLength(char* at, std::uint32_t value) {
  int length = digitCount(value);
  if (length > 8) [[unlikely]]
    return writeDigits(at, value);
  std::uint64_t digits = eightDigits(value) >> ((8 - length) * 8);
  std::memcpy(at, &digits, sizeof digits);
  return at + length;
}

// Room `writeFixed2` may need: a sign, the digits of the largest float, the
// point and two decimals, with room to spare.
inline constexpr std::size_t fixed2Room = 48;

// Writes "%.2f" of `value` as a double at `at`; returns the end. The float
// is exactly mantissa * 2^-shift. Below 2^32 the value in hundredths,
// mantissa * 100 * 2^-shift, is rounded half to even in 64-bit integers, as
// printf rounds the exact binary value; larger values, infinities and NaN
// take the general path. It may write up to eight bytes past its end, as
// `writeDigitsOfAnyLength` does.
[[gnu::always_inline]] inline char* writeFixed2(char* at, float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  int exponent = static_cast<int>((bits >> 23) & 0xff);
  std::uint64_t mantissa = bits & 0x7fffff;
  if (exponent == 0xff || exponent >= 127 + 32)
    return std::to_chars(at, at + fixed2Room, static_cast<double>(value), std::chars_format::fixed, 2).ptr;
  if (bits >> 31) *at++ = '-';
  if (exponent != 0) {
    mantissa |= 0x800000;
  } else {
    exponent = 1;  // subnormal
  }
  int shift = 150 - exponent;
  std::uint64_t hundredths;
  if (shift <= 0) {
    hundredths = (mantissa << -shift) * 100;
  } else if (shift >= 40) {
    hundredths = 0;  // below 2^-16, far from 0.005
  } else {
    std::uint64_t scaled = mantissa * 100;
    std::uint64_t half = std::uint64_t{1} << (shift - 1);
    std::uint64_t rest = scaled & ((half << 1) - 1);
    hundredths = scaled >> shift;
    hundredths += (rest > half) | ((rest == half) & hundredths);  // without a branch: it is a coin toss
  }
  at = writeDigitsOfAnyLength(at, static_cast<std::uint32_t>(hundredths / 100));  // below 2^32
  *at++ = '.';
  std::memcpy(at, &digitPairs[2 * (hundredths % 100)], 2);
  return at + 2;
}

}  // namespace lib::digits
