// The recover operation of library-op. It asks before it discards, so it
// has a file of its own: the listing program, which asks nothing, is then
// linked without the console's reader and line editing, and starts faster.
#include <string>

#include "cli/recovery_report.h"
#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "console/text.h"

namespace lib {
namespace {
// One line per step the intent names. The names are as the journal holds
// them, which may be anything: quoted, so that a name with blanks reads as
// one, and masked, so that one with control bytes commands no terminal.
std::string stepsOf(const Intent& intent) {
  auto quoted = [](std::string_view name) { return lib::quoted(name, text::asName); };
  std::string steps;
  for (const Intent::Append& append : intent.appends)
    steps += "  append " + std::to_string(append.length) + " bytes to " + quoted(append.file) + " after byte " +
             std::to_string(append.before) + "\n";
  for (const Intent::Change& change : intent.changes)
    steps += "  change " + std::to_string(change.length) + " bytes of " + quoted(change.file) + " at byte " +
             std::to_string(change.offset) + "\n";
  for (const Intent::Rename& rename : intent.renames)
    steps += "  put " + quoted(rename.from) + " in place of " + quoted(rename.to) + "\n";
  return steps;
}

}  // namespace

Status recover(bool discard) {
  Operation operation;
  const Recovery& found = operation.recovery();
  using Outcome = Recovery::Outcome;
  if (!operation.status().ok() && found.outcome != Outcome::refused && found.outcome != Outcome::failed) {
    return couldNot(operation.status(), "use", journalFileName);
  }
  tellReplaced(found);
  switch (found.outcome) {
    case Outcome::nothing:
      out::text("no unfinished change\n");
      return {};
    case Outcome::finished:
      out::text("finished the unfinished change in " + found.intent.firstFile() + "\n");
      return {};
    case Outcome::undone:
      out::text("undid the unfinished change in " + found.intent.firstFile() + "\n");
      return {};
    case Outcome::refused:
    case Outcome::failed:
      break;
  }
  if (!discard) {
    return Status::refusal(found.outcome == Outcome::refused ? refusalOf(found) : failureOf(found));
  }
  out::text(found.outcome == Outcome::refused ? refusalOf(found) + "\n" : failureOf(found) + "\n");
  if (!found.intent.empty()) out::text("It names:\n" + stepsOf(found.intent));
  if (!askYesOrNo("Discard the unfinished change? (y/n) ")) {
    out::text("nothing discarded\n");
    return {};
  }
  if (Status status = operation.discard(); !status.ok())
    return couldNot(std::move(status), "discard the unfinished change in", journalFileName);
  out::text("discarded\n");
  return {};
}

}  // namespace lib
