// Replacement files: a temporary made to replace a data file (its name
// from registry.h), which an Operation renames in (journal/operation.h),
// and the leftovers a stopped operation leaves, removed by the next writer.
#pragma once

#include <sys/stat.h>

#include "io/io.h"
#include "records/registry.h"

namespace lib {

// Makes `file`'s replacement, `file.newName`, for a copy of `file` open as
// `from`: as io::createReplacement makes one, with that file's owner, group
// and mode. `replaced` gets `from`'s status.
Status makeReplacement(const DataFile& file, int from, struct stat& replaced, io::Descriptor& into);

// Removes a temporary of the library's (registry.h), wiping it first when
// it may hold passwords (io::wipe): the private journal, and the copies of
// the student and employee files.
Status removeCopy(const char* name);

// Whether a stopped operation left a temporary: a look at each name.
bool anyLeftover();

// Removes what a stopped operation left: the writers' lock is held and no
// intent is pending, so no temporary is anyone's. The private journal goes
// only once `journal`, when given, is on storage as it was read: a done
// mark whose flush failed may be done in memory alone. Best effort: what
// stays is removed by the next operation and named by check.
void removeLeftovers(int journal = -1);

}  // namespace lib
