#include "journal/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "journal/committed.h"
#include "journal/journal_file.h"
#include "journal/replacement.h"
#include "records/registry.h"

// The path, from the top: recoverAtStart (the start, the lock tried) or an
// Operation's settle -> recoverLocked: the page read and judged
// (readJournalPage), the private part (readPrivate), the files looked at
// (examine), the appends' bytes checked (appendsWhole), then finish or
// undo, the done mark (markDone), and the leftovers removed
// (removeLeftovers). The journal file's own reads and writes are
// journal/journal_file.cpp; everything below them is io.
namespace lib {
namespace {

// Opens `file` into `fd` when it is still the file `id` and holds from
// `least` to `most` bytes; `fd` stays closed otherwise. Not ok only when a
// call fails.
Status openIfSame(const DataFile& file, const FileId& id, std::uint64_t least, std::uint64_t most, io::Descriptor& fd) {
  io::Descriptor opened;
  if (Status status = io::openDataFile(file.name, O_RDWR, 0, opened); !status.ok())
    return status.isNotFound() ? Status{} : status.in(file.name);
  FileStatus now;
  if (Status failed = statusOf(opened.get(), now); !failed.ok()) return failed.in(file.name);
  auto size = static_cast<std::uint64_t>(now.size);
  if (now.id == id && size >= least && size <= most) fd = std::move(opened);
  return {};
}

// Reads `into.size()` bytes of `file` at `at`; after a short read `into` is
// empty, which matches nothing an intent names.
Status readWhole(int fd, const DataFile& file, std::uint64_t at, std::string& into) {
  std::size_t got = 0;
  Status status = io::readAt(fd, into.data(), into.size(), static_cast<off_t>(at), got);
  if (status.ok() && got != into.size()) into.clear();
  return status.in(file.name);
}

// Opens each file of a pending intent and checks that it is still the file
// the intent was planned on and holds what it held: a file put in its place
// (by mv, or removed and copied back), cut or rewritten (by cp) since is
// left as it is. So is a file longer than its append could have made it:
// none grows under a pending intent but by its append.
Status examine(const Intent& intent, Targets& targets) {
  for (const Intent::Append& append : intent.appends) {
    const DataFile& file = *dataFileNamed(append.file);
    io::Descriptor fd;
    std::string record(file.recordSize, '\0');
    std::uint64_t at = append.before > 0 ? append.before - file.recordSize : 0;
    Status status = openIfSame(file, append.id, append.before, append.before + append.length, fd);
    if (status.ok() && fd.open() && append.before > 0) status = readWhole(fd.get(), file, at, record);
    if (!status.ok()) return status;
    bool same = fd.open() && (append.before == 0 || RecordsChecksum::openOf(file.name, record) == append.lastRecord);
    if (!same) {
      targets.drop(append.file);
      targets.appendsKnown = false;
    }
    targets.appends.push_back(same ? targets.keep(std::move(fd)) : -1);
  }
  for (const Intent::Change& change : intent.changes) {
    const DataFile& file = *dataFileNamed(change.file);
    io::Descriptor fd;
    std::string bytes(change.length, '\0');
    Status status = openIfSame(file, change.id, change.offset + change.length, ~std::uint64_t{0}, fd);
    if (status.ok() && fd.open()) status = readWhole(fd.get(), file, change.offset, bytes);
    if (!status.ok()) return status;
    bool same = fd.open() && (bytes == change.before || bytes == change.after);
    if (!same) targets.drop(change.file);
    targets.changes.push_back(same ? targets.keep(std::move(fd)) : -1);
  }
  for (const Intent::Rename& rename : intent.renames) {
    FileStatus from, to;
    bool ours = statusOf(rename.from.c_str(), from).ok() && S_ISREG(from.mode) && from.id == rename.fromId;
    bool hasTarget = statusOf(rename.to.c_str(), to).ok();
    bool act = false;
    if (hasTarget && to.id == rename.fromId) {
      act = false;  // renamed before the crash
    } else if (!ours) {
      act = false;  // the new file is gone: nothing to rename or remove
    } else if (rename.toId.none()
                   ? !hasTarget
                   : hasTarget && to.id == rename.toId && static_cast<std::uint64_t>(to.size) == rename.toSize &&
                         to.changed == rename.toChanged) {
      act = true;
    } else {
      targets.drop(rename.to);  // put back by hand since: it stays
    }
    targets.renames.push_back(act);
  }
  return {};
}

// Finds whether every appended piece is on storage, whole and as it was
// meant (`targets.whole`).
Status appendsWhole(const Intent& intent, Targets& targets) {
  bool& whole = targets.whole;
  whole = targets.appendsKnown;
  io::ReadBuffer buffer = io::readBuffer(1 << 20);
  for (std::size_t i = 0; i < intent.appends.size() && whole; ++i) {
    const Intent::Append& append = intent.appends[i];
    int fd = targets.appends[i];
    RecordsChecksum sum(append.file);
    std::uint64_t left = append.length;
    off_t at = static_cast<off_t>(append.before);
    Status status;
    while (left > 0 && status.ok()) {
      std::size_t got = 0;
      status = io::readAt(fd, buffer.get(), std::min<std::uint64_t>(left, 1 << 20), at, got);
      if (got == 0) break;
      sum.add({buffer.get(), got});
      left -= got;
      at += static_cast<off_t>(got);
    }
    whole = status.ok() && left == 0 && sum.open() == append.checksum && sum.whole() == append.wholeChecksum;
    // What matched may have been read from memory: it is on storage before
    // the intent is marked done.
    if (whole) status = io::flush(fd);
    if (!status.ok()) return status.in(append.file);
  }
  return {};
}

Status writeChanges(const Intent& intent, const Targets& targets, bool after) {
  for (std::size_t i = 0; i < intent.changes.size(); ++i) {
    int fd = targets.changes[i];
    if (fd < 0) continue;
    const Intent::Change& change = intent.changes[i];
    const std::string& bytes = after ? change.after : change.before;
    Status status = io::writeAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(change.offset));
    if (status.ok()) status = io::flush(fd);
    if (!status.ok()) return status.in(change.file);
  }
  return {};
}

// Completes the intent's steps that may not be on storage yet.
Status finish(const Intent& intent, const Targets& targets) {
  if (Status status = writeChanges(intent, targets, true); !status.ok()) return status;
  std::size_t renamed = 0;
  return renameAll(intent, targets, renamed);
}

// The key indexes of the files the intent touched: their stamps no longer
// match, so none is read, but without them no reader even looks, and the
// next writer of each file builds it afresh. Best effort: one left is
// ignored all the same.
void forgetIndexes(const Intent& intent) {
  for (const std::string& name : intent.files())
    if (const DataFile* file = dataFileNamed(name); file && file->keyed()) (void)io::remove(file->indexName);
}

// Finishes or undoes a pending intent; the writers' lock is held.
Recovery recoverLocked(int journal) {
  Recovery recovery;
  Status status;
  JournalContents contents = readJournalPage(journal, status);
  if (!status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status.in(journalFileName);
    return recovery;
  }
  if (contents.kind == JournalContents::foreign) {
    recovery.outcome = Recovery::Outcome::refused;
    recovery.refusal = "it is not a journal of this library (an unknown format)";
    return recovery;
  }
  if (contents.kind != JournalContents::pending) return recovery;
  recovery.intent = std::move(contents.intent);
  if (!contents.refusal.empty()) {
    recovery.outcome = Recovery::Outcome::refused;
    recovery.refusal = contents.refusal;
    return recovery;
  }
  if (recovery.intent.hasSecrets()) {
    status = readPrivate(contents.header.generation, recovery.intent);
    if (status.isNotFound()) {
      recovery.outcome = Recovery::Outcome::refused;
      recovery.refusal = std::string("its private part, ") + privateJournalName + ", is missing or not its own";
      return recovery;
    }
  }
  Targets targets;
  if (status.ok()) status = examine(recovery.intent, targets);
  if (status.ok()) status = appendsWhole(recovery.intent, targets);
  if (status.ok()) status = targets.whole ? finish(recovery.intent, targets) : undo(recovery.intent, targets);
  if (!status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status;
    return recovery;
  }
  // Until the mark is written, readers take the intent for pending, and
  // its private part is kept for the next start, which finishes or undoes
  // it again.
  if (status = markDone(journal, recovery.intent); !status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status;
    return recovery;
  }
  if (recovery.intent.hasSecrets()) wipePrivateJournal();  // best effort: see journal_file.h
  forgetIndexes(recovery.intent);
  recovery.outcome = targets.whole ? Recovery::Outcome::finished : Recovery::Outcome::undone;
  recovery.replaced = std::move(targets.replaced);
  return recovery;
}

// What a start that may not take the writers' lock is told of a pending
// intent: only one that may not be acted on, which no writer will finish
// either; the rest it leaves to the writers, and reads what is committed.
Recovery toldToReaders(JournalContents contents) {
  Recovery recovery;
  if (contents.kind != JournalContents::foreign && contents.refusal.empty()) return recovery;
  recovery.outcome = Recovery::Outcome::refused;
  recovery.intent = std::move(contents.intent);
  recovery.refusal = contents.kind == JournalContents::foreign
                         ? "it is not a journal of this library (an unknown format)"
                         : contents.refusal;
  return recovery;
}

}  // namespace

