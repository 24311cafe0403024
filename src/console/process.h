// The program's lines on standard error, as the console writes them: each
// is "NAME: ...", NAME the program's own (set by the edge, cli/edge.h, at
// its start), written after what standard output was told so far.
//
// `reportFailure` and `failQuietly` are the old shape of a failure, said
// where it happened; the operations that still use them are moving to end
// in a Status that the edge says (cli/edge.h: tell), and these go when none
// is left. Until then the edge's finishProgram folds `failureReported` into
// the exit status.
#pragma once

#include <string_view>

#include "io/status.h"

namespace lib {

// The name given to `setProgramName`: "library" until then. It must outlive
// the run.
std::string_view programName();
void setProgramName(std::string_view name);

// Writes one line, "NAME: ...", to standard error, leaving the exit status
// as it is: flushes standard output first, so that what the console was
// told so far comes before it.
void reportNotice(std::string_view message);
// "NAME: warning: MESSAGE" on standard error, best effort; the exit status
// and standard output are left as they are.
void warn(std::string_view message);
// "NAME: PROBLEM" and, on its next line, "Try 'NAME --help' for more
// information.", without flushing standard output: nothing of it is output
// a script would want to read.
void sayMisuse(std::string_view problem);

// A failure said at once: `reportNotice`, and the exit status 1.
void reportFailure(std::string_view message);
// "could not DOING FILE: REASON" for the file the status names.
void reportFailure(const Status& status, std::string_view doing = "read");
// Makes the exit status 1 when the output itself has said what is wrong.
void failQuietly();
// Whether either of the two above was called.
bool failureReported();

}  // namespace lib
