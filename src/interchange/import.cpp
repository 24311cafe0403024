#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "console/process.h"
#include "interchange/csv.h"
#include "interchange/interchange.h"
#include "interchange/values.h"

namespace lib::interchange {
namespace {

// "PATH:LINE: WHAT" on standard error.
void reportAt(const char* path, std::size_t line, std::string_view what) {
  std::string message = path;
  message += ':';
  message += std::to_string(line);
  message += ": ";
  message += what;
  reportFailure(message);
}

void addProblem(std::string& problems, std::string_view part, std::string_view what = {}) {
  if (!problems.empty()) problems += "; ";
  problems += part;
  problems += what;
}

// A name from the file as a message shows it: in quotes, cut at 40 bytes,
// with control bytes as '?', so that the message stays on one line.
std::string quoted(std::string_view name) {
  std::string shown = "\"";
  for (char c : name.substr(0, 40)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  if (name.size() > 40) shown += "...";
  return shown + "\"";
}

// The column each field of a row fills, from the header row: every column
// of the table once, in any order. Empty, with `problems` saying why, when
// the header is not that.
std::vector<const Column*> columnOrder(const Table& table, std::span<const std::string_view> header,
                                       std::string& problems) {
  std::vector<const Column*> order;
  for (std::string_view name : header) {
    const Column* found = nullptr;
    for (const Column& column : table.columns)
      if (column.name == name) found = &column;
    if (!found) {
      addProblem(problems, "unknown column ", quoted(name));
    } else if (std::find(order.begin(), order.end(), found) != order.end()) {
      addProblem(problems, "column ", quoted(name) + " twice");
    }
    order.push_back(found);
  }
  for (const Column& column : table.columns)
    if (std::find(order.begin(), order.end(), &column) == order.end())
      addProblem(problems, "missing column ", quoted(column.name));
  if (!problems.empty()) order.clear();
  return order;
}

// What is wrong with the row; empty when `record` now holds it.
std::string checkRow(const csv::Reader& csv, std::span<const Column* const> order, char* record) {
  std::string problems{csv.problem()};
  if (!problems.empty()) return problems;
  std::span<const std::string_view> fields = csv.fields();
  if (fields.size() != order.size()) {
    return std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", expected " +
           std::to_string(order.size());
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view what = parseValue(*order[i], fields[i], record);
    if (!what.empty()) addProblem(problems, order[i]->name, std::string(": ") += what);
  }
  return problems;
}

// Every record of the CSV file encoded end to end; nothing, with every
// fault reported, when any row is bad or the file cannot be read.
std::optional<std::vector<char>> readRecords(const Table& table, const char* path, int fd) {
  csv::Reader csv(fd);
  std::string problems;
  std::vector<const Column*> order;
  if (csv.next()) {
    if (csv.problem().empty()) {
      order = columnOrder(table, csv.fields(), problems);
    } else {
      problems = csv.problem();
    }
  } else if (csv.status().ok()) {
    problems = "no header row";
  }
  if (!problems.empty()) reportAt(path, 1, problems);

  std::vector<char> records;
  std::vector<char> record(table.recordSize);
  bool bad = !problems.empty();
  while (!order.empty() && csv.next()) {
    // An empty line (one an editor leaves at the end, say) is no record.
    if (csv.problem().empty() && csv.fields().size() == 1 && csv.fields()[0].empty()) continue;
    problems = checkRow(csv, order, record.data());
    if (!problems.empty()) {
      reportAt(path, csv.line(), problems);
      bad = true;
    } else if (!bad) {
      records.insert(records.end(), record.begin(), record.end());
    }
  }
  if (!csv.status().ok()) {
    reportFailure(csv.status().message("read", path));
    bad = true;
  }
  if (bad) return std::nullopt;
  return records;
}

}  // namespace

void importCsv(const Table& table, const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reportFailure(Status{errno}.message("open", path));
    return;
  }
  std::optional<std::vector<char>> records = readRecords(table, path, fd);
  ::close(fd);
  if (!records) return;
  if (!records->empty()) {
    if (Status status = table.appendEncoded(*records); !status.ok()) {
      reportFailure(status.message("import into", table.fileName));
      return;
    }
  }
  out::text(std::to_string(records->size() / table.recordSize) + " records imported\n");
}

}  // namespace lib::interchange
