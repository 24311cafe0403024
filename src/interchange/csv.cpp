/*
 * Turns a stream of bytes into rows of fields, and writes fields quoted where they need it. For
 * each row, `next` clears the row's state and picks `readQuoted` or `readUnquoted` by the field's
 * first byte, until one of them reports the row's end. Both look at bytes with `peek`, consume
 * them with `take` and leave field ends to `takeFieldEnd`, while `refill` tops up the buffer
 * beneath them.
 */
#include "interchange/csv.h"

#include <cstring>

#include "io/io.h"

namespace lib::csv {
namespace {

constexpr std::string_view tooLong = "row longer than 64 KiB";

}  // namespace

bool needsQuotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

void writeField(out::Row& row, std::string_view field) {
  if (!needsQuotes(field)) {
    row.text(field);
    return;
  }
  row.character('"');
  // For `a"b` the loop writes `a"` and a second quote, then leaves `b` for the line after it:
  // `"a""b"`.
  for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos; field.remove_prefix(quote + 1))
    row.text(field.substr(0, quote + 1)).character('"');
  row.text(field).character('"');
}

Reader::Reader(int fd, Separator separator) : fd_(fd), buffer_(64 * 1024), guess_(separator == Separator::guessed) {}

bool Reader::refill() {
  if (ended_) return false;
  // Callers come here only with room left in the buffer: a full one would ask for zero bytes and
  // be taken for the end of the input.
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  std::size_t got = 0;
  status_ = io::readSome(fd_, buffer_.data() + end_, buffer_.size() - end_, got);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  end_ += got;
  return true;
}

// Spreadsheets write one before UTF-8 text; it is no part of the first field.
void Reader::skipByteOrderMark() {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  while (end_ - begin_ < mark.size() && refill()) {
  }
  if (std::string_view(buffer_.data() + begin_, end_ - begin_).starts_with(mark)) begin_ += mark.size();
}

char Reader::guessSeparator() {
  while (std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) == nullptr && end_ - begin_ < buffer_.size() &&
         refill()) {
  }
  // Names hold none of the three, so quotes need no heed here.
  char found = 0;
  for (std::size_t at = begin_; at < end_ && buffer_[at] != '\n'; ++at) {
    char c = buffer_[at];
    if (c == ',') return ',';
    if (!found && (c == ';' || c == '\t')) found = c;
  }
  return found ? found : ',';
}

bool Reader::next() {
  if (!started_) {
    skipByteOrderMark();
    if (guess_) separator_ = guessSeparator();
    started_ = true;
  }
  if (peek() < 0) return false;
  // Set before any byte of the row is taken, as line feeds inside its quoted fields raise
  // `linesTaken_`.
  line_ = linesTaken_ + 1;
  bytes_.clear();
  ends_.clear();
  problem_ = {};
  bool more = true;
  while (more) {
    if (peek() == '"') {
      take();
      more = readQuoted();
    } else {
      more = readUnquoted();
    }
  }
  // `peek` shows a failed read as the end of the input, so the row cut short by it is dropped
  // here.
  if (!status_.ok()) return false;
  // Views wait until `bytes_` has stopped growing, since growth may move its bytes. The row
  // `ab,,c` leaves `abc` with ends 2, 2 and 3.
  views_.clear();
  std::size_t begin = 0;
  for (std::size_t end : ends_) {
    views_.emplace_back(bytes_.data() + begin, end - begin);
    begin = end;
  }
  return true;
}

bool Reader::readUnquoted() {
  for (;;) {
    if (std::optional<bool> more = takeFieldEnd()) return *more;
    if (peek() == '"') {
      failRow("quote inside an unquoted field");
      return false;
    }
    keep(static_cast<char>(peek()));
    take();
  }
}

bool Reader::readQuoted() {
  for (;;) {
    int c = peek();
    if (c < 0) {
      failRow("quoted field not closed at the end of the file");
      return false;
    }
    take();
    if (c == '"') {
      if (peek() != '"') break;
      take();  // a quote written twice stands for one
    }
    keep(static_cast<char>(c));
  }
  if (std::optional<bool> more = takeFieldEnd()) return *more;
  failRow("text after a closing quote");
  return false;
}

std::optional<bool> Reader::takeFieldEnd() {
  if (peek() == separator_) {
    take();
    endField();
    return true;
  }
  switch (peek()) {
    case -1:
      endField();
      return false;
    case '\n':
      take();
      endField();
      return false;
    case '\r':
      take();
      if (peek() != '\n') {
        failRow("carriage return outside quotes");
        return false;
      }
      take();
      endField();
      return false;
    default:
      return std::nullopt;
  }
}

void Reader::keep(char c) {
  // Counting the ends too bounds a row of nothing but separators. An overlong row is still parsed
  // to its real end, so the next one starts in the right place.
  if (bytes_.size() + ends_.size() < rowLimit) {
    bytes_ += c;
  } else if (problem_.empty()) {
    problem_ = tooLong;
  }
}

void Reader::endField() {
  if (bytes_.size() + ends_.size() < rowLimit) {
    ends_.push_back(bytes_.size());
  } else if (problem_.empty()) {
    problem_ = tooLong;
  }
}

void Reader::failRow(std::string_view problem) {
  if (problem_.empty()) problem_ = problem;
  for (int c; (c = peek()) >= 0;) {
    take();
    if (c == '\n') break;
  }
}

}  // namespace lib::csv
