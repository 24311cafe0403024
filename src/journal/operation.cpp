#include "journal/operation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "io/warning.h"
#include "journal/committed.h"

namespace lib {
namespace {

int openJournalForWriting(Status& status) { return io::openOrCreate(journalFileName, O_RDWR, 0644, status, true); }

// The writers' lock, opened for writing only: a user who may not write it
// cannot open it, and so can neither take it nor hold it. Made, with the
// folder's owner as root makes files, where there is none.
int openLock(Status& status) { return io::openOrCreate(lockFileName, O_WRONLY, 0600, status, true); }

// Says once, on standard error, that another console holds the writers'
// lock when it is still held a few seconds on: a console that seems stuck
// says why. Said from a thread of its own, while this one waits.
class LockWaitNotice {
 public:
  LockWaitNotice() {
    // Its thread takes none of the signals, which stay this one's.
    io::SignalsHeld held;
    try {
      thread_ = std::thread([this] { sayAfterAWhile(); });
    } catch (const std::system_error&) {
      // Without a thread the wait is the same, only unexplained.
    }
  }
  ~LockWaitNotice() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      over_ = true;
    }
    ended_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  LockWaitNotice(const LockWaitNotice&) = delete;
  LockWaitNotice& operator=(const LockWaitNotice&) = delete;

 private:
  void sayAfterAWhile() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!ended_.wait_for(guard, std::chrono::seconds(3), [this] { return over_; }))
      warnUser(std::string("another console holds ") + lockFileName + ", the writers' lock: waiting for it");
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  std::thread thread_;
};

// Waits for the writers' lock on `lock`, however long another console
// holds it.
Status waitForLock(int lock) {
  if (io::retryOnInterrupt([&] { return ::flock(lock, LOCK_EX | LOCK_NB); }) == 0) return {};
  if (errno != EWOULDBLOCK) return io::failure();
  LockWaitNotice notice;
  if (io::retryOnInterrupt([&] { return ::flock(lock, LOCK_EX); }) != 0) return io::failure();
  return {};
}

// Fills in the intent's secret parts from the private journal; `matches`
// is false when it is missing or not this intent's.
Status readPrivate(std::uint64_t generation, Intent& intent, bool& matches) {
  matches = false;
  Status status;
  io::Descriptor fd(io::openOwnFile(privateJournalName, O_RDONLY, 0, status));
  if (!fd.open()) return status.isNotFound() ? Status{} : status.in(privateJournalName);
  char bytes[JournalHeader::mostBytes];
  std::size_t got = 0;
  status = io::readAt(fd.get(), bytes, sizeof bytes, 0, got);
  if (!status.ok()) return status.in(privateJournalName);
  matches = decodePrivate({bytes, got}, generation, intent);
  return {};
}

// A copy of its blocks, or a descriptor on it, keeps no password.
void wipePrivateJournal() { io::wipe(privateJournalName); }

// The files an intent acts on, each opened once and found to be still the
// file it was planned on, or not: -1 where a step is not to be done.
struct Targets {
  std::vector<int> appends, changes;
  std::vector<bool> renames;
  std::vector<std::string> replaced;
  bool appendsKnown = true;  // every append's file is the one it was planned on
  std::vector<io::Descriptor> owned;

  void drop(const std::string& name) {
    if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) replaced.push_back(name);
  }
  int keep(io::Descriptor fd) {
    owned.push_back(std::move(fd));
    return owned.back().get();
  }
};

// Opens `file` into `fd` when it is still the file `id` and holds from
// `least` to `most` bytes; `fd` stays closed otherwise. Not ok only when a
// call fails.
Status openIfSame(const DataFile& file, const FileId& id, std::uint64_t least, std::uint64_t most, io::Descriptor& fd) {
  Status status;
  io::Descriptor opened(io::openDataFile(file.name, O_RDWR, 0, status));
  if (!opened.open()) return status.isNotFound() ? Status{} : status.in(file.name);
  FileStatus now;
  if (!statusOf(opened.get(), now)) return io::failure().in(file.name);
  auto size = static_cast<std::uint64_t>(now.size);
  if (now.id == id && size >= least && size <= most) fd = std::move(opened);
  return {};
}

