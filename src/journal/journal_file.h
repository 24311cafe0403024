// The journal file itself, and the writers' lock beside it: how each is
// opened, the whole page the journal takes, a page read and judged, the
// done mark, the private part read and wiped, and whether a writer is at
// work. What the bytes mean is journal/format.h; what is done with them,
// journal/operation.h (the writers) and journal/recovery.h (after a crash).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/io.h"
#include "journal/committed.h"
#include "journal/format.h"

namespace lib {

// The journal, opened for reading and writing (made where there is none).
Status openJournalForWriting(io::Descriptor& into);
// The writers' lock, opened for writing only: a user who may not write it
// cannot open it, and so can neither take it nor hold it. Made, with the
// folder's owner as root makes files, where there is none.
Status openLock(io::Descriptor& into);
// Waits for the writers' lock on `lock`, however long another console
// holds it, saying so once when that is more than a few seconds.
Status waitForLock(int lock);

// A journal takes its whole page the first time it is locked, so that an
// intent is always written over bytes the disk has already given it: a
// disk that fills later can still take an operation that fits in its files.
Status giveWholePage(int journal);

// The journal's contents now, read through a fresh descriptor; `none` when
// there is no journal. `problem` is set when it cannot be read at all.
JournalContents readJournal(Status* problem = nullptr);
// The journal's contents as the open file `fd` holds them, a pending
// intent judged by `writersRefusal` too.
JournalContents readJournalPage(int fd, Status& status);

// Why `intent`, found in the journal whose status is `journal`, may not be
// acted on: it acts on a file that whoever could write the journal could
// not. For every file it names that exists, the journal's owner is the
// file's or root; a journal its group may write is that group's and the
// file is writable by it; a journal others may write, the file is too. The
// private journal of an intent with secrets is its owner's alone (no
// rights for group or others), and that owner is the file's or root. Empty
// when every file passes. `readJournalPage` applies it.
std::string writersRefusal(const FileStatus& journal, const Intent& intent);

// Marks the intent in `journal` done. Not flushed: should the mark be
// lost, a finished intent is found finished again, which changes nothing.
// Where the mark has to be on storage (before a private journal goes,
// after an undo) the caller flushes it.
Status markDone(int journal);
// Marks the intent done and, when it has a private part, flushes the mark:
// a pending intent always has its private part, which may go once this is
// ok.
Status markDone(int journal, const Intent& intent);

// Fills in the intent's secret parts from the private journal: ok when it
// is this intent's, notFound when it is missing or not its own.
Status readPrivate(std::uint64_t generation, Intent& intent);
// Wipes the private journal: a copy of its blocks, or a descriptor on it,
// keeps no password. Best effort: one left behind is removed by the next
// writer and named by check.
void wipePrivateJournal();

// Whether a writer holds the writers' lock now: a pending intent is then
// its work in progress, not a change left unfinished. Ok when one does, not
// found when none does, and why not when this user cannot open the lock: a
// writer at work and one that was stopped then look the same.
Status writerAtWork();

}  // namespace lib
