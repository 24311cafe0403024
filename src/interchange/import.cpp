#include "interchange/import.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/output.h"
#include "console/process.h"
#include "files/removal.h"
#include "interchange/alikes.h"
#include "interchange/interchange.h"
#include "interchange/keys.h"
#include "interchange/rows.h"
#include "io/io.h"
#include "journal/committed.h"
#include "journal/operation.h"
#include "records/quoting.h"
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
Status rereadRows(const Table& table, const char* path, RowReader::Columns needed,
                  const std::function<void(std::size_t line, const char* record)>& visit) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  rows.readHeader(needed);
  while (rows.next())
    if (rows.problems().empty()) visit(rows.line(), rows.record());
  return couldNot(rows.status(), "read", path);
}

// The column a header may leave out that this one does; null for none.
const Column* leftOut(const Table& table, const RowReader& rows) {
  for (const Column& column : table.columns)
    if (!column.exported && !rows.holds(column)) return &column;
  return nullptr;
}

// Said once, so that a file read with the wrong separator is seen at once.
void saySeparator(const char* path, char separator) {
  if (separator == ',') return;
  reportNotice(std::string(path) + ": fields separated by " + (separator == ';' ? "semicolons" : "tabs") +
               ", as its header has them");
}

// An update keeps what a left-out column held; a record added has nothing
// to keep, so each row that adds one is refused.
Status refuseAddsWithout(const Table& table, const char* path, const CheckWay& way, const DuplicateCheck& keys,
                         const Column& column) {
  bool found = false;
  Status read = rereadRows(table, path, way.needed, [&](std::size_t line, const char*) {
    if (keys.targetOf(line) != 0 || keys.repeats(line)) return;
    way.report(line, std::string(column.name) + ": not in the file, and a record added needs one");
    found = true;
  });
  if (!read.ok()) return read;
  return found ? Status::told() : Status{};
}

}  // namespace

Status checkImport(const Table& table, const char* path, const CheckWay& way, DuplicateCheck& keys,
                   const std::function<void(RecordBlock record)>& see, std::uint64_t& count,
                   std::vector<WholeOfRow>* wholes) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  std::string problems = rows.readHeader(way.needed);
  if (way.saySeparator) saySeparator(path, rows.separator());
  bool bad = !problems.empty();
  if (bad) way.report(1, problems);

  count = 0;
  while (rows.next()) {
    if (!rows.problems().empty()) {
      way.report(rows.line(), rows.problems());
      bad = true;
    } else if (!keys.counts(rows.line())) {
      way.report(
          rows.line(),
          std::string(join("more lines than the duplicate check counts (", limits::mostRecordsWords, ")").view()));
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
    Status unique = keys.check([&](const auto& visit) { return rereadRows(table, path, way.needed, visit); },
                               way.report);
    if (!unique.ok() && unique.code() != Status::Code::told) return unique;
    Status added;
    if (const Column* column = leftOut(table, rows)) added = refuseAddsWithout(table, path, way, keys, *column);
    if (!added.ok() && added.code() != Status::Code::told) return added;
    bad = bad || !unique.ok() || !added.ok();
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

namespace {

// "PATH:LINE: WHAT" on standard output: a dry run's account of a row.
void sayAt(const char* path, std::size_t line, std::string_view what) {
  out::text(std::string(path) + ':' + std::to_string(line) + ": " + std::string(what) + '\n');
}

// The row's update key as a report names it: `isbn "978-0441"`, `enrollNo 101`.
std::string keyOf(const Table& table, const char* record) {
  const Column& key = *table.updateKey();
  std::string words(key.name);
  words += ' ';
  if (key.kind == Kind::text) {
    const char* field = record + key.offset;
    return words + quoted({field, TextField::measure(field)}, fields::asAnswer);
  }
  std::int32_t number;
  codec::get(record + key.offset, number);
  return words + std::to_string(number);
}

using Refused = std::vector<std::pair<std::size_t, std::string>>;

bool isRefused(const Refused& refused, std::size_t line) {
  auto found = std::lower_bound(refused.begin(), refused.end(), line,
                                [](const auto& entry, std::size_t wanted) { return entry.first < wanted; });
  return found != refused.end() && found->first == line;
}

// The books of the file that look like another row or a stored book
// (interchange/alikes.h), among the rows not refused: `refused` is in line
// order.
Status findLookAlikes(const Table& table, const char* path, const CheckWay& way, const Refused& refused,
                      LookAlikes& alikes) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  rows.readHeader(way.needed);
  while (rows.next()) {
    if (!rows.problems().empty() || isRefused(refused, rows.line())) continue;
    if (Status status = alikes.add(rows.line(), rows.record(), rows.wholes()); !status.ok()) return status;
  }
  if (!rows.status().ok()) return couldNot(rows.status(), "read", path);
  return alikes.settle();
}

// Each row's fate in line order: its refusals, else what it adds or
// updates, and what book it looks like when it is one. `refused` is in line
// order.
Status listFates(const Table& table, const char* path, const CheckWay& way, const DuplicateCheck& keys,
                 const Refused& refused, LookAlikes* alikes) {
  std::size_t next = 0;
  auto sayRefused = [&](std::size_t upTo) {
    for (; next < refused.size() && refused[next].first <= upTo; ++next)
      sayAt(path, refused[next].first, "refuse: " + refused[next].second);
  };
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  rows.readHeader(way.needed);
  while (rows.next()) {
    sayRefused(rows.line());
    bool refusedHere = next > 0 && refused[next - 1].first == rows.line();
    if (refusedHere || !rows.problems().empty()) continue;
    std::uint32_t target = keys.targetOf(rows.line());
    std::string fate = target ? "update record " + std::to_string(target) + ", " : "add ";
    fate += keyOf(table, rows.record());
    if (alikes) fate += alikes->of(rows.line());
    sayAt(path, rows.line(), fate);
  }
  sayRefused(static_cast<std::size_t>(-1));
  return couldNot(rows.status(), "read", path);
}

// What the import would do, said and not done.
Status dryRun(const Table& table, const char* path, const CheckWay& shape, DuplicateCheck& keys) {
  Refused refused;
  CheckWay way = shape;
  way.report = [&](std::size_t line, const std::string& what) { refused.emplace_back(line, what); };
  std::uint64_t count = 0;
  Status status = checkImport(
      table, path, way, keys, [](RecordBlock) {}, count);
  if (!status.ok() && status.code() != Status::Code::told) return status;
  std::stable_sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::optional<LookAlikes> alikes;
  if (std::string_view(table.fileName) == book::fileName) {
    alikes.emplace();
    if (Status found = findLookAlikes(table, path, way, refused, *alikes); !found.ok()) return found;
  }
  if (Status listed = listFates(table, path, way, keys, refused, alikes ? &*alikes : nullptr); !listed.ok())
    return listed;
  if (!refused.empty()) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < refused.size(); ++at) lines += at == 0 || refused[at].first != refused[at - 1].first;
    out::text("dry run: nothing would be imported, " + out::count(lines, "line", "lines") +
              " refused; nothing changed\n");
    return Status::told();
  }
  std::size_t updates = keys.updates();
  out::text("dry run: " + out::count(count, "record", "records") + " would be imported (" +
            std::to_string(count - updates) + " added, " + std::to_string(updates) + " updated); nothing changed\n");
  return {};
}

