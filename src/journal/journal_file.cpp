#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "io/warning.h"
#include "records/registry.h"

namespace lib {
namespace {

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

// Every name an intent acts on, temporaries too.
std::vector<std::string> namedFiles(const Intent& intent) {
  std::vector<std::string> names = intent.files();
  for (const Intent::Rename& rename : intent.renames) names.push_back(rename.from);
  return names;
}

// The files of passwords it acts on.
std::vector<std::string> secretFiles(const Intent& intent) {
  std::vector<std::string> names;
  for (const Intent::Append& append : intent.appends)
    if (append.secret()) names.push_back(append.file);
  for (const Intent::Change& change : intent.changes)
    if (change.secret) names.push_back(change.file);
  return names;
}

// Why whoever could write the journal could not write `name` (its status
// `file`); empty when they could.
std::string journalWritersRefusal(const FileStatus& journal, const std::string& name, const FileStatus& file) {
  if (journal.owner != 0 && journal.owner != file.owner) return "the journal belongs to another user than " + name;
  if ((journal.mode & S_IWGRP) != 0 && ((file.mode & S_IWGRP) == 0 || file.group != journal.group))
    return "its group may write the journal but not " + name;
  if ((journal.mode & S_IWOTH) != 0 && (file.mode & S_IWOTH) == 0)
    return "others may write the journal but not " + name;
  return {};
}

}  // namespace

Status openJournalForWriting(io::Descriptor& into) {
  return io::openOrCreate(journalFileName, O_RDWR, 0644, into, true);
}

Status openLock(io::Descriptor& into) { return io::openOrCreate(lockFileName, O_WRONLY, 0600, into, true); }

Status waitForLock(int lock) {
  bool taken = false;
  if (Status status = io::tryLock(lock, false, taken); !status.ok() || taken) return status;
  LockWaitNotice notice;
  return io::lock(lock);
}

Status giveWholePage(int journal) {
  struct stat file;
  if (Status status = io::statusOf(journal, file); !status.ok()) return status;
  if (file.st_size >= static_cast<off_t>(JournalHeader::mostBytes)) return {};
  static const char zeros[JournalHeader::mostBytes] = {};
  return io::writeAll(journal, zeros, JournalHeader::mostBytes - static_cast<std::size_t>(file.st_size), file.st_size);
}

JournalContents readJournal(Status* problem) {
  Status status;
  io::Descriptor fd;
  if (status = io::openOwnFile(journalFileName, O_RDONLY, 0, fd); !status.ok()) {
    if (problem && !status.isNotFound()) *problem = status;
    return {};
  }
  JournalContents contents = readJournalPage(fd.get(), status);
  if (problem && !status.ok()) *problem = status;
  return contents;
}

JournalContents readJournalPage(int fd, Status& status) {
  char bytes[JournalHeader::mostBytes];
  std::size_t got = 0;
  status = io::readAt(fd, bytes, sizeof bytes, 0, got);
  if (!status.ok()) return {};
  JournalContents contents = decodeJournal({bytes, got});
  // Looked at only when there is something to act on: a start that finds
  // no intent pending makes no call more.
  if (contents.kind == JournalContents::pending && contents.refusal.empty()) {
    FileStatus journal;
    if (status = statusOf(fd, journal); !status.ok()) return {};
    contents.refusal = writersRefusal(journal, contents.intent);
  }
  return contents;
}

std::string writersRefusal(const FileStatus& journal, const Intent& intent) {
  for (const std::string& name : namedFiles(intent)) {
    FileStatus file;
    if (!statusOf(name.c_str(), file).ok()) continue;  // nothing there to act on
    std::string refusal = journalWritersRefusal(journal, name, file);
    if (!refusal.empty()) return refusal;
  }
  if (!intent.hasSecrets()) return {};
  FileStatus secret;
  // A private part that is missing is told by whoever needs it.
  if (!statusOf(privateJournalName, secret).ok()) return {};
  const std::string part = std::string("its private part, ") + privateJournalName;
  if ((secret.mode & 077) != 0) return part + ", may be read or written by others than its owner";
  for (const std::string& name : secretFiles(intent)) {
    FileStatus file;
    if (statusOf(name.c_str(), file).ok() && secret.owner != 0 && secret.owner != file.owner)
      return part + ", belongs to another user than " + name;
  }
  return {};
}

Status markDone(int journal) {
  return io::writeAll(journal, JournalHeader::doneMark, sizeof JournalHeader::doneMark, JournalHeader::stateOffset)
      .in(journalFileName);
}

Status markDone(int journal, const Intent& intent) {
  Status status = markDone(journal);
  if (status.ok() && intent.hasSecrets()) status = io::flush(journal).in(journalFileName);
  return status;
}

Status readPrivate(std::uint64_t generation, Intent& intent) {
  io::Descriptor fd;
  if (Status status = io::openOwnFile(privateJournalName, O_RDONLY, 0, fd); !status.ok())
    return status.isNotFound() ? Status::notFound(privateJournalName) : status.in(privateJournalName);
  char bytes[JournalHeader::mostBytes];
  std::size_t got = 0;
  if (Status status = io::readAt(fd.get(), bytes, sizeof bytes, 0, got); !status.ok())
    return status.in(privateJournalName);
  return decodePrivate({bytes, got}, generation, intent) ? Status{} : Status::notFound(privateJournalName);
}

// Its status is the removal's, and nothing is left to do when that fails:
// the next writer removes what stays, and check names it.
void wipePrivateJournal() { io::wipe(privateJournalName); }

Status writerAtWork() {
  io::Descriptor lock;
  if (Status why = io::openOwnFile(lockFileName, O_WRONLY, 0, lock); !why.ok()) {
    // Every writer makes it before it writes: without one, none is at work.
    return why.isNotFound() ? Status::notFound() : why.in(lockFileName);
  }
  // A look, not a wait: the shared lock is let go at once. A look that
  // fails otherwise sees no writer, as it always has.
  bool taken = false;
  return io::tryLock(lock.get(), true, taken).ok() && !taken ? Status{} : Status::notFound();
}

}  // namespace lib
