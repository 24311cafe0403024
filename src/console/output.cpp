#include "console/output.h"

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace lib::out {
namespace {

constexpr std::size_t capacity = 64 * 1024;
char buffer[capacity];
std::size_t used = 0;

void writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(STDOUT_FILENO, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone; there is no one left to tell
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// Room for `size` more bytes, flushing first when needed.
char* reserve(std::size_t size) {
  if (capacity - used < size) flush();
  return buffer + used;
}

}  // namespace

void flush() {
  writeAll(buffer, used);
  used = 0;
}

void text(std::string_view text) {
  if (text.size() > capacity) {
    flush();
    writeAll(text.data(), text.size());
    return;
  }
  std::memcpy(reserve(text.size()), text.data(), text.size());
  used += text.size();
}

void character(char c) {
  *reserve(1) = c;
  ++used;
}

void integer(std::int32_t value) {
  char* at = reserve(11);
  used = static_cast<std::size_t>(std::to_chars(at, buffer + capacity, value).ptr - buffer);
}

void padded(std::int32_t value, int width, char pad) {
  char digits[11];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  auto length = static_cast<int>(end - digits);
  char* at = reserve(static_cast<std::size_t>(width > length ? width : length));
  const char* from = digits;
  if (pad == '0' && value < 0) {  // the sign goes before the zeros
    *at++ = '-';
    ++from;
  }
  for (int i = length; i < width; ++i) *at++ = pad;
  std::memcpy(at, from, static_cast<std::size_t>(end - from));
  used = static_cast<std::size_t>(at + (end - from) - buffer);
}

void fixed2(float value) {
  // A float's integer part has at most 39 digits.
  char* at = reserve(48);
  used = static_cast<std::size_t>(
      std::to_chars(at, buffer + capacity, static_cast<double>(value), std::chars_format::fixed, 2).ptr - buffer);
}

}  // namespace lib::out
