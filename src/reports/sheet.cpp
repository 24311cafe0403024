/*
 * Writes a report's rows either as a listing or as CSV, the form fixed when the sheet is made. The
 * constructor writes the header at once; a line then gathers its cells in a row, each cell method
 * calling separate() first, and ends the row when it is destroyed.
 */
#include "reports/sheet.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/text.h"
#include "interchange/csv.h"
#include "interchange/values.h"

namespace lib::reports {

Sheet::Sheet(bool csv, std::string_view title, std::initializer_list<std::string_view> columns) : csv_(csv) {
  std::string header;
  for (std::string_view column : columns) {
    if (!header.empty()) header += csv ? "," : " \t ";
    header += column;
  }
  if (csv) {
    out::text(header + "\r\n");
    return;
  }
  // The rule counts the header's bytes, a separator as three, and has at least 20 dashes: "ISBN"
  // and "Title" make 12 bytes, so 20.
  out::text(std::string(title) + "\n" + header + "\n" + std::string(std::max<std::size_t>(header.size(), 20), '-') +
            "\n");
}

void Sheet::note(std::string_view text) const {
  if (!csv_) out::text(std::string(text) + "\n");
}

void Sheet::Line::separate() {
  if (!first_) row_.text(sheet_.csv_ ? std::string_view(",") : std::string_view(" \t "));
  first_ = false;
}

Sheet::Line& Sheet::Line::text(std::string_view text) {
  separate();
  if (sheet_.csv_) {
    interchange::writeText(row_, text);
  } else if (out::masksStoredText()) {  // at a terminal, as every stored text is
    std::string shown(text);
    shown.resize(lib::text::mask(shown.data(), shown.size()));
    row_.text(shown);
  } else {
    row_.text(text);
  }
  return *this;
}

Sheet::Line& Sheet::Line::integer(std::int64_t value) {
  separate();
  // A value past 32 bits goes as its digits, since the cast would change it.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    row_.integer(static_cast<std::int32_t>(value));
  } else {
    row_.text(std::to_string(value));
  }
  return *this;
}

Sheet::Line& Sheet::Line::day(const date& d) {
  separate();
  row_.day(d);
  return *this;
}

}  // namespace lib::reports