// Reads `into.size()` bytes of `file` at `at`; after a short read `into` is
// empty, which matches nothing an intent names.
Status readWhole(int fd, const DataFile& file, std::uint64_t at, std::string& into) {
  std::size_t got = 0;
  Status status = io::readAt(fd, into.data(), into.size(), static_cast<off_t>(at), got);
  if (status.ok() && got != into.size()) into.clear();
  return status.in(file.name);
}

// Opens each file of a pending intent and checks that it is still the file
// the intent was planned on and holds what it held: a file put in its place
// (by mv, or removed and copied back), cut or rewritten (by cp) since is
// left as it is. So is a file longer than its append could have made it:
// none grows under a pending intent but by its append.
Status examine(const Intent& intent, Targets& targets) {
  for (const Intent::Append& append : intent.appends) {
    const DataFile& file = *dataFileNamed(append.file);
    io::Descriptor fd;
    std::string record(file.recordSize, '\0');
    std::uint64_t at = append.before > 0 ? append.before - file.recordSize : 0;
    Status status = openIfSame(file, append.id, append.before, append.before + append.length, fd);
    if (status.ok() && fd.open() && append.before > 0) status = readWhole(fd.get(), file, at, record);
    if (!status.ok()) return status;
    bool same = fd.open() && (append.before == 0 || RecordsChecksum::openOf(file.name, record) == append.lastRecord);
    if (!same) {
      targets.drop(append.file);
      targets.appendsKnown = false;
    }
    targets.appends.push_back(same ? targets.keep(std::move(fd)) : -1);
  }
  for (const Intent::Change& change : intent.changes) {
    const DataFile& file = *dataFileNamed(change.file);
    io::Descriptor fd;
    std::string bytes(change.length, '\0');
    Status status = openIfSame(file, change.id, change.offset + change.length, ~std::uint64_t{0}, fd);
    if (status.ok() && fd.open()) status = readWhole(fd.get(), file, change.offset, bytes);
    if (!status.ok()) return status;
    bool same = fd.open() && (bytes == change.before || bytes == change.after);
    if (!same) targets.drop(change.file);
    targets.changes.push_back(same ? targets.keep(std::move(fd)) : -1);
  }
  for (const Intent::Rename& rename : intent.renames) {
    FileStatus from, to;
    bool ours = statusOf(rename.from.c_str(), from) && S_ISREG(from.mode) && from.id == rename.fromId;
    bool hasTarget = statusOf(rename.to.c_str(), to);
    bool act = false;
    if (hasTarget && to.id == rename.fromId) {
      act = false;  // renamed before the crash
    } else if (!ours) {
      act = false;  // the new file is gone: nothing to rename or remove
    } else if (rename.toId.none()
                   ? !hasTarget
                   : hasTarget && to.id == rename.toId && static_cast<std::uint64_t>(to.size) == rename.toSize &&
                         to.changed == rename.toChanged) {
      act = true;
    } else {
      targets.drop(rename.to);  // put back by hand since: it stays
    }
    targets.renames.push_back(act);
  }
  return {};
}

// Whether every appended piece is on storage, whole and as it was meant.
Status appendsWhole(const Intent& intent, const Targets& targets, bool& whole) {
  whole = targets.appendsKnown;
  io::ReadBuffer buffer = io::readBuffer(1 << 20);
  for (std::size_t i = 0; i < intent.appends.size() && whole; ++i) {
    const Intent::Append& append = intent.appends[i];
    int fd = targets.appends[i];
    RecordsChecksum sum(append.file);
    std::uint64_t left = append.length;
    off_t at = static_cast<off_t>(append.before);
    Status status;
    while (left > 0 && status.ok()) {
      std::size_t got = 0;
      status = io::readAt(fd, buffer.get(), std::min<std::uint64_t>(left, 1 << 20), at, got);
      if (got == 0) break;
      sum.add({buffer.get(), got});
      left -= got;
      at += static_cast<off_t>(got);
    }
    whole = status.ok() && left == 0 && sum.open() == append.checksum && sum.whole() == append.wholeChecksum;
    // What matched may have been read from memory: it is on storage before
    // the intent is marked done.
    if (whole) status = io::flush(fd);
    if (!status.ok()) return status.in(append.file);
  }
  return {};
}

