#include "files/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/io.h"

namespace lib {
namespace {

Status copyWithout(int from, int to, off_t size, std::size_t recordSize, off_t offset) {
  // A torn piece at the end is no record: the copy leaves it out.
  off_t end = size - size % static_cast<off_t>(recordSize);
  off_t after = offset + static_cast<off_t>(recordSize);
  if (offset < 0 || after > end || offset % static_cast<off_t>(recordSize) != 0)
    return Status(Status::Code::changedWhileRead);
  Status status = io::copyRange(from, to, 0, offset);
  if (status.ok()) status = io::copyRange(from, to, after, end - after);
  if (status.ok()) status = io::flush(to);
  return status;
}

}  // namespace

Status planRemoval(Operation& operation, const DataFile& file, off_t offset) {
  Status status;
  io::Descriptor from(io::openDataFile(file.name, O_RDONLY, 0, status));
  if (!from.open()) return status.in(file.name);
  struct stat now;
  if (::fstat(from.get(), &now) != 0) return io::failure().in(file.name);
  io::Descriptor to(io::createReplacement(file.newName, file.name, now, status));
  if (!to.open()) return status.in(file.newName);
  status = copyWithout(from.get(), to.get(), now.st_size, file.recordSize, offset);
  if (status.ok()) status = to.close();
  if (!status.ok()) {
    removeCopy(file.newName);
    return status.in(file.newName);
  }
  operation.rename(file.newName, file.name);
  return {};
}

}  // namespace lib
