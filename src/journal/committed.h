// What a reader may see: only what is committed. Readers take no lock; they
// read a file up to `committedLength` (the size they saw, less any append
// the journal marks pending), and where a change in place is pending they
// read its bytes before (`readCommitted`). An intent that may not be acted
// on (journal/recovery.h) is not followed either: the files are read as they
// are.
//
// A reader looks at the journal once per block it reads: one read of the
// journal's header through a descriptor it keeps, and the intent itself
// read again only when a new one is pending.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "io/status.h"
#include "journal/format.h"

namespace lib {

// The journal as a reader last read it: which intent it held and whether
// that was pending. While it stays the same, no operation began or ended.
struct JournalMoment {
  bool known = false;
  bool pending = false;
  std::uint64_t generation = 0;
  bool operator==(const JournalMoment&) const = default;
};

// What the library reads of a file's status, in one call (statx, which
// costs what a stat costs and gives the birth time too).
struct FileStatus {
  FileId id;
  mode_t mode = 0;  // its type and permissions
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
  std::uint64_t changed = 0;  // when its status last changed (ctime), in nanoseconds
};
// Of the open file `fd`.
Status statusOf(int fd, FileStatus& into);
// Of `fileName` in the current folder: a link's own, never followed.
Status statusOf(const char* fileName, FileStatus& into);
// Which file `fd` is, or `fileName` (a link itself) names; none when that
// cannot be had.
FileId fileIdOf(int fd);
FileId fileIdOf(const char* fileName);

// How much of `fileName` (the file `id`) is committed: its size as
// `sizeNow` gives it, less an append that the journal marks pending, and
// never part of one. `seen`, when given, is set to the journal the answer
// was taken from.
off_t committedLength(const char* fileName, FileId id, const std::function<off_t()>& sizeNow,
                      JournalMoment* seen = nullptr);

// Reads up to `size` bytes of `fileName`, open as `fd` (the file `id`), at
// `offset`, as they are committed: where a change in place is pending on
// this very file, its bytes before are given, never its unfinished bytes
// after. `seen` is the journal as last read, and is kept up to date. `got`
// is the number of bytes read (0 at the end).
Status readCommitted(int fd, const char* fileName, FileId id, char* into, std::size_t size, off_t offset,
                     JournalMoment& seen, std::size_t& got);

// A data file as a reader finds it now: which file has the name, and how
// much of it is committed. While the mark stays the same, so does what a
// scan of the file sees.
struct FileMark {
  FileId id;
  off_t committed = 0;
  bool operator==(const FileMark&) const = default;
};
FileMark markOf(const char* fileName);

}  // namespace lib
