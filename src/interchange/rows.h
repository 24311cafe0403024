// The rows of a CSV file to import, as records of one table: the header
// read once, then each row checked and encoded in turn. Import reads a file
// this way three times at most: to check every row, to confirm suspected
// duplicate keys, and to hand the records on for appending.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interchange/columns.h"
#include "interchange/csv.h"

namespace lib::interchange {

class RowReader {
 public:
  // Reads from `fd`, which stays the caller's to close.
  RowReader(const Table& table, int fd);

  // Which columns a header must hold: all, or, for an update, which keeps
  // what a column left out held, all but those export leaves out.
  enum class Columns { all, exported };

  // What is wrong with the header row (as one message for line 1); empty
  // when every column it must hold is there once and rows can be read.
  std::string readHeader(Columns needed = Columns::all);
  // Whether the header holds the column.
  bool holds(const Column& column) const;
  // Reads the next row that is not blank (an empty line, or a row whose
  // fields are all empty, as spreadsheets write below the data); false at
  // the end of the input or on a read error (see `status`).
  bool next();

  std::size_t line() const { return csv_.line(); }
  // What the header showed separates the fields (csv.h).
  char separator() const { return csv_.separator(); }
  // What is wrong with the row; empty when `record` holds it encoded.
  const std::string& problems() const { return problems_; }
  const char* record() const { return record_.data(); }
  // The titles and names of the row longer than their fields hold: which
  // (texts/texts.h) and the whole text, valid until the next row.
  const std::vector<std::pair<std::int32_t, std::string_view>>& wholes() const { return wholes_; }
  const Status& status() const { return csv_.status(); }

 private:
  const Table& table_;
  csv::Reader csv_;
  std::vector<const Column*> order_;  // the column each field fills
  std::string problems_;
  std::vector<char> record_;
  std::vector<std::pair<std::int32_t, std::string_view>> wholes_;
};

}  // namespace lib::interchange
