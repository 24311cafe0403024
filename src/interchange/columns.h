// The CSV form of each data file: one table of columns per record type, in
// record order, named as the system names the fields. A column finds its
// field by offset in the encoded record, so export formats straight from the
// bytes it reads and import builds the bytes it appends.
//
// Every table covers its record's bytes exactly. The student and employee
// tables hold a password column that import takes and export never writes.
// A key column names one record: import refuses a second record with the
// same value, so that a lookup by it finds the record imported. A table has
// at most one text key and one whole-number key.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "fields/fields.h"
#include "files/scanner.h"

namespace lib::interchange {

enum class Kind { text, integer, decimal, date };

// What import asks of a column beyond its kind, as its field's rule says.
enum class Use {
  plain,
  required,  // text that may not be empty
  key,       // required, and no two records share it
};

struct Column {
  std::string_view name;
  Kind kind;
  std::size_t offset;  // where the field begins in the encoded record
  bool exported;
  Use use = Use::plain;
  // The field's rule (fields.h), which import holds every value to; null
  // in a file that is only exported, whose values are read back as they
  // were written.
  const fields::Rule* rule = nullptr;
  // The whole text the field keeps the start of (texts/texts.h); 0 for
  // none.
  std::int32_t whole = 0;
};

struct Table {
  std::string_view word;  // how the command line names the file
  const char* fileName;
  std::size_t recordSize;
  std::span<const Column> columns;
  const Column* textKey;     // null when the records have none
  const Column* integerKey;  // null when the records have none
  // The mode import creates the file with; 0 for a file that is exported
  // only.
  mode_t fileMode;

  bool importable() const { return fileMode != 0; }
  // The key an update finds its record by: the number when the records
  // have one (the enrolment number, the employee id), else the text (the
  // ISBN). A user name is the account's to change.
  const Column* updateKey() const { return integerKey ? integerKey : textKey; }
};

// The table of students, employees, books, issues, returns or holds; null for any
// other word.
const Table* tableNamed(std::string_view word);

}  // namespace lib::interchange
