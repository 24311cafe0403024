#include "console/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "io/io.h"

namespace lib::out {
namespace detail {
char buffer[capacity];  // untouched pages past `limit` take no memory
std::size_t used = 0;
std::size_t limit = 64 * 1024;
bool toTerminal = false;
}  // namespace detail

bool masksStoredText() { return detail::toTerminal; }

void stored(std::string_view text) { out::text(detail::toTerminal ? lib::text::masked(text) : std::string(text)); }

std::string count(std::uint64_t number, std::string_view one, std::string_view many) {
  std::string text = std::to_string(number);
  text += ' ';
  text += number == 1 ? one : many;
  return text;
}

namespace {

// The error of a write that failed while a writer's step held the signals;
// 0 when none did.
int heldError = 0;

// Set by the program's edge: says what failed and ends the program.
FailureHandler failureHandler = nullptr;

// A console that cannot take the output: nothing more is written to it, not
// even by the report, and the edge's handler ends the program. Without one
// (a program with no edge) the output is dropped and writing goes on.
void outputFailed(int error) {
  detail::used = 0;
  heldError = 0;
  if (failureHandler) failureHandler(error);
}

// Except in the middle of a writer's step (a commit says its success
// there): the step ends first, as it does for a signal that came meanwhile,
// and the next write, or the program's end, ends the program.
void writeFailed(int error) {
  if (!io::SignalsHeld::active()) outputFailed(error);
  detail::used = 0;
  heldError = error;
}

void writeAll(const char* data, std::size_t size) {
  if (heldError != 0) {
    if (!io::SignalsHeld::active()) outputFailed(heldError);
    return;  // nothing more reaches a console that failed
  }
  while (size > 0) {
    ssize_t wrote = ::write(STDOUT_FILENO, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // left non-blocking by another program: wait for room
        pollfd room{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&room, 1, -1);
        continue;
      }
      writeFailed(errno);
      return;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

void setFailureHandler(FailureHandler handler) { failureHandler = handler; }

void flush() {
  writeAll(detail::buffer, detail::used);
  detail::used = 0;
}

Piece::Piece(std::size_t rows) : data_(new char[rows * Row::capacity]) {}

void write(const Piece& piece) {
  flush();
  writeAll(piece.view().data(), piece.view().size());
}

std::string takePrompt() {
  using detail::buffer, detail::used;
  const char* lineEnd = static_cast<const char*>(::memrchr(buffer, '\n', used));
  std::size_t whole = lineEnd ? static_cast<std::size_t>(lineEnd - buffer) + 1 : 0;
  std::string prompt(buffer + whole, used - whole);
  writeAll(buffer, whole);
  used = 0;
  return prompt;
}

void fitToStandardOutput() {
  detail::toTerminal = ::isatty(STDOUT_FILENO);
  struct stat output;
  if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISFIFO(output.st_mode)) return;
  // Refused (a limit for unprivileged users, an old kernel): carry on as is.
  int size = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(detail::capacity));
  if (size < 0) size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size > static_cast<int>(detail::limit)) detail::limit = std::min<std::size_t>(size, detail::capacity);
}

void text(std::string_view text) {
  using detail::buffer, detail::limit, detail::used;
  if (text.empty()) return;  // its data may be null, which memcpy may not take
  if (limit - used < text.size()) flush();
  if (text.size() > limit) {
    writeAll(text.data(), text.size());
    return;
  }
  std::memcpy(buffer + used, text.data(), text.size());
  used += text.size();
}

Row& Row::padded(std::int32_t value, int width, char pad) {
  char digits[11];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const char* from = digits;
  if (pad == '0' && value < 0) {  // the sign goes before the zeros
    *at_++ = *from++;
    --width;
  }
  for (auto length = end - from; length < width; ++length) *at_++ = pad;
  return text({from, static_cast<std::size_t>(end - from)});
}

}  // namespace lib::out
