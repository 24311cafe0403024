#include "journal/operation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "io/warning.h"
#include "journal/committed.h"
#include "journal/journal_file.h"
#include "journal/replacement.h"

namespace lib {
namespace {

// A file that holds passwords and that others may read or change gets one
// line on standard error, once per file and run, the first time a writer
// uses it: the writer is whoever keeps the folder, and can fix it. Only a
// warning: the operation goes on, as it always has on such a file.
void warnIfExposed(const char* fileName, mode_t mode) {
  static std::vector<std::string> warned;
  const DataFile* file = dataFileNamed(fileName);
  if (!file || !file->holdsPasswords() || (mode & 077) == 0) return;
  if (std::find(warned.begin(), warned.end(), fileName) != warned.end()) return;
  warned.emplace_back(fileName);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string line = fileName;
  line += (mode & 044) != 0 ? " can be read by others" : " can be changed by others";
  line += " (mode ";
  line += octal;
  line += "); it holds passwords: chmod 600 ";
  line += fileName;
  warnUser(line);
}

// Stats both names of a rename: the new file's identity, and what its
// target was where the operation began.
Status planRename(Intent::Rename& rename) {
  FileStatus from, to;
  if (Status failed = statusOf(rename.from.c_str(), from); !failed.ok()) return failed.in(rename.from);
  rename.fromId = from.id;
  if (statusOf(rename.to.c_str(), to).ok()) {
    rename.toId = to.id;
    rename.toSize = static_cast<std::uint64_t>(to.size);
    rename.toChanged = to.changed;
  }
  // The new file takes the place, and the mode, of its target.
  warnIfExposed(rename.to.c_str(), from.mode);
  return {};
}

// The intent's generation, which its private part must carry too: the
// monotonic clock, told apart from another process's by the pid.
std::uint64_t newGeneration() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
         (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 40);
}

CommitHook commitHook = nullptr;

}  // namespace

void setCommitHook(CommitHook hook) { commitHook = hook; }

Operation::Operation() {
  if (status_ = openLock(lock_); !status_.ok()) {
    status_ = status_.in(lockFileName);
    return;
  }
  if (status_ = waitForLock(lock_.get()); !status_.ok()) {
    status_ = status_.in(lockFileName);
    return;
  }
  held_ = std::make_unique<io::SignalsHeld>();
  if (status_ = openJournalForWriting(journal_); !status_.ok()) {
    status_ = status_.in(journalFileName);
    return;
  }
  status_ = (giveWholePage(journal_.get())).in(journalFileName);
  if (!status_.ok()) return;
  recovery_ = settle(journal_.get());
  if (recovery_.outcome == Recovery::Outcome::refused) {
    status_ = Status(Status::Code::unusableJournal, journalFileName);
  } else if (recovery_.outcome == Recovery::Outcome::failed) {
    status_ = recovery_.status;
  }
}

Operation::~Operation() {
  abandon();  // on the way out of a failure that was already told
  appends_.clear();
  changeFiles_.clear();
  journal_.close();
  lock_.close();  // gives the lock back
  held_.reset();
}

void Operation::append(const char* fileName, std::size_t recordSize, mode_t mode, std::span<const char> bytes) {
  Intent::Append& append = intent_.appends.emplace_back();
  append.file = fileName;
  append.length = bytes.size();
  RecordsChecksum sum(fileName);
  sum.add(bytes);
  append.checksum = sum.open();
  append.wholeChecksum = sum.whole();
  appends_.push_back({bytes, recordSize, mode, io::Descriptor(), FileStatus()});
}

void Operation::appendStreamed(const char* fileName, std::size_t recordSize, mode_t mode, std::uint64_t length,
                               const RecordsChecksum& checksum) {
  streamed_ = intent_.appends.size();
  streamedSum_ = RecordsChecksum(fileName);
  append(fileName, recordSize, mode, {});
  intent_.appends.back().length = length;
  intent_.appends.back().checksum = checksum.open();
  intent_.appends.back().wholeChecksum = checksum.whole();
}

void Operation::change(const char* fileName, off_t offset, std::span<const char> before, std::span<const char> after) {
  Intent::Change& change = intent_.changes.emplace_back();
  change.file = fileName;
  change.offset = static_cast<std::uint64_t>(offset);
  change.length = before.size();
  change.before.assign(before.data(), before.size());
  change.after.assign(after.data(), after.size());
}

void Operation::rename(const char* from, const char* to) { intent_.renames.push_back({from, to, {}, {}}); }

