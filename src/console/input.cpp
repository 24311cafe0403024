#include "console/input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "console/decimal.h"
#include "console/editing.h"
#include "console/output.h"
#include "console/terminal.h"

namespace lib {
namespace {

constexpr int endOfFile = -1;

ReadFailureHandler readFailureHandler = nullptr;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

class InputBuffer {
 public:
  // The character `ahead` places past the next one, without taking it.
  int peek(std::size_t ahead = 0) {
    while (end_ - begin_ <= ahead) {
      if (!fill()) return endOfFile;
    }
    if (ahead == 0 && atLineStart_) lineLookedAt_ = true;
    return static_cast<unsigned char>(buffer_[begin_ + ahead]);
  }

  int get() {
    int c = peek();
    if (c != endOfFile) {
      ++begin_;
      if (atLineStart_) ++line_;
      atLineStart_ = c == '\n';
      lineLookedAt_ = false;
      if (typed_ && typed_->size() < Line::kept && !(typed_->empty() && isSpace(c)))
        typed_->push_back(static_cast<char>(c));
    }
    return c;
  }

  // The line the next character taken stands on.
  std::size_t line() const { return atLineStart_ ? line_ + 1 : line_; }

  void stop() {
    begin_ = end_ = 0;
    ended_ = true;
  }

  bool ended() const { return ended_; }

  // Where the characters taken are kept while an answer is being read.
  void keepTyped(std::string* typed) { typed_ = typed; }

  // True when no character of the current line is pending: the last one
  // taken was a line break and no read has looked at what follows it.
  bool nothingPending() const { return atLineStart_ && !lineLookedAt_; }

  // Whether the next line read is a password, never given to the editor.
  void setSecret(bool secret) { secret_ = secret; }

  // Every read starts here, so that the prompt before it is shown. The line
  // editor shows it itself, as the first part of the line it edits.
  void showPrompt() const {
    if (!editing::active() || secret_) out::flush();
  }

