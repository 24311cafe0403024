// The CSV form of each data file: one table of columns per record type, in
// record order, named as the system names the fields. A column finds its
// field by offset in the encoded record, so export formats straight from the
// bytes it reads and import builds the bytes it appends.
//
// Every table covers its record's bytes exactly. The student and employee
// tables hold a password column that import takes and export never writes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "records/file.h"

namespace lib::interchange {

enum class Kind { text, integer, decimal, date };

struct Column {
  std::string_view name;
  Kind kind;
  std::size_t offset;  // where the field begins in the encoded record
  bool exported;
};

struct Table {
  std::string_view word;  // how the command line names the file
  const char* fileName;
  std::size_t recordSize;
  std::span<const Column> columns;
  // Appends records encoded end to end in one step (Appender<R>::appendEncoded);
  // null for a file that is exported only.
  Status (*appendEncoded)(std::span<const char> records);
};

// The table of students, employees, books or issues; null for any other word.
const Table* tableNamed(std::string_view word);

}  // namespace lib::interchange