Status undo(const Intent& intent, const Targets& targets) {
  for (std::size_t i = 0; i < intent.appends.size(); ++i) {
    int fd = targets.appends[i];
    if (fd < 0) continue;
    struct stat file;
    Status status = io::statusOf(fd, file);
    if (status.ok() && static_cast<std::uint64_t>(file.st_size) > intent.appends[i].before) {
      status = io::truncate(fd, static_cast<off_t>(intent.appends[i].before));
      if (status.ok()) status = io::flush(fd);
    }
    if (!status.ok()) return status.in(intent.appends[i].file);
  }
  if (Status status = writeChanges(intent, targets, false); !status.ok()) return status;
  bool removed = false;
  for (std::size_t i = 0; i < intent.renames.size(); ++i) {
    if (!targets.renames[i]) continue;
    if (Status status = removeCopy(intent.renames[i].from.c_str()); !status.ok())
      return status.in(intent.renames[i].from);
    removed = true;
  }
  return removed ? io::syncCurrentDirectory() : Status{};
}

Status renameAll(const Intent& intent, const Targets& targets, std::size_t& renamed) {
  renamed = 0;
  for (std::size_t i = 0; i < intent.renames.size(); ++i) {
    if (!targets.renames[i]) continue;
    const Intent::Rename& rename = intent.renames[i];
    if (Status status = io::rename(rename.from.c_str(), rename.to.c_str()); !status.ok()) return status.in(rename.to);
    ++renamed;
  }
  return renamed ? io::syncCurrentDirectory() : Status{};
}