// What an import says it did.
std::string importedWords(std::uint64_t count, const DuplicateCheck* keys) {
  std::string words = out::count(count, "record", "records") + " imported";
  if (keys) {
    std::size_t updates = keys->updates();
    words += " (" + std::to_string(count - updates) + " added, " + std::to_string(updates) + " updated)";
  }
  return words + '\n';
}

// The records of the checked file put into the copy `to` of the data file
// `from`, which holds its `stored` bytes of whole records: each row that
// updates a record in that record's place, keeping what the columns left
// out held, and the rest after the last.
Status writeRows(const Table& table, const char* path, const CheckWay& way, const DuplicateCheck& keys, int from,
                 int to, const off_t stored) {
  CsvFile file(path);
  if (!file.status().ok()) return couldNot(file.status(), "open", path);
  RowReader rows(table, file.fd());
  if (!rows.readHeader(way.needed).empty()) return changed(path);
  const Column* kept = leftOut(table, rows);
  std::vector<char> record(table.recordSize), before(table.recordSize);
  const off_t size = static_cast<off_t>(table.recordSize);
  off_t end = stored;
  while (rows.next()) {
    if (!rows.problems().empty()) return changed(path);
    std::copy(rows.record(), rows.record() + table.recordSize, record.begin());
    std::uint32_t target = keys.targetOf(rows.line());
    off_t at = target ? static_cast<off_t>(target - 1) * size : end;
    if (target && at + size > stored) return Status(Status::Code::changedWhileRead);
    if (target && kept) {
      std::size_t got = 0;
      if (Status status = io::readAt(from, before.data(), before.size(), at, got); !status.ok()) return status;
      if (got != before.size()) return Status(Status::Code::changedWhileRead);
      std::copy_n(before.data() + kept->offset, TextField::size, record.data() + kept->offset);
    }
    if (Status status = io::writeAll(to, record.data(), record.size(), at); !status.ok()) return status;
    if (!target) end += size;
  }
  if (!rows.status().ok()) return couldNot(rows.status(), "read", path);
  return io::flush(to);
}

