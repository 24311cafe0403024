/*
 * Tells the user what became of a change that an earlier run left unfinished. `tellRecovery`
 * speaks only of replaced files, refusals and failures, while `recover` reports each outcome and,
 * when asked to discard, lists the steps of the change and drops it after a yes. Both take their
 * wording from the same helpers, so a refusal or failure reads alike in either.
 */
#include "recovery/recovery.h"

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"

namespace lib {
namespace {

// The file a failure names, and why.
std::string failureOf(const Recovery& recovery) {
  // An empty intent names no file, so the message blames the file in the status, or the journal
  // when the status has none. Otherwise the first file of the intent leads, and the status's file
  // is added only where it differs.
  const Status& status = recovery.status;
  if (recovery.intent.empty())
    return (status.file().empty() ? std::string(journalFileName) : status.file()) +
           " cannot be used: " + status.reason();
  std::string file = recovery.intent.firstFile();
  return "an unfinished change in " + file + " could not be completed: " +
         (!status.file().empty() && file != status.file() ? status.file() + ": " : std::string()) + status.reason();
}

std::string refusalOf(const Recovery& recovery) {
  return std::string(journalFileName) + ": an unfinished change cannot be applied: " + recovery.refusal +
         "; 'library-op recover --discard' drops it";
}

// One line per step the intent names.
std::string stepsOf(const Intent& intent) {
  // Steps are grouped by kind: appends, then changes, then renames. An append of 72 bytes at 144
  // reads "append 72 bytes to FILE after byte 144".
  std::string text;
  for (const Intent::Append& append : intent.appends)
    text += "  append " + std::to_string(append.length) + " bytes to " + append.file + " after byte " +
            std::to_string(append.before) + "\n";
  for (const Intent::Change& change : intent.changes)
    text += "  change " + std::to_string(change.length) + " bytes of " + change.file + " at byte " +
            std::to_string(change.offset) + "\n";
  for (const Intent::Rename& rename : intent.renames)
    text += "  put " + rename.from + " in place of " + rename.to + "\n";
  return text;
}

}  // namespace

void tellRecovery(const Recovery& recovery) {
  // Replaced files are told whatever the outcome, since a finished or undone change may have
  // skipped some; those outcomes themselves print nothing here.
  for (const std::string& file : recovery.replaced)
    reportNotice(file + " was replaced since an unfinished change; left as it is");
  if (recovery.outcome == Recovery::Outcome::refused) reportFailure(refusalOf(recovery));
  if (recovery.outcome == Recovery::Outcome::failed) reportFailure(failureOf(recovery));
}

void recover(bool discard) {
  Operation operation;
  const Recovery& found = operation.recovery();
  using Outcome = Recovery::Outcome;
  // Refused and failed outcomes pass this check although the status may be bad: they have fuller
  // messages below and are the ones that can be discarded.
  if (!operation.status().ok() && found.outcome != Outcome::refused && found.outcome != Outcome::failed) {
    reportFailure(operation.status().message("use", journalFileName));
    return;
  }
  for (const std::string& file : found.replaced)
    reportNotice(file + " was replaced since an unfinished change; left as it is");
  switch (found.outcome) {
    case Outcome::nothing:
      out::text("no unfinished change\n");
      return;
    case Outcome::finished:
      out::text("finished the unfinished change in " + found.intent.firstFile() + "\n");
      return;
    case Outcome::undone:
      out::text("undid the unfinished change in " + found.intent.firstFile() + "\n");
      return;
    case Outcome::refused:
    case Outcome::failed:
      break;
  }
  if (!discard) {
    reportFailure(found.outcome == Outcome::refused ? refusalOf(found) : failureOf(found));
    return;
  }
  // Here the reason is ordinary output, not a reported failure, because it leads up to the
  // question.
  out::text(found.outcome == Outcome::refused ? refusalOf(found) + "\n" : failureOf(found) + "\n");
  if (!found.intent.empty()) out::text("It names:\n" + stepsOf(found.intent));
  out::text("Discard the unfinished change? (y/n) ");
  // The answer is kept before pending input is dropped, so the drop happens after a no as well as
  // a yes.
  bool yes = readAnswer();
  discardPendingInput();
  if (!yes) {
    out::text("nothing discarded\n");
    return;
  }
  // The same operation that found the change discards it, and "discarded" is printed only once
  // that has succeeded.
  if (Status status = operation.discard(); !status.ok()) {
    reportFailure(status.message("discard the unfinished change in", journalFileName));
    return;
  }
  out::text("discarded\n");
}

}  // namespace lib
