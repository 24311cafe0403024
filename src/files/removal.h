// The removal of one record from a data file, as a step of an operation.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "journal/operation.h"

namespace lib {

// Plans the removal of the record of `recordSize` bytes at `offset` of the
// data file `file`: writes every other whole record of the file, in order
// and byte for byte, to its temporary (made afresh, with the file's owner,
// group and mode), flushes it, and plans its rename over the file. The
// writers' lock must be held; `commit` then makes the removal. On a
// failure, the temporary is removed again.
Status planRemoval(Operation& operation, const DataFile& file, off_t offset);

}  // namespace lib