Recovery settle(int journal) {
  Recovery recovery = recoverLocked(journal);
  using Outcome = Recovery::Outcome;
  // Best effort: see journal/replacement.h.
  if (recovery.outcome != Outcome::refused && recovery.outcome != Outcome::failed) removeLeftovers(journal);
  return recovery;
}

Recovery recoverAtStart() {
  Recovery recovery;
  Status problem;
  JournalContents contents = readJournal(&problem);
  if (!problem.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = problem.in(journalFileName);
    return recovery;
  }
  // The common case: one small read, and a look at each temporary's name.
  bool pending = contents.kind != JournalContents::none && contents.kind != JournalContents::done;
  if (!pending && !anyLeftover()) return recovery;
  io::Descriptor lock;
  // A user who may not write cannot open the lock: it reads what is committed.
  if (!openLock(lock).ok()) return toldToReaders(std::move(contents));
  bool taken = false;
  if (Status status = io::tryLock(lock.get(), false, taken); !status.ok()) {
    recovery.outcome = Recovery::Outcome::failed;
    recovery.status = status.in(lockFileName);
    return recovery;
  }
  // Held: a writer is at work, and readers stop at the sizes before.
  if (!taken) return recovery;
  io::SignalsHeld held;
  io::Descriptor journal;
  Status status = io::openOwnFile(journalFileName, O_RDWR, 0, journal);
  if (status.ok()) return settle(journal.get());
  if (!status.isNotFound()) {
    // A journal this user may only read: what it holds now, under the lock,
    // is a stopped writer's.
    contents = readJournal(&problem);
    if (!problem.ok() || contents.kind == JournalContents::pending || contents.kind == JournalContents::foreign) {
      recovery = toldToReaders(contents);
      if (recovery.outcome == Recovery::Outcome::refused) return recovery;
      recovery.outcome = Recovery::Outcome::failed;
      recovery.intent = std::move(contents.intent);
      recovery.status = (problem.ok() ? status : problem).in(journalFileName);
      return recovery;
    }
  }
  removeLeftovers();  // best effort: see journal/replacement.h
  return recovery;
}

}  // namespace lib
