#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "records/io.h"
#include "records/journal.h"

namespace lib {
namespace {

Status copyWithout(int from, int to, off_t size, std::size_t recordSize, off_t offset) {
  // A torn piece at the end is no record: the copy leaves it out.
  off_t end = size - size % static_cast<off_t>(recordSize);
  off_t after = offset + static_cast<off_t>(recordSize);
  if (offset < 0 || after > end || offset % static_cast<off_t>(recordSize) != 0) return Status{changedWhileRead};
  Status status = io::copyRange(from, to, 0, offset);
  if (status.ok()) status = io::copyRange(from, to, after, end - after);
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
  if (Status owned = io::keepOwner(to, file.st_uid, file.st_gid); !owned.ok()) status = Status{owned.error, fileName};
  // The umask may have taken bits away: the file keeps the mode it had.
  if (status.ok() && ::fchmod(to, mode) != 0) status = Status{errno, newName};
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
