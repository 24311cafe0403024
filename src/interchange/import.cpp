#include "interchange/import.h"

#include <algorithm>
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
#include "texts/texts.h"

namespace lib::interchange {
namespace {

// "PATH:LINE: WHAT" on standard error, the import's own report of a row as
// it is found; the import then ends in told.
void reportAt(const char* path, std::size_t line, std::string_view what) {
  std::string message = path;
  message += ':';
  message += std::to_string(line);
  message += ": ";
  message += what;
  reportNotice(message);
}

// The refusal of a file that changed between the passes.
Status changed(const char* path) {
  return Status::refusal(std::string(path) + ": changed while it was being imported; nothing imported");
}

// The CSV file open for one pass, closed when the pass ends.
class CsvFile {
 public:
  explicit CsvFile(const char* path) : status_(io::openToRead(path, fd_)) {}
  int fd() const { return fd_.get(); }
  const Status& status() const { return status_; }

 private:
  io::Descriptor fd_;
  Status status_;
};

// Every good row of the file again, for the duplicate check to confirm what
// it suspects.
Status rereadRows(const Table& table, const char* path,
                  const std::function<void(std::size_t line, const char* record)>& visit) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  rows.readHeader();
  while (rows.next())
    if (rows.problems().empty()) visit(rows.line(), rows.record());
  return couldNot(rows.status(), "read", path);
}

}  // namespace

Status checkImport(const Table& table, const char* path, const std::function<void(RecordBlock record)>& see,
                   std::uint64_t& count, std::vector<WholeOfRow>* wholes) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  std::string problems = rows.readHeader();
  bool bad = !problems.empty();
  if (bad) reportAt(path, 1, problems);

  DuplicateCheck keys(table);
  count = 0;
  while (rows.next()) {
    if (!rows.problems().empty()) {
      reportAt(path, rows.line(), rows.problems());
      bad = true;
    } else if (!keys.counts(rows.line())) {
      reportAt(path, rows.line(),
               join("more lines than the duplicate check counts (", limits::mostRecordsWords, ")").view());
      return Status::told();
    } else if (Status status = keys.add(rows.line(), rows.record()); !status.ok()) {
      return status;
    } else {
      see({rows.record(), table.recordSize});
      if (wholes)
        for (const auto& [which, text] : rows.wholes())
          wholes->push_back({std::string(rows.record(), table.recordSize), which, std::string(text)});
      ++count;
    }
  }
  if (!rows.status().ok()) return couldNot(rows.status(), "read", path);
  if (problems.empty() && count > 0) {
    Status unique = keys.check([&](const auto& visit) { return rereadRows(table, path, visit); },
                               [&](std::size_t line, const std::string& what) { reportAt(path, line, what); });
    if (!unique.ok()) return unique;
  }
  return bad ? Status::told() : Status{};
}

Status readImport(const Table& table, const char* path, const std::function<Status(RecordBlock records)>& sink) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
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
      if (Status status = sink(block); !status.ok()) return status;
      block.clear();
    }
  }
  if (!rows.status().ok()) return couldNot(rows.status(), "read", path);
  if (!same) return changed(path);
  return block.empty() ? Status{} : sink(block);
}

Status importCsv(const Table& table, const char* path) {
  RecordsChecksum checked(table.fileName);
  FileMark checkedAgainst = markOf(table.fileName);
  std::uint64_t count = 0;
  std::vector<WholeOfRow> wholes;
  if (Status status = checkImport(
          table, path, [&](RecordBlock record) { checked.add(record); }, count, &wholes);
      !status.ok())
    return status;

  // From here no other console writes, and a signal waits until the import
  // is whole or gone.
  Operation operation;
  if (!operation.status().ok()) return couldNot(operation.status(), "import into", table.fileName);
  if (markOf(table.fileName) != checkedAgainst) {
    // Another console added records since the keys were checked: check them
    // again, now that none can.
    checked = RecordsChecksum(table.fileName);
    wholes.clear();
    if (Status status = checkImport(
            table, path, [&](RecordBlock record) { checked.add(record); }, count, &wholes);
        !status.ok())
      return status;
  }
  // The whole titles and names, appended in the same operation.
  texts::WholeTextChanges wholeChanges;
  for (const WholeOfRow& whole : wholes)
    if (Status status = wholeChanges.setEncoded(whole.record.data(), whole.which, whole.text); !status.ok())
      return couldNot(std::move(status), "read", wholeText::fileName);
  if (count == 0) {
    out::text(out::count(0, "record", "records") + " imported\n");
    return {};
  }
  operation.appendStreamed(table.fileName, table.recordSize, table.fileMode, count * table.recordSize, checked);
  wholeChanges.planInto(operation);
  Status status = operation.begin();
  // The records go to the file in blocks as the second pass reads them;
  // the journal undoes them all should anything fail before the end.
  Status read;
  if (status.ok()) read = readImport(table, path, [&](RecordBlock block) { return status = operation.stream(block); });
  if (status.ok() && read.ok()) {
    status = operation.commit([&] {
      out::text(out::count(count, "record", "records") + " imported\n");
      out::flush();
    });
  }
  if (status.code() == Status::Code::changedWhileRead) return changed(path);
  if (!status.ok()) return couldNot(std::move(status), "import into", table.fileName);
  if (read.ok()) return {};
  // The second pass stopped on its own: nothing of it may stay.
  Status undone = operation.abandon();
  if (undone.ok()) return read;
  // Why it stopped, said before the edge says that the undo failed too.
  reportNotice(read.words());
  return couldNot(std::move(undone), "undo the import into", table.fileName);
}

}  // namespace lib::interchange
