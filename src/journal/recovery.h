// Recovery after a crash: what becomes of an intent a writer left pending
// (journal/operation.h says how one is written).
//
// A pending intent is looked at in this order, and the first that applies
// decides:
//   1. Refused, nothing touched (`Recovery::refused`), when
//      a. the journal is not this library's (an unknown format);
//      b. the intent names anything but the library's own files, or numbers
//         no operation writes (journal/format.h decodes it so);
//      c. it acts on a file that whoever may write the journal may not
//         (writersRefusal, journal/journal_file.h);
//      d. it has secrets and its private part is missing or not its own.
//   2. Failed, the intent left pending and the status saying why
//      (`Recovery::failed`), when a call fails on the way: the next start
//      tries again.
//   3. Finished (`Recovery::finished`) when every append's file is still
//      the file it was planned on and all its bytes are on storage with
//      their length and both checksums: the changes' bytes after are
//      written, the renames done.
//   4. Undone (`Recovery::undone`) otherwise: appends cut back to their
//      sizes before, the changes' bytes before written back, new files
//      removed.
// In 3 and 4 a file put in its place since (by mv, or removed and copied
// back), cut or rewritten since, or longer than its append could have made
// it, is left exactly as it is, and that part of the intent dropped
// (`Recovery::replaced`). The done mark follows, flushed where the intent
// has a private part; only then is the private part wiped.
//
// Once no intent stays pending the temporaries a stopped operation left are
// removed (journal/replacement.h). `recoverAtStart` does all this before
// anything reads, when the writers' lock can be had at once; an
// `Operation` does it when it takes the lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "io/io.h"
#include "journal/format.h"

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

// Finishes or undoes the change a writer that died left and removes the
// temporaries a stopped operation left, when the writers' lock can be
// taken without waiting; otherwise (a writer at work, or a user who may
// not write) nothing, and readers read what is committed. Cheap when there
// is nothing to do: a read of the journal and a look at each temporary.
Recovery recoverAtStart();

// What an Operation shares with recovery: the writers' lock is held.

// Finishes or undoes what a writer that died left in `journal`, and removes
// the temporaries it left when no intent stays pending.
Recovery settle(int journal);

// The files an intent acts on, each opened once and found to be still the
// file it was planned on, or not: -1 where a step is not to be done.
struct Targets {
  std::vector<int> appends, changes;
  std::vector<bool> renames;
  std::vector<std::string> replaced;
  bool appendsKnown = true;  // every append's file is the one it was planned on
  bool whole = false;        // every appended piece is on storage, as it was meant
  std::vector<io::Descriptor> owned;

  void drop(const std::string& name) {
    if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) replaced.push_back(name);
  }
  int keep(io::Descriptor fd) {
    owned.push_back(std::move(fd));
    return owned.back().get();
  }
};

// Puts the data files back as they were before the intent.
Status undo(const Intent& intent, const Targets& targets);
// Does the renames; `renamed` counts those that went through.
Status renameAll(const Intent& intent, const Targets& targets, std::size_t& renamed);

}  // namespace lib
