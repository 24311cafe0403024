/*
 * Gathers, as lines of text, what stands in the way of an operation or was left by a stopped one.
 * It first asks whether a writer is at work, since a pending intent or a temporary is normal while
 * one is and a leftover otherwise. The lock and the journal are then judged, and the journal's
 * contents are kept to decide which temporaries a pending intent still accounts for. A user who
 * may not open the lock gets the same findings in hedged words.
 */
#include "journal/problems.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "io/io.h"
#include "journal/journal_file.h"
#include "records/registry.h"

namespace lib {
namespace {

// Why no operation can write through a file of the library's own (the
// journal, the lock); empty when one can.
std::string unusable(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "not a regular file, so no operation can write; remove it";
  if (file.st_nlink != 1) return "another name is linked to it, so no operation can write; remove it";
  return {};
}

}  // namespace

std::vector<std::string> journalProblems() {
  std::vector<std::string> problems;
  auto problem = [&](const char* name, const std::string& what) {
    problems.push_back(std::string(name) + ": " + what);
  };
  const Status look = writerAtWork();
  // Three outcomes: ok means a writer holds the lock, not found means none does, and any other
  // failure leaves it open, so atWork is false without proving that nobody writes.
  const bool atWork = look.ok(), canTell = look.ok() || look.isNotFound();
  // What a user who may not open the lock cannot tell.
  const std::string cannotTell = canTell ? std::string()
                                         : std::string(lockFileName) + ", which would tell, cannot be opened (" +
                                               look.reason() + ")";
  JournalContents contents;
  struct stat file;
  if (io::statusOf(lockFileName, file).ok() && !unusable(file).empty()) problem(lockFileName, unusable(file));
  if (io::statusOf(journalFileName, file).ok()) {
    Status status;
    contents = readJournal(&status);
    // The first matching reason wins, so the journal gives at most one line. A sound pending
    // intent with a writer at work matches no branch: that is a commit under way.
    if (!unusable(file).empty()) {
      problem(journalFileName, unusable(file));
    } else if (!status.ok()) {
      problem(journalFileName, "cannot be read: " + status.reason());
    } else if (contents.kind == JournalContents::foreign) {
      problem(journalFileName,
              "not a journal of this library (an unknown format); 'library-op recover --discard' clears it");
    } else if (contents.kind == JournalContents::pending && !contents.refusal.empty()) {
      problem(journalFileName, "an unfinished change that cannot be applied: " + contents.refusal +
                                   "; 'library-op recover --discard' drops it");
    } else if (contents.kind == JournalContents::pending && !canTell) {
      problem(journalFileName, "a change in " + contents.intent.firstFile() +
                                   " that a writer is making now or left unfinished: " + cannotTell);
    } else if (contents.kind == JournalContents::pending && !atWork) {
      // Said missing only when this user could look: another may not read it.
      Intent secrets = contents.intent;
      // Works on a copy, as readPrivate takes the intent to fill in, while the messages and the
      // loop below use the one read from the journal. Only not found counts as missing; a refused
      // read leaves whole true.
      bool whole = !secrets.hasSecrets() || !readPrivate(contents.header.generation, secrets).isNotFound();
      problem(journalFileName,
              whole ? "an unfinished change in " + contents.intent.firstFile() + "; 'library-op recover' completes it"
                    : "an unfinished change in " + contents.intent.firstFile() + " whose private part, " +
                          privateJournalName +
                          ", is missing or not its own, so that it can be neither completed nor "
                          "undone; 'library-op recover --discard' drops it");
    }
  }
  if (atWork) return problems;  // its temporaries are its work in progress
  bool pending = contents.kind == JournalContents::pending;
  for (const char* name : temporaryNames()) {
    // A temporary the pending intent needs is no leftover: recovery will use it. With one pending
    // rename and no secrets, the rename's new file is passed over, but a private journal lying
    // there is reported.
    bool named = pending && (name == std::string_view(privateJournalName)
                                 ? contents.intent.hasSecrets()
                                 : std::any_of(contents.intent.renames.begin(), contents.intent.renames.end(),
                                               [&](const Intent::Rename& r) { return r.from == name; }));
    if (named || !io::statusOf(name, file).ok()) continue;
    problem(name, canTell ? "left by an operation that was stopped; the next start by a user who may write the data "
                            "files removes it"
                          : "left by an operation that was stopped, or made by one at work: " + cannotTell);
  }
  return problems;
}

}  // namespace lib
