#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "records/io.h"
#include "records/journal.h"

namespace lib {
namespace {

constexpr std::size_t copyBlock = 1 << 20;

// Copies `length` bytes from `at` in `from` to the current end of `to`. The
// kernel copies without bringing the bytes up here, and on filesystems that
// share blocks it copies none at all; where it cannot, 1 MiB at a time.
Status copyRange(int from, int to, off_t at, off_t length, std::unique_ptr<char[]>& buffer) {
  bool inKernel = true;
  while (length > 0) {
    if (inKernel) {
      loff_t in = at;
      ssize_t copied = ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(length), 0);
      if (copied > 0) {
        at += copied;
        length -= copied;
        continue;
      }
      if (copied == 0) return Status{changedWhileRead};  // shorter than its size said
      if (errno == EINTR) continue;
      if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return io::failure();
      inKernel = false;
    }
    if (!buffer) buffer = std::make_unique<char[]>(copyBlock);
    std::size_t got = 0;
    Status status = io::readAt(from, buffer.get(), std::min<off_t>(length, copyBlock), at, got);
    if (!status.ok()) return status;
    if (got == 0) return Status{changedWhileRead};
    status = io::writeAll(to, buffer.get(), got);
    if (!status.ok()) return status;
    at += static_cast<off_t>(got);
    length -= static_cast<off_t>(got);
  }
  return {};
}

Status copyWithout(int from, int to, off_t size, std::size_t recordSize, off_t offset) {
  // A torn piece at the end is no record: the copy leaves it out.
  off_t end = size - size % static_cast<off_t>(recordSize);
  off_t after = offset + static_cast<off_t>(recordSize);
  if (offset < 0 || after > end || offset % static_cast<off_t>(recordSize) != 0) return Status{changedWhileRead};
  std::unique_ptr<char[]> buffer;
  Status status = copyRange(from, to, 0, offset, buffer);
  if (status.ok()) status = copyRange(from, to, after, end - after, buffer);
  if (status.ok() && ::fdatasync(to) != 0) status = io::failure();
  return status;
}

}  // namespace

Status planRemoval(Operation& operation, const char* fileName, std::size_t recordSize, off_t offset,
                   const char* newName) {
  Status status;
  int from = io::openDataFile(fileName, O_RDONLY, 0, status);
  if (from < 0) return Status{status.error, fileName};
  struct stat file;
  if (::fstat(from, &file) != 0) {
    status = Status{errno, fileName};
    ::close(from);
    return status;
  }
  // A copy a crash left before its rename was planned is stale; O_EXCL
  // after the unlink makes sure no link or other file is written through.
  if (::unlink(newName) != 0 && errno != ENOENT) {
    status = Status{errno, newName};
    ::close(from);
    return status;
  }
  mode_t mode = file.st_mode & 07777;
  int to = io::openDataFile(newName, O_WRONLY | O_CREAT | O_EXCL, mode, status);
  if (to < 0) {
    ::close(from);
    return Status{status.error, newName};
  }
  // The umask may have taken bits away: the file keeps the mode it had.
  if (::fchmod(to, mode) != 0) status = Status{errno, newName};
  if (status.ok()) status = copyWithout(from, to, file.st_size, recordSize, offset);
  if (!status.ok() && !status.file) status.file = newName;
  ::close(from);
  ::close(to);
  if (!status.ok()) {
    ::unlink(newName);
    return status;
  }
  operation.rename(newName, fileName);
  return {};
}

}  // namespace lib