Status Operation::begin() {
  if (!status_.ok()) return status_;
  if (Status flushed = io::settleFolderFlush(); !flushed.ok()) return flushed;
  for (std::size_t i = 0; i < intent_.appends.size(); ++i) {
    if (Status status = planAppend(intent_.appends[i], appends_[i]); !status.ok()) return status;
  }
  for (Intent::Change& change : intent_.changes) {
    if (Status status = planChange(change); !status.ok()) return status;
  }
  for (Intent::Rename& rename : intent_.renames) {
    if (Status status = planRename(rename); !status.ok()) return status;
  }
  std::uint64_t generation = newGeneration();
  std::optional<std::string> page = encodeJournal(intent_, generation);
  if (!page) return Status::fromErrno(EFBIG, journalFileName);
  if (intent_.hasSecrets()) {
    if (Status status = writePrivate(generation); !status.ok()) return status;
  }
  begun_ = true;
  return writeIntent(*page);
}

Status Operation::planAppend(Intent::Append& append, AppendStep& step) {
  const DataFile* file = dataFileNamed(append.file);
  if (!file) return Status::fromErrno(EINVAL, journalFileName);
  if (Status status = io::openOrCreate(file->name, O_RDWR | O_APPEND, step.mode, step.file); !status.ok())
    return status.in(file->name);
  FileStatus now;
  if (Status failed = statusOf(step.file.get(), now); !failed.ok()) return failed.in(file->name);
  warnIfExposed(file->name, now.mode);
  step.before = now;
  // A piece left by a write torn before this journal was kept would
  // misalign this record and every record after it: it is no record.
  off_t before = now.size - now.size % static_cast<off_t>(step.recordSize);
  if (before != now.size) {
    if (Status status = io::truncate(step.file.get(), before); !status.ok()) return status.in(file->name);
  }
  append.id = now.id;
  append.before = static_cast<std::uint64_t>(before);
  if (before == 0) return {};
  std::string record(step.recordSize, '\0');
  std::size_t got = 0;
  Status status = io::readAt(step.file.get(), record.data(), record.size(), before - static_cast<off_t>(record.size()),
                             got);
  if (!status.ok()) return status.in(file->name);
  append.lastRecord = RecordsChecksum::openOf(file->name, record);
  return {};
}

Status Operation::planChange(Intent::Change& change) {
  const DataFile* file = dataFileNamed(change.file);
  if (!file) return Status::fromErrno(EINVAL, journalFileName);
  io::Descriptor& fd = changeFiles_.emplace_back();
  if (Status status = io::openDataFile(file->name, O_WRONLY, 0, fd); !status.ok()) return status.in(file->name);
  FileStatus now;
  if (Status failed = statusOf(fd.get(), now); !failed.ok()) return failed.in(file->name);
  warnIfExposed(file->name, now.mode);
  changedBefore_.push_back(now);
  change.id = now.id;
  change.secret = file->holdsPasswords();
  return {};
}

Status Operation::writePrivate(std::uint64_t generation) {
  // Made afresh for this operation, its maker's alone: no descriptor
  // opened before it can read it, whatever the data file's mode.
  io::Descriptor secret;
  Status status = io::createFresh(privateJournalName, 0600, secret);
  if (!status.ok()) return status.in(privateJournalName);
  privateMade_ = true;
  std::string bytes = encodePrivate(intent_, generation);
  status = io::writeAll(secret.get(), bytes.data(), bytes.size(), 0);
  if (status.ok()) status = io::flush(secret.get());
  if (status.ok()) status = secret.close();
  if (status.ok()) status = io::syncCurrentDirectory();
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (!status.ok()) {
    wipePrivate();
    return status.in(privateJournalName);
  }
  return {};
}

Status Operation::writeIntent(const std::string& page) {
  Status status = io::writeAll(journal_.get(), page.data(), page.size(), 0);
  if (status.ok()) status = io::flush(journal_.get());
  if (!status.ok()) return fail(status.in(journalFileName));
  return {};
}

Status Operation::stream(std::span<const char> bytes) {
  // Never more than the intent announced: recovery finishes what matches
  // the announced length and checksum, and nothing past it is checked.
  if (streamedSoFar_ + bytes.size() > intent_.appends[*streamed_].length)
    return fail(Status(Status::Code::changedWhileRead));
  AppendStep& step = appends_[*streamed_];
  Status status = io::writeAll(step.file.get(), bytes.data(), bytes.size());
  if (!status.ok()) return fail(status.in(intent_.appends[*streamed_].file));
  streamedSum_.add(bytes);
  streamedSoFar_ += bytes.size();
  return {};
}

