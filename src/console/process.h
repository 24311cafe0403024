// What every program of the system does first and last, and how it reports a
// failure.
//
// `startProgram` turns core dumps off, so that no password ends up in a core
// file, and makes sure descriptors 0 to 2 are open (onto /dev/null when they
// were closed), so that no data file can ever be opened as one of them and
// receive console text. `reportFailure` writes one line, "library: ...",
// to standard error and makes the exit status 1; `finishProgram` flushes
// standard output and gives that status.
#pragma once

#include <string_view>

namespace lib {

void startProgram();
int finishProgram();

void reportFailure(std::string_view message);
// Makes the exit status 1 when the output itself has said what is wrong.
void failQuietly();

}  // namespace lib

namespace lib {

// Writes one line, "library: ...", to standard error, leaving the exit
// status as it is: something the user should know that is no failure.
void reportNotice(std::string_view message);

}  // namespace lib
