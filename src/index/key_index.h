// The key index beside a keyed data file (records/registry.h): for each of
// its key fields, the records that hold each key, so that a lookup reads a
// few KiB and the records it names instead of the whole file. A cache,
// never a belief:
//
// - It describes the file as a reader saw it (its identity, committed size
//   and ctime: the stamp); any other file, or the same one changed since,
//   makes it no index at all, and the file is scanned as it always was.
// - Every part of it is checksummed and checked before use; a record
//   number past the file's end, or a record it names that does not hold
//   the key, makes it no index either.
// - It is read only when it is a regular file of one link of the folder's
//   owner, opened without following a link or waiting on a FIFO.
// - Writers keep it (the commit hook of journal/operation.h): the entries
//   of what they appended go into its log, and anything else (a rename, a
//   stream, a key changed in place, a log grown past its bound, an index
//   that did not describe the file at the operation's begin) rebuilds it:
//   written whole under the temporary name, then renamed over. Nothing it
//   fails at fails the operation.
//
// The layout (little-endian), in 4 KiB pages:
//   page 0   header: magic "LIBKIDX1", record size, the stamp (device,
//            inode, birth, size, ctime in ns), the log's entry count, per
//            section its entry count, page count, first page and the
//            checksum of its fences; the log's checksum, carried on entry
//            by entry; then a checksum of these bytes.
//   per section, from its first page: its fences (the first hash of each
//            page, 8 bytes each, padded to a page), then its pages, each a
//            checksum of the rest of it, an entry count, and up to 340
//            entries (hash 8 bytes, record number 4) sorted by hash and
//            record.
//   log      after the last section's pages: entries added since the pages
//            were built, 16 bytes each (section 4, record 4, hash 8).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "io/status.h"
#include "journal/format.h"
#include "journal/operation.h"
#include "records/registry.h"

namespace lib::keyindex {

// The file as a reader measured it.
struct Stamp {
  FileId id;
  std::uint64_t size = 0;  // of its whole committed records
  std::uint64_t changed = 0;
};

// What a section keeps of a key's bytes (a FieldKey's, or an ISBN's normal
// form).
std::uint64_t hashOf(std::string_view keyBytes);

// The section of `file` that keeps the field at `offset` (its normal form
// with `sameBook`); -1 when none does.
int sectionAt(const DataFile& file, std::size_t offset, bool sameBook = false);

// The key bytes a section keeps of the record at `record`.
std::uint64_t hashOfRecord(const KeySection& section, const char* record);

// The numbers (from 0, ascending, each once) of the records of `file` that
// may hold the key of `hash` in `section`, from its index, when the index
// describes the file as `now` says; nothing when it cannot be used.
std::optional<std::vector<std::uint32_t>> candidates(const DataFile& file, const Stamp& now, int section,
                                                     std::uint64_t hash);

// Writes the index of `file` afresh from the file as it is committed now.
// For writers (under the lock) and check.
Status rebuild(const DataFile& file);

// Whether the index of `file` describes it as it is now: for check's note.
enum class State { current, missing, stale };
State stateOf(const DataFile& file);

// What `bringUpToDate` found of one keyed file's index, and whether it
// built it afresh.
struct Brought {
  const DataFile* file;
  State was;
  bool built;
};
// Builds afresh each keyed file's index that is missing or does not
// describe its file, when the writers' lock can be had at once (made when
// missing only for `writer`: check, which anyone may run, makes none);
// with it held by another, or an intent pending, builds nothing. What check
// does, and a desk session at its start, so that its steps never fall back
// on a scan of a file that no writer touches. The files whose index was not
// current, in the registry's order.
std::vector<Brought> bringUpToDate(bool writer);

// Gives the index of `file` the stamp of the file as it is now, its
// checksum made anew, without reading the file: what anyone who may write
// the folder could do by hand. Such an index may name any record, and a
// lookup must still give what a scan gives.
Status restamp(const DataFile& file);

// Keeps the indexes of what a committed operation wrote (the commit hook).
void afterCommit(std::span<const Written> written);

// The most entries the log keeps before the index is rebuilt: a lookup
// reads at most 64 KiB of it, and a file of many records is rebuilt once
// every 2048 appends.
inline constexpr std::size_t logBound = 4096;

}  // namespace lib::keyindex
