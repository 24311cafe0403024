// Books of an import that look like one another: a row whose title and
// author, case and accents folded (listings/folding.h), are those of an
// earlier row or of a stored book, while its ISBN names another book
// (records/isbn.h, `sameBookKey`). A school may own two editions of a
// book, so a dry run says it on the row's line and refuses nothing.
//
// It keeps 24 bytes a row: a hash of the folded title and author, a hash
// of the ISBN's key, the line and the look-alike's place; the stored books
// are then read once against them. A hash collision may name a look-alike
// that is none, or hide one, once in about 2^64: the words only warn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/status.h"

namespace lib::interchange {

class LookAlikes {
 public:
  // The row's whole titles and authors (RowReader::wholes).
  using Wholes = std::vector<std::pair<std::int32_t, std::string_view>>;

  // Notes the book row on `line`, rows in line order: its encoded record
  // and its whole texts. Refused when memory ran out.
  Status add(std::size_t line, const char* record, const Wholes& wholes);
  // Finds each row's look-alike: the first stored book like it, else the
  // first row before it. Not ok when the book file or its whole texts could
  // not be read.
  Status settle();
  // After `settle`, what the row on `line` looks like, in a dry run's
  // words ("; looks like the book on line 2: ..."); empty for nothing. Asked in line
  // order.
  std::string of(std::size_t line);

 private:
  struct Row {
    std::uint64_t looks;  // the folded title and author
    std::uint64_t book;   // the ISBN's key
    std::uint32_t line;
    std::uint32_t like = 0;  // a line, or a stored record's number with `stored`
  };
  static constexpr std::uint32_t stored = 0x80000000u;

  void likeEarlierRows();
  Status likeStoredBooks();

  std::vector<Row> rows_;
  std::size_t next_ = 0;
};

}  // namespace lib::interchange