 private:
  bool fill() {
    if (ended_) return false;
    if (begin_ > 0) {
      std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (editing::active() && !secret_) {
      ssize_t got = editing::read(buffer_ + end_, sizeof buffer_ - end_, out::takePrompt());
      if (got < 0) return failed(errno);
      if (got == 0) return end();
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    for (;;) {
      ssize_t got = ::read(STDIN_FILENO, buffer_ + end_, sizeof buffer_ - end_);
      if (got > 0) {
        end_ += static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) {
        // Left non-blocking by another program: only a true end of file
        // ends the input, so wait until there is something to read.
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      if (got < 0) return failed(errno);
      return end();
    }
  }

  // A read that fails is no end of input: what it would have given is
  // unknown, so the line it cuts short is no answer and no later question
  // is answered. The program ends there, as it does when standard output
  // fails: the edge's handler says it and exits with status 1. It ends the
  // program at once, rather than the failure being kept for the edge to
  // find at the end, because the operation and the menus around it would
  // otherwise run on to what they do at the end of input.
  bool failed(int error) {
    ended_ = true;
    endLineAtTerminal();
    if (readFailureHandler) readFailureHandler(error);
    return false;
  }

  // Ctrl-D at a terminal leaves the cursor after the prompt, or after what
  // was typed: the line is ended, so that what comes next, the shell's
  // prompt among it, starts a line of its own. A password's line is ended
  // by `readPassword`, which ends it after every answer.
  bool end() {
    ended_ = true;
    if (!secret_) endLineAtTerminal();
    return false;
  }

  static void endLineAtTerminal() {
    static const bool atTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (atTerminal) out::text("\n");
  }

  char buffer_[64 * 1024];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool secret_ = false;
  bool atLineStart_ = true;
  bool lineLookedAt_ = false;
  std::size_t line_ = 0;  // lines begun so far
  std::string* typed_ = nullptr;
};

InputBuffer input;

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isSign(int c) { return c == '+' || c == '-'; }

// Skips white space; false when input ends first.
bool skipSpace() {
  while (isSpace(input.peek())) input.get();
  return input.peek() != endOfFile;
}

// An optional sign and digits, at most `width` characters with the sign
// counted; nothing when no digit was found or the number leaves int32.
std::optional<std::int32_t> takeNumber(std::size_t width) {
  std::size_t taken = 0;
  bool negative = false;
  if (isSign(input.peek()) && taken < width) {
    negative = input.get() == '-';
    ++taken;
  }
  std::int64_t magnitude = 0;
  bool digits = false, overflow = false;
  while (taken < width && isDigit(input.peek())) {
    magnitude = magnitude * 10 + (input.get() - '0');
    if (magnitude > std::int64_t{INT32_MAX} + 1) {
      overflow = true;
      magnitude = INT32_MAX;  // keep consuming the digits without overflowing
    }
    digits = true;
    ++taken;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (!digits || overflow || value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

}  // namespace

std::optional<Line> readLine() {
  input.showPrompt();
  if (input.peek() == endOfFile) return std::nullopt;
  Line line;
  std::size_t length = 0;
  for (int c = input.get(); c != '\n' && c != endOfFile; c = input.get()) {
    if (length < Line::kept) line.typed.push_back(static_cast<char>(c));
    ++length;
  }
  if (length > TextField::maxLength) {
    line.tooLong = true;
    return line;
  }
  // A zero byte typed in the line ends the text, as it would in the file.
  std::string_view kept = line.typed;
  line.text = *TextField::from(kept.substr(0, kept.find('\0')));
  return line;
}

std::optional<Line> readPassword(std::string_view prompt) {
  EchoOff echoOff(prompt);
  out::text(prompt);
  input.setSecret(true);
  std::optional<Line> line = readLine();
  input.setSecret(false);
  if (echoOff.active()) {
    echoOff.restore();
    out::text("\n");  // the user's Enter was not echoed either
  }
  return line;
}

Read readInt(std::int32_t& target) {
  input.showPrompt();
  if (!skipSpace()) return Read::endOfInput;
  std::optional<std::int32_t> number = takeNumber(unlimited);
  if (!number) return Read::noValue;
  target = *number;
  return Read::value;
}

Read readFloat(float& target) {
  input.showPrompt();
  if (!skipSpace()) return Read::endOfInput;
  bool negative = false;
  if (isSign(input.peek())) negative = input.get() == '-';
  Decimal number;
  bool digits = false;
  for (; isDigit(input.peek()); digits = true) number.integerDigit(static_cast<char>(input.get()));
  if (input.peek() == '.') {
    input.get();
    for (; isDigit(input.peek()); digits = true) number.fractionDigit(static_cast<char>(input.get()));
  }
  if (!digits) return Read::noValue;
  // The exponent belongs to the number only when digits follow its letter.
  int letter = input.peek();
  if (letter == 'e' || letter == 'E') {
    std::size_t signWidth = isSign(input.peek(1)) ? 1 : 0;
    if (isDigit(input.peek(1 + signWidth))) {
      input.get();
      if (signWidth && input.get() == '-') number.negativeExponent();
      while (isDigit(input.peek())) number.exponentDigit(static_cast<char>(input.get()));
    }
  }
  target = number.value(negative);
  return Read::value;
}

Read readDate(date& target) {
  input.showPrompt();
  if (!skipSpace()) return Read::endOfInput;
  std::int32_t* parts[] = {&target.day, &target.month, &target.year};
  const std::size_t widths[] = {2, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (input.peek() != '-') return Read::noValue;
      input.get();
      skipSpace();
    }
    std::optional<std::int32_t> number = takeNumber(widths[i]);
    if (!number) return Read::noValue;
    *parts[i] = *number;
  }
  return Read::value;
}

bool readEmptyAnswer() {
  input.showPrompt();
  for (int c = input.peek(); c == ' ' || c == '\t' || c == '\r'; c = input.peek()) input.get();
  if (input.peek() != '\n') return false;
  input.get();
  return true;
}

bool readAnswer() {
  input.showPrompt();
  int c = input.get();
  return c == 'y' || c == 'Y';
}

bool askYesOrNo(std::string_view question) {
  out::text(question);
  std::optional<Line> line = readLine();
  if (!line || line->tooLong) return false;
  std::string_view answer = line->typed;
  while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t')) answer.remove_prefix(1);
  while (!answer.empty() && isSpace(answer.back())) answer.remove_suffix(1);
  std::string lowered;
  for (char c : answer) lowered += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lowered == "y" || lowered == "yes";
}

void discardPendingInput() { takePendingInput(); }

std::string takePendingInput() {
  std::string taken;
  if (input.nothingPending()) return taken;
  for (int c = input.get(); c != '\n' && c != endOfFile; c = input.get()) {
    if (taken.size() < Line::kept) taken.push_back(static_cast<char>(c));
  }
  return taken;
}

bool answerEnds(bool numbersAhead) {
  while (input.peek() == ' ' || input.peek() == '\t' || input.peek() == '\r') input.get();
  int next = input.peek();
  if (next == '\n' || next == endOfFile) return true;
  return numbersAhead && (isDigit(next) || (isSign(next) && isDigit(input.peek(1))));
}

std::size_t inputLine() { return input.line(); }

bool inputEnded() { return input.ended(); }

void stopReading() { input.stop(); }

void setReadFailureHandler(ReadFailureHandler handler) { readFailureHandler = handler; }

bool atTerminal() {
  static const bool terminal = ::isatty(STDIN_FILENO);
  return terminal;
}

TypedAnswer::TypedAnswer() { input.keepTyped(&text_); }
TypedAnswer::~TypedAnswer() { input.keepTyped(nullptr); }

}  // namespace lib
