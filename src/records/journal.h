// Whole operations. Every writing operation runs as one `Operation`: it
// waits for the writers' lock (the journal file's), writes and flushes its
// intent to the journal, does its steps, flushes them and marks the intent
// done. The intent says how to finish or undo the operation:
//
//   - an append: the file, its size before and a checksum of the bytes;
//   - a change in place: the file, the offset, the bytes before and after;
//   - a rename: the new file (already whole on storage) and its target.
//
// An intent left pending by a writer that died is finished when all its
// appended bytes are on storage and match their checksums, and undone
// otherwise: appended files cut back to their sizes before, changes put
// back, new files removed. `recoverAtStart` does this before anything
// reads; an `Operation` does it too when it takes the lock. So after a
// crash, a kill or a failure at any instant, each operation is whole or
// absent.
//
// Readers take no lock. A reader reads a file up to `committedLength`: the
// size it saw, less any append that the journal marks pending; and where a
// change in place is pending, it reads the bytes before (`readCommitted`).
//
// The journal, "library.journal", is read by every reader, so it is open
// to all, but for while it holds the bytes of a record only its owner may
// read (a student's password): then it is its owner's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/file.h"

namespace lib {

namespace io {
class SignalsHeld;
}

inline constexpr const char* journalFileName = "library.journal";

// A checksum of appended bytes, fed in pieces of any size: the same bytes
// give the same value however they were cut.
class Checksum {
 public:
  void add(std::span<const char> bytes);
  std::uint64_t value() const;

 private:
  void mix(std::uint64_t word);
  std::uint64_t state_ = 0x243f6a8885a308d3u;
  std::uint64_t length_ = 0;
  unsigned char pending_[8]{};
  std::size_t pendingBytes_ = 0;
};

// What an operation will do, as its journal entry holds it.
struct Intent {
  struct Append {
    std::string file;
    std::uint64_t before = 0, length = 0, checksum = 0;
  };
  struct Change {
    std::string file;
    std::uint64_t offset = 0;
    std::string before, after;
  };
  struct Rename {
    std::string from, to;
  };
  std::vector<Append> appends;
  std::vector<Change> changes;
  std::vector<Rename> renames;

  bool empty() const { return appends.empty() && changes.empty() && renames.empty(); }
  // The data file a message about this intent names.
  std::string firstFile() const;
};

class Operation {
 public:
  // Waits for the writers' lock, then finishes or undoes what a writer that
  // died left; from here until the operation ends, every signal that could
  // end or stop the program waits.
  Operation();
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Not ok when the lock could not be taken or a dead writer's change could
  // not be finished or undone; nothing may then be written.
  const Status& status() const { return status_; }

  // The steps, planned before `begin`. An append's file is opened (created
  // with `mode` when missing) and a torn piece at its end cut at `begin`.
  // `bytes` are written at `commit`; with none, the caller hands them to
  // `stream` between `begin` and `commit`, `length` of them in all, whose
  // checksum is `checksum`.
  void append(const char* fileName, std::size_t recordSize, mode_t mode, std::span<const char> bytes);
  void appendStreamed(const char* fileName, std::size_t recordSize, mode_t mode, std::uint64_t length,
                      std::uint64_t checksum);
  void change(const char* fileName, off_t offset, std::span<const char> before, std::span<const char> after);
  void rename(const char* from, const char* to);

  // Writes and flushes the intent. The first write to a data file follows.
  Status begin();
  // Appends the next piece of the streamed append.
  Status stream(std::span<const char> bytes);
  // Does the planned steps, flushes them and marks the intent done, then
  // calls `committed` (which says so) while signals still wait. On any
  // failure the operation is undone before this returns; when even the
  // undo fails, the status says so (`maybeStored`) and the next start
  // finishes or undoes it. A failed rename is not undone but left to the
  // next start to finish (`maybeStored`): the renames before it have
  // replaced their targets.
  Status commit(const std::function<void()>& committed = {});
  // Undoes a begun operation that will not be committed; not ok, with
  // `maybeStored`, when the undo fails (the next start then does it).
  Status abandon();

 private:
  Status fail(Status status);
  void closeFiles();
  // Wipes a record that only some may read from the journal, which is then
  // open to every reader again.
  void settleSecret();

  Status status_;
  int journal_ = -1;
  bool begun_ = false, ended_ = false, secret_ = false;
  Intent intent_;
  // Per planned append: its bytes (empty for the streamed one), its record
  // size, mode and open file; per change, its open file.
  std::vector<std::span<const char>> appendBytes_;
  std::vector<std::size_t> recordSizes_;
  std::vector<mode_t> modes_;
  std::vector<const char*> appendNames_, changeNames_;
  std::vector<int> appendFiles_, changeFiles_;
  std::optional<std::size_t> streamed_;
  std::uint64_t streamedSoFar_ = 0;
  Checksum streamedSum_;
  std::unique_ptr<io::SignalsHeld> held_;
};

// Plans the removal of the record of `recordSize` bytes at `offset` of
// `fileName`: writes every other whole record of the file, in order and
// byte for byte, to `newName` (replacing what a crash may have left there)
// with the file's mode, flushes it, and plans its rename over `fileName`.
// The writers' lock must be held; `commit` then makes the removal. On a
// failure, `newName` is removed again.
Status planRemoval(Operation& operation, const char* fileName, std::size_t recordSize, off_t offset,
                   const char* newName);

// Finishes or undoes the change a writer that died left, unless a writer is
// at work now. Gives the message to report when it cannot ("an unfinished
// change in FILE could not be completed: REASON"); readers then read what is
// committed.
std::optional<std::string> recoverAtStart();

// Whether a writer holds the writers' lock now: a pending intent is then
// its work in progress, not a change left unfinished.
bool writerAtWork();

// How much of `fileName` is committed: its size as `sizeNow` gives it, less
// an append that the journal marks pending, and never part of one. `seen`,
// when given, is set to the journal the answer was taken from.
off_t committedLength(const char* fileName, const std::function<off_t()>& sizeNow, JournalMoment* seen = nullptr);

// Reads up to `size` bytes of `fileName`, open as `fd`, at `offset`, as they
// are committed: where a change in place is pending, its bytes before are
// given, never its unfinished bytes after. `seen` is the journal as last
// read, and is kept up to date. The number of bytes read, or -1 (errno set).
ssize_t readCommitted(int fd, const char* fileName, char* into, std::size_t size, off_t offset, JournalMoment& seen);

// A data file as a reader finds it now: which file has the name, and how
// much of it is committed. While the mark stays the same, so does what a
// scan of the file sees.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t committed = 0;
  bool operator==(const FileMark&) const = default;
};
FileMark markOf(const char* fileName);

// The intent the journal holds and whether it is pending; nothing when there
// is no journal, or it cannot be read, or its intent is torn.
struct JournalState {
  Intent intent;
  bool pending = false;
  std::uint64_t generation = 0;  // differs from one intent to the next
};
std::optional<JournalState> readJournal();

}  // namespace lib
