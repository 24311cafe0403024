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
  io::Descriptor from(io::openDataFile(fileName, O_RDONLY, 0, status));
  if (!from.open()) return io::withFile(status, fileName);
  struct stat file;
  if (::fstat(from.get(), &file) != 0) return io::withFile(io::failure(), fileName);
  // A copy a crash left before its rename was planned is stale; O_EXCL
  // after the unlink makes sure no link or other file is written through.
  if (::unlink(newName) != 0 && errno != ENOENT) return io::withFile(io::failure(), newName);
  mode_t mode = file.st_mode & 07777;
  io::Descriptor to(io::openDataFile(newName, O_WRONLY | O_CREAT | O_EXCL, mode, status));
  if (!to.open()) return io::withFile(status, newName);
  status = io::withFile(io::keepOwner(to.get(), file.st_uid, file.st_gid), fileName);
  // The umask may have taken bits away: the file keeps the mode it had.
  if (status.ok() && ::fchmod(to.get(), mode) != 0) status = io::failure();
  if (status.ok()) status = copyWithout(from.get(), to.get(), file.st_size, recordSize, offset);
  if (!status.ok()) {
    ::unlink(newName);
    return io::withFile(status, newName);
  }
  operation.rename(newName, fileName);
  return {};
}

}  // namespace lib
