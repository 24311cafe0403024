#include <algorithm>

#include "console/output.h"
#include "interchange/csv.h"
#include "interchange/interchange.h"
#include "interchange/values.h"
#include "io/io.h"
#include "texts/texts.h"

namespace lib::interchange {
namespace {

// One row of the exported columns, each written by `write(row, column)`.
template <class Write> void writeRow(out::Row& row, const Table& table, Write write) {
  std::string_view comma = "";  // never null: Row::text copies from it
  for (const Column& column : table.columns) {
    if (!column.exported) continue;
    row.text(comma);
    write(row, column);
    comma = ",";
  }
  row.text(csv::lineEnd);
}

// Whether a record has a title or a name longer than its field holds.
bool hasWhole(const Table& table, const texts::WholeTexts& wholes, const char* record) {
  if (wholes.empty()) return false;
  for (const Column& column : table.columns)
    if (column.whole && !wholes.keptFor(record, column.whole).empty()) return true;
  return false;
}

// A row with whole titles and names, longer than a row of the buffer
// takes: made in a piece of its own, room for the longest quoted twice.
void writeWholeRow(const Table& table, const texts::WholeTexts& wholes, const char* record) {
  static_assert(2 * (2 * limits::wholeTextBytes + 2) + 256 <= 4 * out::Row::capacity);
  out::Piece piece(4);
  {
    out::Row row(piece);
    writeRow(row, table, [&](out::Row& row, const Column& column) {
      std::string_view whole = column.whole ? wholes.keptFor(record, column.whole) : std::string_view();
      if (whole.empty()) {
        writeValue(row, column, record);
      } else {
        writeText(row, whole);
      }
    });
  }
  out::write(piece);
}

}  // namespace

Status exportCsv(const Table& table) {
  RawScanner file(table.fileName, table.recordSize);
  texts::WholeTexts wholes;
  bool anyWhole = std::any_of(table.columns.begin(), table.columns.end(), [](const Column& c) { return c.whole; });
  if (Status read = anyWhole ? wholes.load() : Status{}; !read.ok()) return couldNot(read, "read", wholeText::fileName);
  {
    out::Row row;
    writeRow(row, table, [](out::Row& row, const Column& column) { csv::writeField(row, column.name); });
  }
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* record = block.data(); record != block.data() + block.size(); record += table.recordSize) {
      if (hasWhole(table, wholes, record)) {
        writeWholeRow(table, wholes, record);
        continue;
      }
      out::Row row;
      writeRow(row, table, [&](out::Row& row, const Column& column) { writeValue(row, column, record); });
    }
  }
  return couldNot(file.status(), "read", table.fileName);
}

}  // namespace lib::interchange
