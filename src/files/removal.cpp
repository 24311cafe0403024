#include "files/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/io.h"
#include "journal/replacement.h"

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

Status planReplacement(Operation& operation, const DataFile& file,
                       const std::function<Status(int from, int to, off_t size)>& fill) {
  io::Descriptor from, to;
  Status status = io::openDataFile(file.name, O_RDONLY, 0, from);
  if (!status.ok()) return status.in(file.name);
  struct stat now;
  if (status = makeReplacement(file, from.get(), now, to); !status.ok()) return status;
  status = fill(from.get(), to.get(), now.st_size);
  if (status.ok()) status = to.close();
  if (!status.ok()) {
    // The first failure is the one reported; what stays is a leftover the
    // next operation removes.
    removeCopy(file.newName);
    return status.code() == Status::Code::refused ? status : status.in(file.newName);
  }
  operation.rename(file.newName, file.name);
  return {};
}

Status planRemoval(Operation& operation, const DataFile& file, off_t offset) {
  return planReplacement(operation, file, [&](int from, int to, off_t size) {
    return copyWithout(from, to, size, file.recordSize, offset);
  });
}

}  // namespace lib
