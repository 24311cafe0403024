// The CSV reader and the cell parsers over any bytes: beyond not crashing,
// a row read without a problem, written back as export writes fields, reads
// back as the same fields; and a cell that a column of an importable file
// takes, written back
// from the record as export writes it, is taken again to the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/output.h"
#include "interchange/columns.h"
#include "interchange/csv.h"
#include "interchange/values.h"
#include "property.h"

namespace {
// A file in memory holding `bytes`, read from its start.
int fileOf(std::string_view bytes) {
  int fd = memfd_create("csv", 0);
  fuzz::check(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  lseek(fd, 0, SEEK_SET) == 0,
              "a file in memory can be made");
  return fd;
}

std::vector<std::vector<std::string>> rowsOf(std::string_view bytes, bool& clean) {
  int fd = fileOf(bytes);
  lib::csv::Reader reader(fd);
  std::vector<std::vector<std::string>> rows;
  clean = true;
  while (reader.next()) {
    if (!reader.problem().empty()) clean = false;
    rows.emplace_back(reader.fields().begin(), reader.fields().end());
  }
  close(fd);
  return rows;
}

// Each row as export writes one, while it fits the room a row is given.
std::string written(const std::vector<std::string>& fields) {
  std::size_t room = 2;
  for (const std::string& field : fields) room += 2 * field.size() + 3;
  if (room > lib::out::Row::capacity) return {};
  lib::out::Piece piece(1);
  {
    lib::out::Row row(piece);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) row.character(',');
      lib::csv::writeField(row, fields[i]);
    }
    row.text(lib::csv::lineEnd);
  }
  return std::string(piece.view());
}

void checkCells(const std::vector<std::string>& fields) {
  // The files import takes: the others are exported only, never read back.
  static const char* const words[] = {"students", "employees", "books"};
  for (const char* word : words) {
    const lib::interchange::Table* table = lib::interchange::tableNamed(word);
    for (const lib::interchange::Column& column : table->columns) {
      for (const std::string& field : fields) {
        std::vector<char> record(table->recordSize, '\0');
        if (!lib::interchange::parseValue(column, field, record.data()).empty()) continue;
        lib::out::Piece piece(1);
        {
          lib::out::Row row(piece);
          lib::interchange::writeValue(row, column, record.data());
        }
        bool clean = true;
        // Behind a header, as export writes it: a file's first bytes may
        // be a byte order mark, which is no part of the cell.
        std::vector<std::vector<std::string>> back = rowsOf("h\r\n" + std::string(piece.view()) + "\r\n", clean);
        fuzz::check(clean && back.size() == 2 && back[1].size() == 1, "a written cell reads as one field");
        std::vector<char> again(table->recordSize, '\0');
        fuzz::check(lib::interchange::parseValue(column, back[1][0], again.data()).empty() && again == record,
                    "a cell taken, written and taken again gives the same bytes");
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool clean = true;
  std::vector<std::vector<std::string>> rows = rowsOf(input, clean);
  for (const std::vector<std::string>& row : rows) {
    std::string text = written(row);
    if (text.empty() || text.starts_with("\xEF\xBB\xBF")) continue;
    bool again = true;
    std::vector<std::vector<std::string>> back = rowsOf(text, again);
    if (clean) fuzz::check(again && back.size() == 1 && back[0] == row, "a row written back reads as the same fields");
  }
  if (!rows.empty() && rows[0].size() <= 8) checkCells(rows[0]);
  return 0;
}
