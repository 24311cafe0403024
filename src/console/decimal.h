// A decimal number as it is typed, read digit by digit in constant memory
// however long it is, and rounded once to the nearest float32. The console
// reads amounts with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lib {

// A decimal number read in constant memory, however long it is: its first
// `kept` significant digits, whether any non-zero digit followed them, and
// the power of ten of its first significant digit.
class Decimal {
 public:
  // Enough for the exact rounding of every float32: a value halfway between
  // two floats has fewer significant digits than this.
  static constexpr std::size_t kept = 200;

  // Digits of the integer part, or of the fraction part, as they come.
  void integerDigit(char digit) {
    if (count_ == 0 && digit == '0') return;  // leading zeros mean nothing
    ++exponent_;
    keep(digit);
  }
  void fractionDigit(char digit) {
    if (count_ == 0 && digit == '0') {
      --exponent_;
      return;
    }
    keep(digit);
  }
  void exponentDigit(char digit) { written_ = std::min<std::int64_t>(written_ * 10 + (digit - '0'), writtenLimit); }
  void negativeExponent() { exponentNegative_ = true; }

  // The nearest float32. Digits past the kept ones only tell whether the
  // value lies above the kept part, which one more non-zero digit says as
  // well.
  float value(bool negative) const;

 private:
  // An exponent written with more digits than this is held at it: beyond
  // any count of digits that could make up for it, far from overflowing.
  static constexpr std::int64_t writtenLimit = 100'000'000'000'000'000;

  void keep(char digit) {
    if (count_ < kept) {
      digits_[count_++] = digit;
    } else if (digit != '0') {
      sticky_ = true;
    }
  }

  char digits_[kept];
  std::size_t count_ = 0;
  bool sticky_ = false;
  std::int64_t exponent_ = 0;  // the value is 0.DIGITS times 10^exponent_; one step per digit read
  std::int64_t written_ = 0;   // the exponent written after e or E
  bool exponentNegative_ = false;
};

}  // namespace lib
