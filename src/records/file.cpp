#include "records/file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace lib {
namespace {

constexpr std::size_t blockBytes = 128 * 1024;
constexpr std::size_t pageBytes = 4096;

// As many whole records and whole pages as fit in `blockBytes` (at least
// one of each): every read then starts on a page boundary, which the kernel
// copies fastest.
std::size_t blockFor(std::size_t recordSize) {
  std::size_t unit = std::lcm(recordSize, pageBytes);
  return std::max<std::size_t>(1, blockBytes / unit) * unit;
}

template <class Call> auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

Status failure() { return Status{errno}; }

// Opens a data file by its bare name. A symbolic link is not followed, and
// anything but a regular file is refused; O_NONBLOCK keeps a FIFO from
// blocking the open. Gives -1 with `status` set when refused or failed.
int openDataFile(const char* fileName, int flags, mode_t mode, Status& status) {
  int fd = ::open(fileName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A link (ELOOP), a FIFO without a reader (ENXIO) or a directory opened
    // for writing (EISDIR) is not a data file.
    status.error = errno == ELOOP || errno == ENXIO || errno == EISDIR ? notRegularFile : errno;
    return -1;
  }
  struct stat file;
  bool known = ::fstat(fd, &file) == 0;
  if (!known || !S_ISREG(file.st_mode)) {
    status.error = known ? notRegularFile : errno;
    ::close(fd);
    return -1;
  }
  return fd;  // O_NONBLOCK means nothing to a regular file
}

// A new directory entry is only durable once its directory is synced.
Status syncCurrentDirectory() {
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure();
  Status status;
  if (::fsync(dir) != 0) status = failure();
  ::close(dir);
  return status;
}

// Holds the file's exclusive advisory lock for one writer's step. Only the
// writers of this program take it; readers never wait for it.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(int fd) : fd_(fd) {
    if (retryOnInterrupt([&] { return ::flock(fd_, LOCK_EX); }) != 0) status_ = failure();
  }
  ~ExclusiveLock() {
    if (status_.ok()) ::flock(fd_, LOCK_UN);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  const Status& status() const { return status_; }

 private:
  int fd_;
  Status status_;
};

// Holds back every signal that could end or stop the program in the middle
// of a writer's step (all but those of a fault in the program itself), so
// that the step runs to its end, its cut-back after a failure included: a
// step cut short could leave part of its records behind, or a stopped
// program holding the lock. Held signals take effect as soon as it is over.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    ::sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) ::sigdelset(&held, fault);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Writes all of `bytes` at `offset` (or at the end, for O_APPEND); a short
// write that makes no progress is a full disk.
Status writeAll(int fd, const char* bytes, std::size_t size, off_t offset = -1) {
  while (size > 0) {
    ssize_t wrote =
        retryOnInterrupt([&] { return offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset); });
    if (wrote < 0) return failure();
    if (wrote == 0) return Status{ENOSPC};
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    if (offset >= 0) offset += wrote;
  }
  return {};
}

}  // namespace

std::string Status::reason() const {
  if (error == notRegularFile) return "not a regular file";
  return std::strerror(error);
}

std::string Status::message(std::string_view doing, const char* fileName) const {
  std::string text = "could not ";
  text += doing;
  text += ' ';
  text += fileName;
  text += ": ";
  text += reason();
  return text;
}

RawScanner::RawScanner(const char* fileName, std::size_t recordSize, Access access)
    : fileName_(fileName), access_(access), recordSize_(recordSize), capacity_(blockFor(recordSize)) {
  open();
}

void RawScanner::open() {
  fd_ = openDataFile(fileName_, access_ == Access::read ? O_RDONLY : O_RDWR, 0, status_);
  if (fd_ < 0 && status_.error == ENOENT) status_ = {};  // a missing file has no records
}