Status writeChanges(const Intent& intent, const Targets& targets, bool after) {
  for (std::size_t i = 0; i < intent.changes.size(); ++i) {
    int fd = targets.changes[i];
    if (fd < 0) continue;
    const Intent::Change& change = intent.changes[i];
    const std::string& bytes = after ? change.after : change.before;
    Status status = io::writeAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(change.offset));
    if (status.ok()) status = io::flush(fd);
    if (!status.ok()) return status.in(change.file);
  }
  return {};
}

// Puts the data files back as they were before the intent.
Status undo(const Intent& intent, const Targets& targets) {
  for (std::size_t i = 0; i < intent.appends.size(); ++i) {
    int fd = targets.appends[i];
    if (fd < 0) continue;
    struct stat file;
    Status status;
    if (::fstat(fd, &file) != 0) {
      status = io::failure();
    } else if (static_cast<std::uint64_t>(file.st_size) > intent.appends[i].before) {
      status = io::truncate(fd, static_cast<off_t>(intent.appends[i].before));
      if (status.ok()) status = io::flush(fd);
    }
    if (!status.ok()) return status.in(intent.appends[i].file);
  }
  if (Status status = writeChanges(intent, targets, false); !status.ok()) return status;
  bool removed = false;
  for (std::size_t i = 0; i < intent.renames.size(); ++i) {
    if (!targets.renames[i]) continue;
    if (Status status = removeCopy(intent.renames[i].from.c_str()); !status.ok())
      return status.in(intent.renames[i].from);
    removed = true;
  }
  return removed ? io::syncCurrentDirectory() : Status{};
}

// Does the renames; `renamed` counts those that went through.
Status renameAll(const Intent& intent, const Targets& targets, std::size_t& renamed) {
  renamed = 0;
  for (std::size_t i = 0; i < intent.renames.size(); ++i) {
    if (!targets.renames[i]) continue;
    const Intent::Rename& rename = intent.renames[i];
    if (Status status = io::rename(rename.from.c_str(), rename.to.c_str()); !status.ok()) return status.in(rename.to);
    ++renamed;
  }
  return renamed ? io::syncCurrentDirectory() : Status{};
}

// Completes the intent's steps that may not be on storage yet.
Status finish(const Intent& intent, const Targets& targets) {
  if (Status status = writeChanges(intent, targets, true); !status.ok()) return status;
  std::size_t renamed = 0;
  return renameAll(intent, targets, renamed);
}

// Not flushed: should the mark be lost, a finished intent is found
// finished again, which changes nothing. Where the mark has to be on
// storage (before a private journal goes, after an undo) the caller
// flushes it.
Status markDone(int journal) {
  return io::writeAll(journal, JournalHeader::doneMark, sizeof JournalHeader::doneMark, JournalHeader::stateOffset)
      .in(journalFileName);
}

// Marks the intent done and, when it has a private part, flushes the mark:
// a pending intent always has its private part, which may go once this is
// ok.
Status markDone(int journal, const Intent& intent) {
  Status status = markDone(journal);
  if (status.ok() && intent.hasSecrets()) status = io::flush(journal).in(journalFileName);
  return status;
}

// Finishes or undoes a pending intent; the writers' lock is held.
Recovery recoverLocked(int journal) {
  Recovery recovery;
  Status status;
  JournalContents contents = readJournalPage(journal, status);
  if (!status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status.in(journalFileName);
    return recovery;
  }
  if (contents.kind == JournalContents::foreign) {
    recovery.outcome = Recovery::Outcome::refused;
    recovery.refusal = "it is not a journal of this library (an unknown format)";
    return recovery;
  }
  if (contents.kind != JournalContents::pending) return recovery;
  recovery.intent = std::move(contents.intent);
  if (!contents.refusal.empty()) {
    recovery.outcome = Recovery::Outcome::refused;
    recovery.refusal = contents.refusal;
    return recovery;
  }
  if (recovery.intent.hasSecrets()) {
    bool matches = false;
    status = readPrivate(contents.header.generation, recovery.intent, matches);
    if (status.ok() && !matches) {
      recovery.outcome = Recovery::Outcome::refused;
      recovery.refusal = std::string("its private part, ") + privateJournalName + ", is missing or not its own";
      return recovery;
    }
  }
  Targets targets;
  if (status.ok()) status = examine(recovery.intent, targets);
  bool whole = false;
  if (status.ok()) status = appendsWhole(recovery.intent, targets, whole);
  if (status.ok()) status = whole ? finish(recovery.intent, targets) : undo(recovery.intent, targets);
  if (!status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status;
    return recovery;
  }
  // Until the mark is written, readers take the intent for pending, and
  // its private part is kept for the next start, which finishes or undoes
  // it again.
  if (status = markDone(journal, recovery.intent); !status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status;
    return recovery;
  }
  if (recovery.intent.hasSecrets()) wipePrivateJournal();
  recovery.outcome = whole ? Recovery::Outcome::finished : Recovery::Outcome::undone;
  recovery.replaced = std::move(targets.replaced);
  return recovery;
}

