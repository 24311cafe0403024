// The outcome of a step on the files: ok, or why not. Every call that can
// fail returns one; the operation that called it puts it into words.
#pragma once

#include <string>
#include <string_view>

namespace lib {

struct Status {
  // The errno of the call that failed, or one of the sentinels below.
  int error = 0;
  // The file the failing call was on, when it is not the one the message
  // names (a whole operation writes several).
  const char* file = nullptr;
  // A failed operation whose undo failed too: its change may be on storage
  // until the next start finishes or undoes it.
  bool maybeStored = false;

  bool ok() const { return error == 0; }
  std::string reason() const;
  // "could not DOING FILE: REASON", with the other file and what the next
  // start will do where they apply.
  std::string message(std::string_view doing, const char* fileName) const;
};
// Stands for "a link, FIFO, device or directory where a data file should be".
inline constexpr int notRegularFile = -1;
// Stands for "what was read twice differed the second time".
inline constexpr int changedWhileRead = -2;
// Stands for "a file of the library's own with another name linked to it".
inline constexpr int manyLinks = -3;
// Stands for "the journal holds an intent that may not be acted on".
inline constexpr int unusableJournal = -4;

}  // namespace lib