// Plans an update as one rename: a copy of the data file, whole records
// only, with the rows written into it (writeRows), flushed, to be renamed
// over the file. The writers' lock must be held. On a failure the copy is
// removed again.
Status planUpdate(Operation& operation, const Table& table, const char* path, const CheckWay& way,
                  const DuplicateCheck& keys) {
  const DataFile& file = *dataFileNamed(table.fileName);
  return planReplacement(operation, file, [&](int from, int to, off_t size) {
    off_t end = size - size % static_cast<off_t>(file.recordSize);
    Status status = io::copyRange(from, to, 0, end);
    return status.ok() ? writeRows(table, path, way, keys, from, to, end) : status;
  });
}

Status commitUpdate(Operation& operation, const Table& table, const char* path, const CheckWay& way,
                    const DuplicateCheck& keys, std::uint64_t count, const texts::WholeTextChanges& wholes) {
  if (Status status = planUpdate(operation, table, path, way, keys); !status.ok()) {
    if (status.code() == Status::Code::changedWhileRead) return changed(path);
    if (status.code() == Status::Code::refused) return status;
    return couldNot(std::move(status), "import into", table.fileName);
  }
  wholes.planInto(operation);
  Status status = operation.commit([&] {
    out::text(importedWords(count, &keys));
    out::flush();
  });
  if (status.code() == Status::Code::changedWhileRead) return changed(path);
  return couldNot(std::move(status), "import into", table.fileName);
}

Status commitAppend(Operation& operation, const Table& table, const char* path, const DuplicateCheck* keys,
                    std::uint64_t count, const RecordsChecksum& checked, const texts::WholeTextChanges& wholes) {
  operation.appendStreamed(table.fileName, table.recordSize, table.fileMode, count * table.recordSize, checked);
  wholes.planInto(operation);
  Status status = operation.begin();
  // The records go to the file in blocks as the second pass reads them;
  // the journal undoes them all should anything fail before the end.
  Status read;
  if (status.ok()) read = readImport(table, path, [&](RecordBlock block) { return status = operation.stream(block); });
  if (status.ok() && read.ok()) {
    status = operation.commit([&] {
      out::text(importedWords(count, keys));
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

}  // namespace

Status importCsv(const Table& table, const char* path, ImportWay how) {
  DuplicateCheck::Stored stored = how.update ? DuplicateCheck::Stored::updated : DuplicateCheck::Stored::duplicate;
  CheckWay way{how.update ? RowReader::Columns::exported : RowReader::Columns::all,
               [&](std::size_t line, const std::string& what) { reportAt(path, line, what); }};
  auto keys = std::make_unique<DuplicateCheck>(table, nullptr, stored);
  if (how.dryRun) return dryRun(table, path, way, *keys);

  RecordsChecksum checked(table.fileName);
  FileMark checkedAgainst = markOf(table.fileName);
  std::uint64_t count = 0;
  std::vector<WholeOfRow> wholes;
  if (Status status = checkImport(
          table, path, way, *keys, [&](RecordBlock record) { checked.add(record); }, count, &wholes);
      !status.ok())
    return status;

  // From here no other console writes, and a signal waits until the import
  // is whole or gone.
  Operation operation;
  if (!operation.status().ok()) return couldNot(operation.status(), "import into", table.fileName);
  if (markOf(table.fileName) != checkedAgainst) {
    // Another console changed the file since the keys were checked: check
    // them again, now that none can.
    checked = RecordsChecksum(table.fileName);
    keys = std::make_unique<DuplicateCheck>(table, nullptr, stored);
    way.saySeparator = false;
    wholes.clear();
    if (Status status = checkImport(
            table, path, way, *keys, [&](RecordBlock record) { checked.add(record); }, count, &wholes);
        !status.ok())
      return status;
  }
  // The whole titles and names, in the same operation.
  texts::WholeTextChanges wholeChanges;
  for (const WholeOfRow& whole : wholes)
    if (Status status = wholeChanges.setEncoded(whole.record.data(), whole.which, whole.text); !status.ok())
      return couldNot(std::move(status), "read", wholeText::fileName);
  const DuplicateCheck* told = how.update ? keys.get() : nullptr;
  if (count == 0) {
    out::text(importedWords(0, told));
    return {};
  }
  if (keys->updates() > 0) return commitUpdate(operation, table, path, way, *keys, count, wholeChanges);
  return commitAppend(operation, table, path, told, count, checked, wholeChanges);
}

}  // namespace lib::interchange
