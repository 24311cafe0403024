// What every program of the system does first and last, and how it reports a
// failure.
//
// `startProgram` names the program for every line it writes to standard
// error ("library-op: ..."), turns core dumps off, so that no password ends
// up in a core file, and makes sure descriptors 0 to 2 are open (onto
// /dev/null when they were closed), so that no data file can ever be opened
// as one of them and receive console text. `reportFailure` writes one line,
// "NAME: ...", to standard error and makes the exit status 1; `finishProgram`
// flushes standard output and gives that status.
#pragma once

#include <string_view>

#include "io/status.h"

namespace lib {

// `name` is the program's own, as the user types it; it must outlive the run.
void startProgram(std::string_view name);
int finishProgram();

// The name given to `startProgram`: "library" until then.
std::string_view programName();

// What an operation ended with, said at the edge: nothing for ok or not
// found; for told, the exit status 1 alone; otherwise `Status::words()` as
// one line and exit status 1. The one place an operation's end is put into
// words. Gives the exit status it calls for.
int tell(const Status& status);

void reportFailure(std::string_view message);
// "could not DOING FILE: REASON" for the file the status names.
void reportFailure(const Status& status, std::string_view doing = "read");
// Writes one line, "NAME: ...", to standard error, leaving the exit status
// as it is: something the user should know that is no failure.
void reportNotice(std::string_view message);
// "NAME: warning: MESSAGE" on standard error, best effort; the exit status
// and standard output are left as they are.
void warn(std::string_view message);
// A command line the program cannot run: "NAME: PROBLEM" and a pointer to
// --help on standard error. Returns the exit status for it, 2.
int reportMisuse(std::string_view problem);
// Makes the exit status 1 when the output itself has said what is wrong.
void failQuietly();

}  // namespace lib
