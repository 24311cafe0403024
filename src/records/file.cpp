#include "records/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>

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

ssize_t retryOnInterrupt(auto call) {
  ssize_t result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// A new directory entry is only durable once its directory is synced.
void syncCurrentDirectory() {
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Appenders of the same file coordinate through an advisory lock: each write
// holds it shared, and the cut of a torn tail holds it exclusive. Without it
// the cut could take a record that another copy of the program is writing at
// that moment (a write grows the file in steps), after that copy has already
// reported it saved.
// clang-format off
bool lock(int fd, int operation) { return retryOnInterrupt([&] { return ::flock(fd, operation); }) == 0; }
// clang-format on

}  // namespace

RawScanner::RawScanner(const char* fileName, std::size_t recordSize, Access access)
    : fd_(::open(fileName, (access == Access::read ? O_RDONLY : O_RDWR) | O_CLOEXEC)),
      recordSize_(recordSize),
      capacity_(blockFor(recordSize)) {}

RawScanner::~RawScanner() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawScanner::refill() {
  if (fd_ < 0) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(capacity_);
  std::size_t kept = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
  bufferOffset_ += static_cast<off_t>(begin_);
  begin_ = 0;
  end_ = kept;
  while (end_ < recordSize_) {
    ssize_t got = retryOnInterrupt([&] { return ::read(fd_, buffer_.get() + end_, capacity_ - end_); });
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

void RawScanner::rewind() {
  if (fd_ < 0) return;
  ::lseek(fd_, 0, SEEK_SET);
  begin_ = end_ = 0;
  bufferOffset_ = 0;
}

bool RawScanner::rewriteLast(const char* bytes) {
  if (fd_ < 0 || begin_ < recordSize_) return false;
  off_t at = bufferOffset_ + static_cast<off_t>(begin_ - recordSize_);
  ssize_t wrote = retryOnInterrupt([&] { return ::pwrite(fd_, bytes, recordSize_, at); });
  return wrote == static_cast<ssize_t>(recordSize_) && ::fdatasync(fd_) == 0;
}

RawAppender::RawAppender(const char* fileName, std::size_t recordSize, mode_t mode)
    : fd_(::open(fileName, O_WRONLY | O_APPEND | O_CLOEXEC)), recordSize_(recordSize) {
  if (fd_ < 0 && errno == ENOENT) {
    fd_ = ::open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd_ >= 0) syncCurrentDirectory();
  }
  if (fd_ < 0) return;
  // A record appended after a torn piece would be misaligned, and so would
  // every record after it: cut the piece, or refuse to append at all.
  bool locked = lock(fd_, LOCK_EX);
  struct stat status;
  bool known = ::fstat(fd_, &status) == 0;
  off_t torn = known ? status.st_size % static_cast<off_t>(recordSize_) : 0;
  if (!known || (torn != 0 && !(locked && ::ftruncate(fd_, status.st_size - torn) == 0))) {
    ::close(fd_);  // closing releases the lock
    fd_ = -1;
    return;
  }
  if (locked) lock(fd_, LOCK_UN);
}

RawAppender::~RawAppender() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawAppender::append(const char* bytes) {
  if (fd_ < 0) return false;
  // One write per record: O_APPEND places it whole at the end even when
  // another process appends to the same file at the same time.
  bool locked = lock(fd_, LOCK_SH);
  ssize_t wrote = retryOnInterrupt([&] { return ::write(fd_, bytes, recordSize_); });
  if (locked) lock(fd_, LOCK_UN);
  return wrote == static_cast<ssize_t>(recordSize_) && ::fdatasync(fd_) == 0;
}

}  // namespace lib
