// Standard output through one buffer. Nothing reaches the console until
// `flush`, which every console read calls first, so a prompt is always shown
// before the program waits; listings go out in large blocks: 64 KiB, or
// 1 MiB into a pipe (see `fitToStandardOutput`).
//
// Numbers are formatted as printf would write them ("%d", "%02d", "%4d",
// "%.2f" of a float), without a format-string parser.
//
// Stored text written by a `Row` reaches a terminal with each control byte
// (below 0x20, and 0x7f) shown as '?', so that a name cannot move the cursor,
// erase rows or forge them; into a pipe or a file it stays exact.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// For a read that waits at a terminal: writes every whole line held and
// hands back the unfinished last one, the prompt, without writing it.
std::string takePrompt();

namespace detail {
inline constexpr std::size_t capacity = 1024 * 1024;
extern char buffer[capacity];
extern std::size_t used;
extern std::size_t limit;  // flushed when this much is held; at most `capacity`
extern bool toTerminal;

// Replaces each control byte of `text` with '?'.
void mask(char* text, std::size_t size);
}  // namespace detail

// Writes one short piece of output, such as a listing's row, straight into
// the buffer: room for `Row::capacity` bytes is made once, when it starts.
class Row {
 public:
  static constexpr std::size_t capacity = 512;

  Row() {
    if (detail::limit - detail::used < capacity) flush();
    at_ = detail::buffer + detail::used;
  }
  ~Row() { detail::used = static_cast<std::size_t>(at_ - detail::buffer); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  Row& text(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  // Copies the whole field and keeps the part before its zero byte: one
  // fixed-size copy is cheaper than measuring first. Into a pipe or a file
  // the mask costs one well-predicted test.
  Row& text(const TextField& field) {
    std::memcpy(at_, field.bytes.data(), TextField::size);
    std::size_t size = field.view().size();
    if (detail::toTerminal) [[unlikely]]
      detail::mask(at_, size);
    at_ += size;
    return *this;
  }
  Row& character(char c) {
    *at_++ = c;
    return *this;
  }
  // "%d"
  Row& integer(std::int32_t value) {
    at_ = std::to_chars(at_, at_ + 11, value).ptr;
    return *this;
  }
  // "%0Nd" with pad '0', "%Nd" with pad ' '.
  Row& padded(std::int32_t value, int width, char pad);
  // "%.2f" of the value as a double.
  Row& fixed2(float value);
  // "%02d-%02d-%4d": a date as the issue listings and the desk write it.
  Row& day(const date& d) {
    return padded(d.day, 2, '0').character('-').padded(d.month, 2, '0').character('-').padded(d.year, 4, ' ');
  }

 private:
  char* at_;
};

}  // namespace lib::out