// A journal takes its whole page the first time it is locked, so that an
// intent is always written over bytes the disk has already given it: a
// disk that fills later can still take an operation that fits in its files.
Status giveWholePage(int journal) {
  struct stat file;
  if (::fstat(journal, &file) != 0) return io::failure();
  if (file.st_size >= static_cast<off_t>(JournalHeader::mostBytes)) return {};
  static const char zeros[JournalHeader::mostBytes] = {};
  return io::writeAll(journal, zeros, JournalHeader::mostBytes - static_cast<std::size_t>(file.st_size), file.st_size);
}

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

// Whether a stopped operation left a temporary: a look at each name.
bool anyLeftover() {
  struct stat file;
  static constexpr auto names = temporaryNames();
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return ::lstat(name, &file) == 0; });
}

// Removes what a stopped operation left: the writers' lock is held and no
// intent is pending, so no temporary is anyone's. The private journal goes
// only once `journal`, when given, is on storage as it was read: a done
// mark whose flush failed may be done in memory alone.
void removeLeftovers(int journal = -1) {
  struct stat file;
  for (const char* name : temporaryNames()) {
    if (::lstat(name, &file) != 0) continue;
    if (name == std::string_view(privateJournalName) && journal >= 0 && !io::flush(journal).ok()) continue;
    removeCopy(name);
  }
}

// Finishes or undoes what a writer that died left, once the writers' lock
// is held, and removes the temporaries it left when no intent stays
// pending.
Recovery settle(int journal) {
  Recovery recovery = recoverLocked(journal);
  using Outcome = Recovery::Outcome;
  if (recovery.outcome != Outcome::refused && recovery.outcome != Outcome::failed) removeLeftovers(journal);
  return recovery;
}

}  // namespace

