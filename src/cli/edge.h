// The one edge of both programs: what each does first and last, and the one
// place an operation's end is put into words and an exit status.
//
// `startProgram` names the program for every line it writes to standard
// error ("library-op: ..."), turns core dumps off, so that no password ends
// up in a core file, makes sure descriptors 0 to 2 are open (onto /dev/null
// when they were closed), so that no data file can ever be opened as one of
// them and receive console text, and sets the sinks the layers below report
// through: the warnings (io/warning.h) and a failed write to standard output
// (console/output.h), which ends the program. Each main keeps its own exit
// status, made from what `tell` gives; `finishProgram` flushes standard
// output and gives it.
#pragma once

#include <string_view>

#include "io/status.h"

namespace lib {

// `name` is the program's own, as the user types it; it must outlive the run.
void startProgram(std::string_view name);
// For a program that reads standard input (library-op): a failed read ends
// it, as a failed write does, with "NAME: could not read standard input:
// REASON" and exit status 1. Apart from `startProgram`, in a file of its own
// (cli/reading.cpp), so that the listing program, which asks nothing, links
// no console reads and so no line editing.
void startReading();

// Flushes standard output; gives `status`.
int finishProgram(int status);

// What an operation ended with, said at the edge: nothing for ok or not
// found; for told, the exit status 1 alone; otherwise `Status::words()` as
// one line and exit status 1. The one place an operation's end is put into
// words. Gives the exit status it calls for.
int tell(const Status& status);

// An operation's end said at once by `tell`, as the operation table gives
// it back: told when that called for a failing exit status, ok otherwise.
inline Status toldOnce(const Status& status) { return tell(status) != 0 ? Status::told() : Status(); }

// A command line the program cannot run: "NAME: PROBLEM" and a pointer to
// --help on standard error. Gives the exit status for it, 2.
int reportMisuse(std::string_view problem);

}  // namespace lib
