// CSV as RFC 4180 has it: fields separated by commas, a field in double
// quotes when it holds a comma, a quote, a CR or an LF, a quote inside quotes
// written twice.
//
// `writeField` writes one field into an output row, quoted only when it must
// be; rows written by this program end with CRLF. `CsvReader` reads rows from
// an open file a block at a time and takes LF or CRLF as a row's end, a last
// row with or without one, and a UTF-8 byte order mark before the first row.
// A reader told to guess the separator takes a semicolon or a tab in place
// of the comma when the first row holds one and no comma, as spreadsheets
// set to a decimal comma write.
// A row whose quoting is broken says what is wrong in `problem`, and the
// reader goes on at the next line, so that the rows after it can be checked
// too.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/output.h"
#include "files/scanner.h"

namespace lib::csv {

inline constexpr std::string_view lineEnd = "\r\n";

bool needsQuotes(std::string_view field);
void writeField(out::Row& row, std::string_view field);

class Reader {
 public:
  // A row holds at most this many bytes and fields together (more is a
  // `problem`), so that memory stays bounded whatever the input; a good row
  // of any record is a few hundred bytes.
  static constexpr std::size_t rowLimit = 64 * 1024;

  enum class Separator { comma, guessed };

  // Reads from `fd`, which stays the caller's to close.
  explicit Reader(int fd, Separator separator = Separator::comma);

  // Reads the next row; false at the end of the input, or when a read
  // failed (see `status`).
  bool next();

  // The line the row begins on, counting from 1. Every LF counts, those
  // inside quoted fields too, so this is the line an editor shows.
  std::size_t line() const { return line_; }
  // The row's fields, without their quotes, valid until the next call.
  std::span<const std::string_view> fields() const { return views_; }
  // What is wrong with the row's quoting; empty when nothing is.
  std::string_view problem() const { return problem_; }
  const Status& status() const { return status_; }
  // What separates the fields: a comma unless guessed otherwise at the
  // first row.
  char separator() const { return separator_; }

 private:
  // The next byte without taking it; -1 at the end of the input.
  int peek() { return begin_ < end_ || refill() ? static_cast<unsigned char>(buffer_[begin_]) : -1; }
  void take() {
    if (buffer_[begin_++] == '\n') ++linesTaken_;
  }
  // Reads more after the unread bytes; false when nothing more came.
  bool refill();
  void skipByteOrderMark();
  // The separator the first row, now buffered as far as the buffer holds,
  // uses.
  char guessSeparator();

  // Each reads one field and takes what ends it: true when a comma did and
  // another field follows, false when the row ended.
  bool readQuoted();
  bool readUnquoted();
  // Takes a comma, a line end or the end of the input, which end the field,
  // with the same answer; nothing when the next byte ends no field.
  std::optional<bool> takeFieldEnd();
  void keep(char c);
  void endField();
  // Notes the row's first problem and passes over the rest of its line.
  void failRow(std::string_view problem);

  int fd_;
  Status status_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;    // a read gave nothing more
  bool started_ = false;  // the byte order mark is behind us
  bool guess_;
  char separator_ = ',';
  std::size_t linesTaken_ = 0;

  std::size_t line_ = 0;
  std::string bytes_;              // the row's fields, end to end, unquoted
  std::vector<std::size_t> ends_;  // where each field ends in bytes_
  std::vector<std::string_view> views_;
  std::string_view problem_;
};

}  // namespace lib::csv