RawScanner::~RawScanner() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawScanner::refill() {
  if (!status_.ok()) return false;
  if (fd_ < 0 && std::exchange(lookAgain_, false)) open();
  if (fd_ < 0) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(capacity_);
  std::size_t kept = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
  bufferOffset_ += static_cast<off_t>(begin_);
  begin_ = 0;
  end_ = kept;
  while (end_ < recordSize_) {
    ssize_t got = retryOnInterrupt([&] { return ::read(fd_, buffer_.get() + end_, capacity_ - end_); });
    if (got < 0) status_ = failure();
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

const char* RawScanner::find(std::span<const FieldKey> keys) {
  while (end_ - begin_ >= recordSize_ || refill()) {
    const char* record = buffer_.get() + begin_;
    const char* last = buffer_.get() + end_ - recordSize_;
    for (; record <= last; record += recordSize_) {
      if (std::all_of(keys.begin(), keys.end(), [&](const FieldKey& key) { return key.matches(record); })) {
        begin_ = static_cast<std::size_t>(record - buffer_.get()) + recordSize_;
        return record;
      }
    }
    begin_ = static_cast<std::size_t>(record - buffer_.get());
  }
  return nullptr;
}

void RawScanner::rewind() {
  if (fd_ < 0) {
    lookAgain_ = status_.ok();
    return;
  }
  if (::lseek(fd_, 0, SEEK_SET) < 0 && status_.ok()) status_ = failure();
  begin_ = end_ = 0;
  bufferOffset_ = 0;
}

RawAppender::RawAppender(const char* fileName, std::size_t recordSize, mode_t mode) : recordSize_(recordSize) {
  fd_ = openDataFile(fileName, O_WRONLY | O_APPEND, 0, opened_);
  if (fd_ < 0 && opened_.error == ENOENT) {
    // O_EXCL: when another copy creates it first, open that one instead.
    opened_ = {};
    fd_ = openDataFile(fileName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode, opened_);
    if (fd_ >= 0) {
      opened_ = syncCurrentDirectory();
    } else if (opened_.error == EEXIST) {
      opened_ = {};
      fd_ = openDataFile(fileName, O_WRONLY | O_APPEND, 0, opened_);
    }
  }
}

RawAppender::~RawAppender() {
  if (fd_ >= 0) ::close(fd_);
}

Status RawAppender::append(const char* bytes, std::size_t count) {
  if (!opened_.ok()) return opened_;
  ExclusiveLock lock(fd_);
  if (!lock.status().ok()) return lock.status();
  SignalsHeld held;
  struct stat file;
  if (::fstat(fd_, &file) != 0) return failure();
  // A piece left by a write torn by a crash would misalign this record and
  // every record after it. No other writer is in the middle of a write
  // while the lock is held, so the piece is truly torn: cut it.
  off_t before = file.st_size - file.st_size % static_cast<off_t>(recordSize_);
  if (before != file.st_size && ::ftruncate(fd_, before) != 0) return failure();
  Status status = writeAll(fd_, bytes, count * recordSize_);
  if (status.ok() && ::fdatasync(fd_) != 0) status = failure();
  // Nothing of a failed append may stay: a later append would follow it.
  if (!status.ok()) ::ftruncate(fd_, before);
  return status;
}

Status updateFirst(const char* fileName, std::size_t recordSize, std::span<const FieldKey> keys,
                   void (*change)(char* record), bool& found) {
  found = false;
  RawScanner file(fileName, recordSize, RawScanner::Access::readWrite);
  if (file.descriptor() < 0) return file.status();  // ok when missing: no record to change
  ExclusiveLock lock(file.descriptor());
  if (!lock.status().ok()) return lock.status();
  SignalsHeld held;
  const char* record = file.find(keys);
  if (!record) return file.status();
  found = true;
  auto bytes = std::make_unique<char[]>(recordSize);
  std::memcpy(bytes.get(), record, recordSize);
  change(bytes.get());
  off_t at = file.offsetOfLast();
  Status status = writeAll(file.descriptor(), bytes.get(), recordSize, at);
  if (status.ok() && ::fdatasync(file.descriptor()) != 0) status = failure();
  // Put back what was there, so that a failure reported changed nothing.
  if (!status.ok()) writeAll(file.descriptor(), record, recordSize, at);
  return status;
}

}  // namespace lib
