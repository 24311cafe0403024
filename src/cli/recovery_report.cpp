#include "cli/recovery_report.h"

#include <string>

#include "cli/edge.h"
#include "console/output.h"
#include "console/process.h"
#include "console/text.h"

namespace lib {

// The file a failure names, and why.
std::string failureOf(const Recovery& recovery) {
  const Status& status = recovery.status;
  if (recovery.intent.empty())
    return (status.file().empty() ? std::string(journalFileName) : status.file()) +
           " cannot be used: " + status.reason();
  std::string file = recovery.intent.firstFile();
  return "an unfinished change in " + file + " could not be completed: " +
         (!status.file().empty() && file != status.file() ? status.file() + ": " : std::string()) + status.reason();
}

// Why a change may not be applied, and how to drop it. The refusal quotes
// what the journal names, which whoever could write it may have forged:
// masked as stored text is at a terminal, wherever the message goes.
std::string refusalOf(const Recovery& recovery) {
  return std::string(journalFileName) + ": an unfinished change cannot be applied: " + text::masked(recovery.refusal) +
         "; 'library-op recover --discard' drops it";
}

void tellReplaced(const Recovery& recovery) {
  for (const std::string& file : recovery.replaced)
    reportNotice(file + " was replaced since an unfinished change; left as it is");
}

int tellRecovery(const Recovery& recovery) {
  tellReplaced(recovery);
  if (recovery.outcome == Recovery::Outcome::refused) return tell(Status::refusal(refusalOf(recovery)));
  if (recovery.outcome == Recovery::Outcome::failed) return tell(Status::refusal(failureOf(recovery)));
  return 0;
}

}  // namespace lib
