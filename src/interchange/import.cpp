#include "interchange/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "console/output.h"
#include "console/process.h"
#include "interchange/interchange.h"
#include "interchange/keys.h"
#include "interchange/rows.h"
#include "io/io.h"
#include "journal/committed.h"
#include "journal/operation.h"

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

void reportChanged(const char* path) {
  reportFailure(std::string(path) + ": changed while it was being imported; nothing imported");
}

// The CSV file open for one pass, closed when the pass ends.
class CsvFile {
 public:
  explicit CsvFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    if (!fd_.open()) status_ = io::failure();
  }
  int fd() const { return fd_.get(); }
  const Status& status() const { return status_; }

 private:
  io::Descriptor fd_;
  Status status_;
};

// Every good row of the file again, for the duplicate check to confirm what
// it suspects.
bool rereadRows(const Table& table, const char* path,
                const std::function<void(std::size_t line, const char* record)>& visit) {
  CsvFile file(path);
  if (!file.status().ok()) {
    reportFailure(file.status().message("open", path));
    return false;
  }
  RowReader rows(table, file.fd());
  rows.readHeader();
  while (rows.next())
    if (rows.problems().empty()) visit(rows.line(), rows.record());
  if (!rows.status().ok()) reportFailure(rows.status().message("read", path));
  return rows.status().ok();
}

}  // namespace

std::optional<std::uint64_t> checkImport(const Table& table, const char* path,
                                         const std::function<void(RecordBlock record)>& see) {
  CsvFile file(path);
  if (!file.status().ok()) {
    reportFailure(file.status().message("open", path));
    return std::nullopt;
  }
  RowReader rows(table, file.fd());
  std::string problems = rows.readHeader();
  bool bad = !problems.empty();
  if (bad) reportAt(path, 1, problems);

  DuplicateCheck keys(table);
  std::uint64_t count = 0;
  while (rows.next()) {
    if (!rows.problems().empty()) {
      reportAt(path, rows.line(), rows.problems());
      bad = true;
    } else if (!keys.add(rows.line(), rows.record())) {
      reportAt(path, rows.line(),
               join("more lines than the duplicate check counts (", limits::mostRecordsWords, ")").view());
      return std::nullopt;
    } else {
      see({rows.record(), table.recordSize});
      ++count;
    }
  }
  if (!rows.status().ok()) {
    reportFailure(rows.status().message("read", path));
    return std::nullopt;
  }
  if (problems.empty() && count > 0) {
    bool unique = keys.check([&](const auto& visit) { return rereadRows(table, path, visit); },
                             [&](std::size_t line, const std::string& what) { reportAt(path, line, what); },
                             [](const std::string& message) { reportFailure(message); });
    bad = bad || !unique;
  }
  if (bad) return std::nullopt;
  return count;
}

bool readImport(const Table& table, const char* path, const std::function<bool(RecordBlock records)>& sink) {
  CsvFile file(path);
  if (!file.status().ok()) {
    reportFailure(file.status().message("open", path));
    return false;
  }
  RowReader rows(table, file.fd());
  bool same = rows.readHeader().empty();
  // Blocks of about 64 KiB: few calls, and little kept.
  std::vector<char> block;
  std::size_t blockRecords = std::max<std::size_t>(1, 64 * 1024 / table.recordSize);
  block.reserve(blockRecords * table.recordSize);
  while (same && rows.next()) {
    same = rows.problems().empty();
    block.insert(block.end(), rows.record(), rows.record() + table.recordSize);
    if (same && block.size() == blockRecords * table.recordSize) {
      if (!sink(block)) return false;
      block.clear();
    }
  }
  if (!rows.status().ok()) {
    reportFailure(rows.status().message("read", path));
    return false;
  }
  if (!same) {
    reportChanged(path);
    return false;
  }
  return block.empty() || sink(block);
}

void importCsv(const Table& table, const char* path) {
  RecordsChecksum checked(table.fileName);
  FileMark checkedAgainst = markOf(table.fileName);
  std::optional<std::uint64_t> count = checkImport(table, path, [&](RecordBlock record) { checked.add(record); });
  if (!count) return;

  // From here no other console writes, and a signal waits until the import
  // is whole or gone.
  Operation operation;
  if (!operation.status().ok()) {
    reportFailure(operation.status().message("import into", table.fileName));
    return;
  }
  if (markOf(table.fileName) != checkedAgainst) {
    // Another console added records since the keys were checked: check them
    // again, now that none can.
    checked = RecordsChecksum(table.fileName);
    count = checkImport(table, path, [&](RecordBlock record) { checked.add(record); });
    if (!count) return;
  }
  if (*count != 0) {
    operation.appendStreamed(table.fileName, table.recordSize, table.fileMode, *count * table.recordSize, checked);
    Status status = operation.begin();
    // The records go to the file in blocks as the second pass reads them;
    // the journal undoes them all should anything fail before the end.
    bool read = status.ok() && readImport(table, path, [&](RecordBlock block) {
                  status = operation.stream(block);
                  return status.ok();
                });
    if (read) {
      status = operation.commit([&] {
        out::text(out::count(*count, "record", "records") + " imported\n");
        out::flush();
      });
    }
    if (status.code() == Status::Code::changedWhileRead) {
      reportChanged(path);
      return;
    }
    if (!status.ok()) {
      reportFailure(status.message("import into", table.fileName));
      return;
    }
    if (!read) {
      // The second pass said why; nothing of it may stay.
      if (Status undone = operation.abandon(); !undone.ok())
        reportFailure(undone.message("undo the import into", table.fileName));
    }
    return;
  }
  out::text(out::count(0, "record", "records") + " imported\n");
}

}  // namespace lib::interchange
