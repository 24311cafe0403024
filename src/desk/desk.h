// The desk: one session that staff keep open all day, after the employee
// login, at one prompt until `quit` or the end of input. A line that is only
// a code is scanned: a student's enrolment number selects them, a book's
// code lends it to the student selected or, with none, takes it back. The
// other lines are its commands (`help` lists them). From a pipe each step
// reads one line and answers in one line, or a few, so that a session can
// be scripted.
//
// Every step is one whole operation of its own, through the recording that
// the system's dialogues use (circulation/circulation.h), its checks taken
// again under the writers' lock; the session keeps nothing it read between
// steps but the enrolment number selected, so it always acts on what other
// consoles have committed.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "accounts/accounts.h"
#include "io/status.h"

namespace lib {

// The one of `names` meant by a typing slip in `typed`, when one is close
// (handed in by the edge, which says "did you mean" for its own words too).
using Closest = std::optional<std::string_view> (*)(std::string_view typed, std::span<const std::string_view> names);

// Ends in ok, or told when a step failed (each said through `tell` at once,
// and the session goes on); the login's own failures as `emplogin` ends.
Status desk(Teller tell, Closest closest);

}  // namespace lib