Operation::Operation() {
  lock_ = io::Descriptor(openLock(status_));
  if (!lock_.open()) {
    status_ = status_.in(lockFileName);
    return;
  }
  if (status_ = waitForLock(lock_.get()); !status_.ok()) {
    status_ = status_.in(lockFileName);
    return;
  }
  held_ = std::make_unique<io::SignalsHeld>();
  journal_ = io::Descriptor(openJournalForWriting(status_));
  if (!journal_.open()) {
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
  appends_.push_back({bytes, recordSize, mode, io::Descriptor()});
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
    Intent::Append& append = intent_.appends[i];
    AppendStep& step = appends_[i];
    const DataFile* file = dataFileNamed(append.file);
    if (!file) return Status::fromErrno(EINVAL, journalFileName);
    Status status;
    step.file = io::Descriptor(io::openOrCreate(file->name, O_RDWR | O_APPEND, step.mode, status));
    if (!step.file.open()) return status.in(file->name);
    FileStatus now;
    if (!statusOf(step.file.get(), now)) return io::failure().in(file->name);
    warnIfExposed(file->name, now.mode);
    // A piece left by a write torn before this journal was kept would
    // misalign this record and every record after it: it is no record.
    off_t before = now.size - now.size % static_cast<off_t>(step.recordSize);
    if (before != now.size) {
      if (status = io::truncate(step.file.get(), before); !status.ok()) return status.in(file->name);
    }
    append.id = now.id;
    append.before = static_cast<std::uint64_t>(before);
    if (before > 0) {
      std::string record(step.recordSize, '\0');
      std::size_t got = 0;
      status = io::readAt(step.file.get(), record.data(), record.size(), before - static_cast<off_t>(record.size()),
                          got);
      if (!status.ok()) return status.in(file->name);
      append.lastRecord = RecordsChecksum::openOf(file->name, record);
    }
  }
  for (Intent::Change& change : intent_.changes) {
    const DataFile* file = dataFileNamed(change.file);
    if (!file) return Status::fromErrno(EINVAL, journalFileName);
    Status status;
    io::Descriptor& fd = changeFiles_.emplace_back(io::openDataFile(file->name, O_WRONLY, 0, status));
    if (!fd.open()) return status.in(file->name);
    FileStatus now;
    if (!statusOf(fd.get(), now)) return io::failure().in(file->name);
    warnIfExposed(file->name, now.mode);
    change.id = now.id;
    change.secret = file->holdsPasswords();
  }
  for (Intent::Rename& rename : intent_.renames) {
    FileStatus from, to;
    if (!statusOf(rename.from.c_str(), from)) return io::failure().in(rename.from);
    rename.fromId = from.id;
    if (statusOf(rename.to.c_str(), to)) {
      rename.toId = to.id;
      rename.toSize = static_cast<std::uint64_t>(to.size);
      rename.toChanged = to.changed;
    }
    // The new file takes the place, and the mode, of its target.
    warnIfExposed(rename.to.c_str(), from.mode);
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t generation =
      (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
      (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 40);
  std::optional<std::string> page = encodeJournal(intent_, generation);
  if (!page) return Status::fromErrno(EFBIG, journalFileName);
  if (intent_.hasSecrets()) {
    // Made afresh for this operation, its maker's alone: no descriptor
    // opened before it can read it, whatever the data file's mode.
    Status status;
    io::Descriptor secret(io::createFresh(privateJournalName, 0600, status));
    if (!secret.open()) return status.in(privateJournalName);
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
  }
  begun_ = true;
  Status status = io::writeAll(journal_.get(), page->data(), page->size(), 0);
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

void Operation::wipePrivate() {
  if (!privateMade_) return;
  privateMade_ = false;
  wipePrivateJournal();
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
  removeLeftovers();
  status_ = {};
  recovery_ = {};
  return {};
}

Status removeCopy(const char* name) {
  const DataFile* replaced = replacedBy(name);
  bool secret = name == std::string_view(privateJournalName) || (replaced && replaced->holdsPasswords());
  return secret ? io::wipe(name) : io::remove(name);
}

namespace {

// What a start that may not take the writers' lock is told of a pending
// intent: only one that may not be acted on, which no writer will finish
// either; the rest it leaves to the writers, and reads what is committed.
Recovery toldToReaders(JournalContents contents) {
  Recovery recovery;
  if (contents.kind != JournalContents::foreign && contents.refusal.empty()) return recovery;
  recovery.outcome = Recovery::Outcome::refused;
  recovery.intent = std::move(contents.intent);
  recovery.refusal = contents.kind == JournalContents::foreign
                         ? "it is not a journal of this library (an unknown format)"
                         : contents.refusal;
  return recovery;
}

}  // namespace

Recovery recoverAtStart() {
  Recovery recovery;
  Status problem;
  JournalContents contents = readJournal(&problem);
  if (!problem.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = problem.in(journalFileName);
    return recovery;
  }
  // The common case: one small read, and a look at each temporary's name.
  bool pending = contents.kind != JournalContents::none && contents.kind != JournalContents::done;
  if (!pending && !anyLeftover()) return recovery;
  Status status;
  io::Descriptor lock(openLock(status));
  if (!lock.open()) return toldToReaders(std::move(contents));
  // Held: a writer is at work, and readers stop at the sizes before.
  if (io::retryOnInterrupt([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return recovery;
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = io::failure().in(lockFileName);
    return recovery;
  }
  io::SignalsHeld held;
  io::Descriptor journal(io::openOwnFile(journalFileName, O_RDWR, 0, status));
  if (journal.open()) return settle(journal.get());
  if (!status.isNotFound()) {
    // A journal this user may only read: what it holds now, under the lock,
    // is a stopped writer's.
    contents = readJournal(&problem);
    if (!problem.ok() || contents.kind == JournalContents::pending || contents.kind == JournalContents::foreign) {
      recovery = toldToReaders(contents);
      if (recovery.outcome == Recovery::Outcome::refused) return recovery;
      recovery.outcome = Recovery::Outcome::failed;
      recovery.intent = std::move(contents.intent);
      recovery.status = (problem.ok() ? status : problem).in(journalFileName);
      return recovery;
    }
  }
  removeLeftovers();
  return recovery;
}

std::optional<bool> writerAtWork(Status& why) {
  io::Descriptor lock(io::openOwnFile(lockFileName, O_WRONLY, 0, why));
  if (!lock.open()) {
    // Every writer makes it before it writes: without one, none is at work.
    if (why.isNotFound()) return false;
    why = why.in(lockFileName);
    return std::nullopt;
  }
  // A look, not a wait: the shared lock is let go at once.
  return ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

namespace {

// Why no operation can write through a file of the library's own (the
// journal, the lock); empty when one can.
std::string unusable(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "not a regular file, so no operation can write; remove it";
  if (file.st_nlink != 1) return "another name is linked to it, so no operation can write; remove it";
  return {};
}

}  // namespace

std::vector<std::string> journalProblems() {
  std::vector<std::string> problems;
  auto problem = [&](const char* name, const std::string& what) {
    problems.push_back(std::string(name) + ": " + what);
  };
  Status lockProblem;
  std::optional<bool> atWork = writerAtWork(lockProblem);
  // What a user who may not open the lock cannot tell.
  const std::string cannotTell = atWork ? std::string()
                                        : std::string(lockFileName) + ", which would tell, cannot be opened (" +
                                              lockProblem.reason() + ")";
  JournalContents contents;
  struct stat file;
  if (::lstat(lockFileName, &file) == 0 && !unusable(file).empty()) problem(lockFileName, unusable(file));
  if (::lstat(journalFileName, &file) == 0) {
    Status status;
    contents = readJournal(&status);
    if (!unusable(file).empty()) {
      problem(journalFileName, unusable(file));
    } else if (!status.ok()) {
      problem(journalFileName, "cannot be read: " + status.reason());
    } else if (contents.kind == JournalContents::foreign) {
      problem(journalFileName,
              "not a journal of this library (an unknown format); 'library-op recover --discard' clears it");
    } else if (contents.kind == JournalContents::pending && !contents.refusal.empty()) {
      problem(journalFileName, "an unfinished change that cannot be applied: " + contents.refusal +
                                   "; 'library-op recover --discard' drops it");
    } else if (contents.kind == JournalContents::pending && !atWork) {
      problem(journalFileName, "a change in " + contents.intent.firstFile() +
                                   " that a writer is making now or left unfinished: " + cannotTell);
    } else if (contents.kind == JournalContents::pending && !*atWork) {
      // Said missing only when this user could look: another may not read it.
      Intent secrets = contents.intent;
      bool matches = false;
      bool whole = !secrets.hasSecrets() || !readPrivate(contents.header.generation, secrets, matches).ok() || matches;
      problem(journalFileName,
              whole ? "an unfinished change in " + contents.intent.firstFile() + "; 'library-op recover' completes it"
                    : "an unfinished change in " + contents.intent.firstFile() + " whose private part, " +
                          privateJournalName +
                          ", is missing or not its own, so that it can be neither completed nor "
                          "undone; 'library-op recover --discard' drops it");
    }
  }
  if (atWork.value_or(false)) return problems;  // its temporaries are its work in progress
  bool pending = contents.kind == JournalContents::pending;
  for (const char* name : temporaryNames()) {
    bool named = pending && (name == std::string_view(privateJournalName)
                                 ? contents.intent.hasSecrets()
                                 : std::any_of(contents.intent.renames.begin(), contents.intent.renames.end(),
                                               [&](const Intent::Rename& r) { return r.from == name; }));
    if (named || ::lstat(name, &file) != 0) continue;
    problem(name, atWork ? "left by an operation that was stopped; the next start by a user who may write the data "
                           "files removes it"
                         : "left by an operation that was stopped, or made by one at work: " + cannotTell);
  }
  return problems;
}

}  // namespace lib
