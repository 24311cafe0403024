// A data file replaced by a copy, as a step of an operation: the removal of
// one record, and any other copy a caller writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "journal/operation.h"

namespace lib {

// Plans the removal of the record of `recordSize` bytes at `offset` of the
// data file `file`: writes every other whole record of the file, in order
// and byte for byte, to its temporary (made afresh, with the file's owner,
// group and mode), flushes it, and plans its rename over the file. The
// writers' lock must be held; `commit` then makes the removal. On a
// failure, the temporary is removed again.
Status planRemoval(Operation& operation, const DataFile& file, off_t offset);

// Plans the replacement of the data file `file` by a copy that `fill`
// writes: `fill(from, to, size)` is given the file open as `from`, its size,
// and its temporary (made afresh, with the file's owner, group and mode)
// open as `to`, and flushes what it writes. Then the copy is closed and its
// rename over the file planned. The writers' lock must be held. On a
// failure the temporary is removed again, and the failure named after it
// (a refusal as it is).
Status planReplacement(Operation& operation, const DataFile& file,
                       const std::function<Status(int from, int to, off_t size)>& fill);

}  // namespace lib
