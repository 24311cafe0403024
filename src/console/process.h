// The program's lines on standard error, as the console writes them: each
// is "NAME: ...", NAME the program's own (set by the edge, cli/edge.h, at
// its start), written after what standard output was told so far. None of
// them sets the exit status: that is the edge's (cli/edge.h), from the
// Status each operation ends in.
#pragma once

#include <string_view>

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

}  // namespace lib
