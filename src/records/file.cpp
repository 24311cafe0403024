#include "records/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace lib {
namespace {

constexpr std::size_t blockBytes = 256 * 1024;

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

}  // namespace

RawScanner::RawScanner(const char* fileName, std::size_t recordSize, Access access)
    : fd_(::open(fileName, (access == Access::read ? O_RDONLY : O_RDWR) | O_CLOEXEC)),
      recordSize_(recordSize),
      capacity_(blockBytes / recordSize * recordSize) {}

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
  struct stat status;
  if (fd_ >= 0 && ::fstat(fd_, &status) == 0) {
    off_t torn = status.st_size % static_cast<off_t>(recordSize_);
    // A record appended after a torn piece would be misaligned, and so would
    // every record after it: cut the piece, or refuse to append at all.
    if (torn != 0 && ::ftruncate(fd_, status.st_size - torn) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

RawAppender::~RawAppender() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawAppender::append(const char* bytes) {
  if (fd_ < 0) return false;
  // One write per record: O_APPEND places it whole at the end even when
  // another process appends to the same file at the same time.
  ssize_t wrote = retryOnInterrupt([&] { return ::write(fd_, bytes, recordSize_); });
  return wrote == static_cast<ssize_t>(recordSize_) && ::fdatasync(fd_) == 0;
}

}  // namespace lib
