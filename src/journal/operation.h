// Whole operations. Every writing operation runs as one `Operation`: it
// waits for the writers' lock (`lockFileName`), writes and flushes its
// intent to the journal, does its steps, flushes them and marks the intent
// done. The intent says how to finish or undo the operation:
//
//   - an append: the file, its size before and a checksum of the bytes;
//   - a change in place: the file, the offset, the bytes before and after;
//   - a rename: the new file (already whole on storage) and its target.
//
// Each entry also names the file itself (device, inode and, where the file
// system keeps it, birth), and what it held where the operation began (the
// record before an append; a change's bytes before), so that a file put in
// its place since, or removed and copied back, is never touched.
//
// An intent left pending by a writer that died is finished when all its
// appended bytes are on storage and match their checksums, and undone
// otherwise: appended files cut back to their sizes before, changes put
// back, new files removed. `recoverAtStart` does this before anything
// reads; an `Operation` does it too when it takes the lock. So after a
// crash, a kill or a failure at any instant, each operation is whole or
// absent. Either then removes the temporaries a stopped operation left,
// wiping first those that hold passwords: no copy outlives its operation
// for longer than until the next start of a user who may write.
//
// Nothing in the data folder is trusted: an intent that names anything but
// the library's own files, or numbers no operation writes, or that acts on
// a file whoever may write the journal may not (journal/committed.h), is
// never acted on, not even in part (`Recovery::refused`); the journal and
// every temporary are regular files of one link, opened without following
// links and without blocking. No byte of the journal, which every reader
// reads, depends on a password: the bytes of a record with one, and the
// checksum of an appended one, go into the private journal, created afresh
// for the one operation, its owner's alone, and wiped once the intent is
// marked done on storage, and not before.
//
// Readers take no lock (journal/committed.h), and only those who may write
// can open the lock: a reader can neither hold up a writer nor be held up.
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
#include "journal/format.h"
#include "records/registry.h"

namespace lib {

// What became of a pending intent found in the journal. The journal says
// what happened; the program's edge puts it into words.
struct Recovery {
  enum class Outcome {
    nothing,   // no pending intent, or its writer is at work
    finished,  // its steps were completed
    undone,    // the files are as before it
    refused,   // it cannot be applied: see `refusal`; nothing was touched
    failed,    // it could not be finished or undone: see `status`
  };
  Outcome outcome = Outcome::nothing;
  Intent intent;
  // Files put in place of those it was planned on, or cut or rewritten
  // since: left exactly as they are, that part of the intent dropped.
  std::vector<std::string> replaced;
  std::string refusal;
  Status status;
};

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
  };
  Status fail(Status status);
  void wipePrivate();

  Status status_;
  Recovery recovery_;
  io::Descriptor lock_, journal_;
  bool begun_ = false, ended_ = false, privateMade_ = false;
  Intent intent_;
  std::vector<AppendStep> appends_;
  std::vector<io::Descriptor> changeFiles_;
  std::optional<std::size_t> streamed_;
  std::uint64_t streamedSoFar_ = 0;
  RecordsChecksum streamedSum_;
  std::unique_ptr<io::SignalsHeld> held_;
};

// Finishes or undoes the change a writer that died left and removes the
// temporaries a stopped operation left, when the writers' lock can be
// taken without waiting; otherwise (a writer at work, or a user who may
// not write) nothing, and readers read what is committed. Cheap when there
// is nothing to do: a read of the journal and a look at each temporary.
Recovery recoverAtStart();

// Whether a writer holds the writers' lock now: a pending intent is then
// its work in progress, not a change left unfinished. Nothing when this
// user cannot open the lock (`why` says why): a writer at work and one that
// was stopped then look the same.
std::optional<bool> writerAtWork(Status& why);

// Removes a temporary of the library's (registry.h), wiping it first when
// it may hold passwords (io::wipe): the private journal, and the copies of
// the student and employee files.
Status removeCopy(const char* name);

// What `check` reports of the journal and the temporaries: each problem as
// "NAME: WHAT", none when all is well.
std::vector<std::string> journalProblems();

}  // namespace lib