Status Operation::commit(const std::function<void()>& committed) {
  if (!begun_) {
    if (Status status = begin(); !status.ok()) return status;
  }
  for (std::size_t i = 0; i < appends_.size(); ++i) {
    const Intent::Append& planned = intent_.appends[i];
    AppendStep& step = appends_[i];
    Status status;
    if (streamed_ == i) {
      if (streamedSoFar_ != planned.length || streamedSum_.open() != planned.checksum ||
          streamedSum_.whole() != planned.wholeChecksum)
        status = Status(Status::Code::changedWhileRead);
    } else {
      status = io::writeAll(step.file.get(), step.bytes.data(), step.bytes.size());
    }
    if (status.ok()) status = io::flush(step.file.get());
    if (!status.ok()) return fail(status.in(planned.file));
  }
  for (std::size_t i = 0; i < changeFiles_.size(); ++i) {
    const Intent::Change& change = intent_.changes[i];
    Status status = io::writeAll(changeFiles_[i].get(), change.after.data(), change.after.size(),
                                 static_cast<off_t>(change.offset));
    if (status.ok()) status = io::flush(changeFiles_[i].get());
    if (!status.ok()) return fail(status.in(change.file));
  }
  // The changes are written and flushed above: only the renames are left.
  Targets all;
  all.renames.assign(intent_.renames.size(), true);
  std::size_t renamed = 0;
  if (Status status = renameAll(intent_, all, renamed); !status.ok()) {
    // Nothing replaced yet: undone like any failure.
    if (renamed == 0) return fail(status);
    // A rename that went through replaced its target, and no undo can bring
    // that back: the intent stays pending, and the next start finishes the
    // renames left.
    ended_ = true;
    status.markMaybeStored();
    return status;
  }
  // Every step is on storage: the change is stored, marked done or not.
  Status marked = markDone(journal_.get(), intent_);
  ended_ = true;
  // Said while signals still wait: an operation that is whole is never left
  // without its message by a signal that was held.
  if (committed) committed();
  tellHook();
  if (marked.ok()) {
    wipePrivate();
  } else {
    // The intent stays pending, with its private part, and the next start
    // finds it whole and marks it; what is stored is stored, and said so.
    warnUser(std::string("the change is stored, but its done mark could not be written to ") + journalFileName + ": " +
             marked.reason() + "; the next start finishes it");
  }
  return {};
}

void Operation::tellHook() const {
  if (!commitHook) return;
  std::vector<Written> written;
  for (std::size_t i = 0; i < appends_.size(); ++i) {
    const Intent::Append& planned = intent_.appends[i];
    written.push_back({planned.file.c_str(),
                       appends_[i].before,
                       static_cast<off_t>(planned.before),
                       appends_[i].bytes,
                       {},
                       true,
                       streamed_ == i});
  }
  for (std::size_t i = 0; i < changedBefore_.size(); ++i) {
    const Intent::Change& change = intent_.changes[i];
    written.push_back({change.file.c_str(), changedBefore_[i], static_cast<off_t>(change.offset), change.after,
                       change.before, false, false});
  }
  for (const Intent::Rename& rename : intent_.renames)
    written.push_back({rename.to.c_str(), {}, 0, {}, {}, false, true});
  commitHook(written);
}

void Operation::wipePrivate() {
  if (!privateMade_) return;
  privateMade_ = false;
  wipePrivateJournal();  // best effort: see journal/journal_file.h
}

Status Operation::abandon() {
  if (!begun_ || ended_) return {};
  ended_ = true;
  Targets own;
  for (const AppendStep& step : appends_) own.appends.push_back(step.file.get());
  for (const io::Descriptor& fd : changeFiles_) own.changes.push_back(fd.get());
  own.changes.resize(intent_.changes.size(), -1);
  own.appends.resize(intent_.appends.size(), -1);
  own.renames.assign(intent_.renames.size(), true);
  Status undone = undo(intent_, own);
  // The mark of an undo is flushed: a change in place whose mark a crash
  // lost would be found whole, and finished, by the next start.
  if (undone.ok()) undone = markDone(journal_.get());
  if (undone.ok()) undone = io::flush(journal_.get()).in(journalFileName);
  if (undone.ok()) {
    wipePrivate();
  } else {
    undone.markMaybeStored();  // the intent stays pending for the next start
  }
  return undone;
}

Status Operation::fail(Status status) {
  if (!abandon().ok()) status.markMaybeStored();
  return status;
}

Status Operation::discard() {
  if (!journal_.open() || !held_) return status_;
  static const char zeros[JournalHeader::mostBytes] = {};
  Status status = io::writeAll(journal_.get(), zeros, sizeof zeros, 0);
  if (status.ok()) status = io::flush(journal_.get());
  if (!status.ok()) return status.in(journalFileName);
  removeLeftovers();  // best effort: see journal/replacement.h
  status_ = {};
  recovery_ = {};
  return {};
}

}  // namespace lib
