// Whole operations: the writers' transaction. Readers take no lock
// (journal/committed.h); recovery after a crash is journal/recovery.h; the
// journal file and the writers' lock are journal/journal_file.h; the bytes
// are journal/format.h.
//
// Invariants, after a crash, a kill or a failure at any instant:
//   1. One writer at a time: an Operation holds the writers' lock
//      (`lockFileName`) from its construction to its end. Only those who
//      may write can open the lock: a reader can neither hold up a writer
//      nor be held up.
//   2. The intent is whole on storage (written, flushed) before the first
//      byte of a data file is written for it; a rename's new file is whole
//      on storage before the intent is written.
//   3. The intent says how to finish or undo each step:
//      - an append: the file, its size before and checksums of the bytes;
//      - a change in place: the file, the offset, the bytes before and after;
//      - a rename: the new file (already whole on storage) and its target.
//   4. Each entry also names the file itself (device, inode and, where the
//      file system keeps it, birth), and what it held where the operation
//      began (the record before an append; a change's bytes before; a
//      rename target's size and ctime): a file put in its place since, or
//      removed and copied back, is never touched.
//   5. Nothing in the data folder is trusted: an intent that names anything
//      but the library's own files, or numbers no operation writes, or that
//      acts on a file whoever may write the journal may not, is never acted
//      on, not even in part (`Recovery::refused`).
//   6. No byte of the journal, which every reader reads, depends on a
//      password: the bytes of a record with one, and the checksum of an
//      appended one, go into the private journal, made afresh for the one
//      operation, its owner's alone. Its done mark is on storage before the
//      private journal is wiped, and not before, so a pending intent always
//      has its private part.
//   7. The journal and every temporary are regular files of one link,
//      opened without following links and without blocking; the
//      temporaries a stopped operation left, those that hold passwords
//      wiped first, outlive it only until the next start of a user who may
//      write.
//   8. So each operation is whole or absent.
//
// Operation's states:
//   locked     constructed: the lock is held, a dead writer's change
//              finished or undone and its leftovers removed; when status()
//              is not ok nothing may be written (but discard, which marks a
//              refused or failed intent done, as recover --discard asks);
//   planned    append, appendStreamed, change, rename: nothing written yet;
//   begun      begin: the files opened, the intent on storage (then, for a
//              streamed append, stream);
//   committed  commit: the steps done and flushed, the done mark written,
//              `committed` called while signals still wait;
//   abandoned  abandon, or any failure after begin: undone and marked done;
//              or, when the undo fails, left pending (`maybeStored`) for the
//              next start;
//   ended      the destructor: a begun operation neither committed nor
//              abandoned is abandoned, the lock given back, held signals
//              delivered.
//
// Calling sequence:
//   Operation operation;                       // waits for the lock
//   if (!operation.status().ok()) return ...;  // nothing was written
//   ...look again, under the lock, at what the questions found...
//   operation.append(...); operation.change(...); operation.rename(...);
//   Status status = operation.commit([&] { say it });
//   // Streamed: begin(); stream(piece)...; commit(). On failure it is
//   // already undone, or maybeStored: the next start finishes or undoes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"
#include "journal/committed.h"
#include "journal/format.h"
#include "journal/recovery.h"
// An Operation renames replacements in: their making and removal come
// with it.
#include "journal/replacement.h"
#include "records/registry.h"

namespace lib {

// What a committed operation wrote to one data file, for the caches kept
// beside the files (index/key_index.h): the file as it was where the
// operation began (under the lock), and the bytes appended or changed at
// `offset` (with, for a change, those it replaced); or, `whole`, a file
// replaced or appended to in a stream, whose bytes are not at hand.
struct Written {
  const char* file = nullptr;
  FileStatus before;
  off_t offset = 0;
  std::span<const char> bytes, was;
  bool appended = false;
  bool whole = false;
};
// Called after every commit, while the lock is still held, with what it
// wrote. Whatever it does, the operation is stored: it has nothing to fail.
using CommitHook = void (*)(std::span<const Written>);
void setCommitHook(CommitHook hook);

class Operation {
 public:
  // Waits for the writers' lock (saying so once when another console holds
  // it for more than a few seconds), then finishes or undoes what a writer
  // that died left and removes the temporaries it left; from here until the
  // operation ends, every signal that could end or stop the program waits,
  // and so does a failure of the console (console/output.h).
  Operation();
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Not ok when the lock could not be taken or a dead writer's change could
  // not be finished or undone (`unusableJournal` when it may not be); nothing
  // may then be written.
  const Status& status() const { return status_; }
  // What was found in the journal when the lock was taken.
  const Recovery& recovery() const { return recovery_; }

  // The steps, planned before `begin`, on the library's own files only. An
  // append's file is opened (created with `mode` when missing) and a torn
  // piece at its end cut at `begin`. `bytes` are written at `commit`; with
  // none, the caller hands them to `stream` between `begin` and `commit`,
  // `length` of them in all, whose checksums (fed every byte) are
  // `checksum`.
  void append(const char* fileName, std::size_t recordSize, mode_t mode, std::span<const char> bytes);
  void appendStreamed(const char* fileName, std::size_t recordSize, mode_t mode, std::uint64_t length,
                      const RecordsChecksum& checksum);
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
  // finishes or undoes it. A rename that fails after another went through
  // is not undone but left to the next start to finish (`maybeStored`).
  // Once every step is on storage the change is stored: a done mark that
  // cannot be written is a warning after `committed`, the intent and its
  // private part left for the next start, and the status is ok.
  Status commit(const std::function<void()>& committed = {});
  // Undoes a begun operation that will not be committed; not ok, with
  // `maybeStored`, when the undo fails (the next start then does it).
  Status abandon();

  // Marks a pending intent done without applying it, once the lock is held
  // and recovery refused or failed: what `library-op recover --discard`
  // does after asking.
  Status discard();

 private:
  struct AppendStep {
    std::span<const char> bytes;  // empty for the streamed one
    std::size_t recordSize;
    mode_t mode;
    io::Descriptor file;
    FileStatus before;
  };
  // The steps of begin: each planned file opened and its identity and
  // state where the operation begins taken into the intent; then the
  // private part made, and the intent written and flushed.
  Status planAppend(Intent::Append& append, AppendStep& step);
  Status planChange(Intent::Change& change);
  Status writePrivate(std::uint64_t generation);
  Status writeIntent(const std::string& page);
  Status fail(Status status);
  void wipePrivate();
  void tellHook() const;

  Status status_;
  Recovery recovery_;
  io::Descriptor lock_, journal_;
  bool begun_ = false, ended_ = false, privateMade_ = false;
  Intent intent_;
  std::vector<AppendStep> appends_;
  std::vector<io::Descriptor> changeFiles_;
  std::vector<FileStatus> changedBefore_;
  std::optional<std::size_t> streamed_;
  std::uint64_t streamedSoFar_ = 0;
  RecordsChecksum streamedSum_;
  std::unique_ptr<io::SignalsHeld> held_;
};

}  // namespace lib
