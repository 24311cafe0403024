/*
 * Turns the rows of a CSV file into encoded records of one table. `readHeader` must come first: it
 * matches each header word to a column and fills `order_`, which `next` then uses to put field i
 * at its column's place in the one buffer `record_`. Unknown, repeated and missing columns are
 * gathered into a single message, and a header with such a problem leaves `order_` empty, so that
 * `next` gives no rows.
 */
#include "interchange/rows.h"

#include <algorithm>

#include "console/output.h"
#include "interchange/values.h"

namespace lib::interchange {
namespace {

void addProblem(std::string& problems, std::string_view part, std::string_view what = {}) {
  if (!problems.empty()) problems += "; ";
  problems += part;
  problems += what;
}

// Whether a header's word names the column: spreadsheets and people write
// "Cost per unit" or " ISBN" for costPerUnit and isbn, so case and blanks
// do not count (the byte order mark is the reader's to take).
bool names(std::string_view word, std::string_view name) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t at = 0;
  for (char c : word) {
    if (isBlank(c)) continue;
    // The length test comes first and keeps `name[at]` in range: "isbns" has used up "isbn" at its
    // last letter and is no match.
    if (at == name.size() || lower(c) != lower(name[at])) return false;
    ++at;
  }
  return at == name.size();
}

bool blank(std::span<const std::string_view> fields) {
  return std::all_of(fields.begin(), fields.end(), [](std::string_view field) { return field.empty(); });
}

}  // namespace

RowReader::RowReader(const Table& table, int fd)
    : table_(table), csv_(fd, csv::Reader::Separator::guessed), record_(table.recordSize) {}

std::string RowReader::readHeader(Columns needed) {
  std::string problems;
  // A failed read answers "" as well, so the caller must also look at `status()`.
  if (!csv_.next()) return csv_.status().ok() ? "no header row" : "";
  if (!csv_.problem().empty()) return std::string(csv_.problem());
  for (std::string_view name : csv_.fields()) {
    const Column* found = nullptr;
    for (const Column& column : table_.columns)
      if (names(name, column.name)) found = &column;
    if (!found) {
      addProblem(problems, "unknown column ", quoted(name, fields::asAnswer));
    } else if (std::find(order_.begin(), order_.end(), found) != order_.end()) {
      addProblem(problems, "column ", quoted(name, fields::asAnswer) + " twice");
    }
    order_.push_back(found);
  }
  for (const Column& column : table_.columns) {
    if (holds(column) || (needed == Columns::exported && !column.exported)) continue;
    addProblem(problems, "missing column ", quoted(column.name, fields::asAnswer));
    // The file is most likely an export, which never holds passwords.
    if (!column.exported)
      problems +=
          " (export leaves passwords out: add the column, or move whole data files with "
          "'library-op backup' and 'library-op restore')";
  }
  if (!problems.empty()) order_.clear();
  return problems;
}

bool RowReader::holds(const Column& column) const {
  return std::find(order_.begin(), order_.end(), &column) != order_.end();
}

bool RowReader::next() {
  if (order_.empty()) return false;
  // A row the reader finds fault with is not skipped as blank, so its problem reaches the caller.
  do {
    if (!csv_.next()) return false;
  } while (csv_.problem().empty() && blank(csv_.fields()));
  problems_ = csv_.problem();
  if (!problems_.empty()) return true;
  std::span<const std::string_view> fields = csv_.fields();
  // Three fields under a header of five give "3 fields, expected 5"; `record_` and `wholes_` are
  // not renewed for such a row.
  if (fields.size() != order_.size()) {
    problems_ = out::count(fields.size(), "field", "fields") + ", expected " + std::to_string(order_.size());
    return true;
  }
  wholes_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view whole;
    // A refused field keeps the bytes it had from an earlier row, so `record_` counts only while
    // `problems_` is empty. Columns the header lacks keep the zeros the constructor gave them.
    std::string what = parseValue(*order_[i], fields[i], record_.data(), &whole);
    if (!what.empty()) addProblem(problems_, order_[i]->name, std::string(": ") += what);
    if (!whole.empty() && order_[i]->whole) wholes_.emplace_back(order_[i]->whole, whole);
  }
  return true;
}

}  // namespace lib::interchange
