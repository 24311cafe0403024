// Standard output through one buffer. Nothing reaches the console until
// `flush`, which every console read calls first, so a prompt is always shown
// before the program waits; listings go out in large blocks: 64 KiB, or
// 1 MiB into a pipe (see `fitToStandardOutput`).
//
// Numbers are formatted as printf would write them ("%d", "%02d", "%4d",
// "%.2f" of a float), without a format-string parser (passes/digits.h).
//
// Stored text written by a `Row` reaches a terminal masked (console/text.h):
// each control character, C0, DEL and C1, and each byte that is no part of
// a UTF-8 character, shown as '?', so that a name cannot move the cursor,
// erase rows, forge them or change the terminal's state; into a pipe or a
// file it stays exact.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/text.h"
#include "passes/digits.h"
#include "records/records.h"

namespace lib::out {

void text(std::string_view text);
void flush();
// Stored text longer than a `Row` takes (a whole title or name), masked at
// a terminal as a row masks a field.
void stored(std::string_view text);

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
  // Stored text of any length the row has room for (a whole title or
  // name: `Piece` rows of their own), masked as a field is.
  Row& stored(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    std::size_t size = text.size();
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
    at_ = digits::writeDigits(at_, magnitude);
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
  at_ = digits::writeFixed2(at_, value);
  return *this;
}

}  // namespace lib::out
