// The `backup` and `restore` operations of library-op: a copy of every data
// file, and the data files put back from one, each as a whole.
//
// `backup` makes the new folder DIR (refused when anything is there) and
// copies into it the whole records of each data file that exists, with the
// file's read and write bits, while holding the writers' lock: no writer is in a step, so
// the copies agree with each other. Each copy is flushed, then the manifest
// ("library.manifest": each file's name, size and checksum) is written last
// and flushed with the folder before it says what it copied. A backup
// stopped part-way has no manifest.
//
// `restore` takes a folder that holds only data files of whole records and
// a manifest they agree with (refused when a file of it has a set-id,
// sticky or execute bit, or, as root, when the folder or a file of it
// belongs to anyone but root and the data folder's owner), says for each
// data file how many records it
// has now and how many the folder has, and asks before it replaces them. A
// data file the folder does not have is emptied, as the library had no
// records in it when the copy was taken. The replacement is one whole
// operation: every file is copied next to its data file (into a temporary
// made afresh), checked against the manifest again and flushed, then all
// are renamed into place together, so a failure, a signal or a crash leaves
// either the data files before or those of the folder. The files put back
// have the modes of those they replace (a file there was not gets the mode
// the library makes it with), never one the backup chose.
#pragma once

#include "io/status.h"
#include "records/names.h"  // manifestFileName

namespace lib {

// Each ends in ok, or in what stopped it, for the edge to say.
Status backup(const char* directory);
Status restore(const char* directory);

}  // namespace lib
