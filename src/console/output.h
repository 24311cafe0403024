// Standard output through one buffer. Nothing reaches the console until
// `flush`, which every console read calls first, so a prompt is always shown
// before the program waits; listings go out in large blocks: 64 KiB, or
// 1 MiB into a pipe (see `fitToStandardOutput`).
//
// Numbers are formatted as printf would write them ("%d", "%02d", "%4d",
// "%.2f" of a float), without a format-string parser.
//
// Stored text written by a `Row` reaches a terminal masked (console/text.h):
// each control character, C0, DEL and C1, and each byte that is no part of
// a UTF-8 character, shown as '?', so that a name cannot move the cursor,
// erase rows, forge them or change the terminal's state; into a pipe or a
// file it stays exact.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/text.h"
#include "records/records.h"

namespace lib::out {

void text(std::string_view text);
void flush();

// A count and its noun, which agree: "1 record", "2 records", "0 records".
std::string count(std::uint64_t number, std::string_view one, std::string_view many);

// Into a pipe, a block of 64 KiB fills a pipe of the usual size and every
// block then waits for the reader: asks for a 1 MiB pipe and, when given
// more room than a block, writes blocks of up to 1 MiB. At a terminal,
// stored text is masked from now on. Called once, before the first output.
void fitToStandardOutput();

// What a failed write to standard output calls with its errno: set by the
// program's edge (cli/edge.h), which says it and ends the program. Called
// at once outside a writer's step; within one, at the first write after the
// step, or the program's end.
using FailureHandler = void (*)(int error);
void setFailureHandler(FailureHandler handler);

// Whether stored text is masked: standard output is a terminal. For text
// that reaches it other than through `Row::text` (export's fields).
bool masksStoredText();

// For a read that waits at a terminal: writes every whole line held and
// hands back the unfinished last one, the prompt, without writing it.
std::string takePrompt();

namespace detail {
inline constexpr std::size_t capacity = 1024 * 1024;
extern char buffer[capacity];
extern std::size_t used;
extern std::size_t limit;  // flushed when this much is held; at most `capacity`
extern bool toTerminal;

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
}  // namespace detail

// Rows made away from the buffer, by another thread or ahead of their turn,
// and written out whole by `write`. It holds `rows` rows: the room is taken
// at once and its pages only as they are written.
class Piece {
 public:
  explicit Piece(std::size_t rows);
  std::string_view view() const { return {data_.get(), used_}; }
  void clear() { used_ = 0; }

 private:
  friend class Row;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
};

// Writes what the buffer holds, then `piece`, straight to standard output.
void write(const Piece& piece);

// Writes one short piece of output, such as a listing's row, straight into
// the buffer, or into a piece: room for `Row::capacity` bytes is made once,
// when it starts.
class Row {
 public:
  static constexpr std::size_t capacity = 512;

  Row() : base_(detail::buffer), used_(&detail::used) {
    if (detail::limit - detail::used < capacity) flush();
    at_ = detail::buffer + detail::used;
  }
  // A row of `piece`, which has room for it.
  explicit Row(Piece& piece) : base_(piece.data_.get()), used_(&piece.used_), at_(base_ + piece.used_) {}
  ~Row() { *used_ = static_cast<std::size_t>(at_ - base_); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  [[gnu::always_inline]] Row& text(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  // Copies the whole field and keeps the part before its zero byte: one
  // fixed-size copy is cheaper than measuring first. Into a pipe or a file
  // the mask costs one well-predicted test.
  [[gnu::always_inline]] Row& text(const TextField& field) {
    std::memcpy(at_, field.bytes.data(), TextField::size);
    std::size_t size = field.view().size();
    if (detail::toTerminal) [[unlikely]]
      size = lib::text::mask(at_, size);
    at_ += size;
    return *this;
  }
  [[gnu::always_inline]] Row& character(char c) {
    *at_++ = c;
    return *this;
  }
  // "%d"
  [[gnu::always_inline]] Row& integer(std::int32_t value) {
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
      *at_++ = '-';
      magnitude = 0u - magnitude;
    }
    at_ = detail::writeDigits(at_, magnitude);
    return *this;
  }
  // "%0Nd" with pad '0', "%Nd" with pad ' '.
  Row& padded(std::int32_t value, int width, char pad);
  // "%.2f" of the value as a double. Inline: a book listing writes one a
  // row.
  Row& fixed2(float value);
  // "%02d-%02d-%4d": a date as the issue listings and the desk write it.
  Row& day(const date& d) {
    return padded(d.day, 2, '0').character('-').padded(d.month, 2, '0').character('-').padded(d.year, 4, ' ');
  }

 private:
  char* base_;
  std::size_t* used_;
  char* at_;
};

inline Row& Row::fixed2(float value) {
  // The float is exactly mantissa * 2^-shift. Below 2^32 the value in
  // hundredths, mantissa * 100 * 2^-shift, is rounded half to even in 64-bit
  // integers, as printf rounds the exact binary value; larger values,
  // infinities and NaN take the general path.
  auto bits = std::bit_cast<std::uint32_t>(value);
  int exponent = static_cast<int>((bits >> 23) & 0xff);
  std::uint64_t mantissa = bits & 0x7fffff;
  if (exponent == 0xff || exponent >= 127 + 32) {
    at_ = std::to_chars(at_, at_ + 48, static_cast<double>(value), std::chars_format::fixed, 2).ptr;
    return *this;
  }
  if (bits >> 31) *at_++ = '-';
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
  at_ = detail::writeDigitsOfAnyLength(at_, static_cast<std::uint32_t>(hundredths / 100));  // below 2^32
  *at_++ = '.';
  std::memcpy(at_, &detail::digitPairs[2 * (hundredths % 100)], 2);
  at_ += 2;
  return *this;
}

}  // namespace lib::out
