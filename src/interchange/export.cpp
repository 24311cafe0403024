#include "console/output.h"
#include "interchange/csv.h"
#include "interchange/interchange.h"
#include "interchange/values.h"
#include "io/io.h"

namespace lib::interchange {
namespace {

// One row of the exported columns, each written by `write(row, column)`.
template <class Write> void writeRow(const Table& table, Write write) {
  out::Row row;
  std::string_view comma = "";  // never null: Row::text copies from it
  for (const Column& column : table.columns) {
    if (!column.exported) continue;
    row.text(comma);
    write(row, column);
    comma = ",";
  }
  row.text(csv::lineEnd);
}

}  // namespace

Status exportCsv(const Table& table) {
  RawScanner file(table.fileName, table.recordSize);
  writeRow(table, [](out::Row& row, const Column& column) { csv::writeField(row, column.name); });
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* record = block.data(); record != block.data() + block.size(); record += table.recordSize)
      writeRow(table, [&](out::Row& row, const Column& column) { writeValue(row, column, record); });
  }
  return couldNot(file.status(), "read", table.fileName);
}

}  // namespace lib::interchange
