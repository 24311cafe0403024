/*
 * Puts a failed step into words for the user: `reason` explains the error code alone, and
 * `message` sets that in a sentence with the action and the file.
 */
#include "records/status.h"

#include <cstring>

namespace lib {

std::string Status::reason() const {
  // The sentinels are negative and errno values positive, so the two never collide here.
  switch (error) {
    case notRegularFile:
      return "not a regular file";
    case changedWhileRead:
      return "it changed while it was read";
    case manyLinks:
      return "another name is linked to it";
    case unusableJournal:
      return "it holds an unfinished change that cannot be applied (see 'library-op recover')";
    default:
      return std::strerror(error);
  }
}

std::string Status::message(std::string_view doing, const char* fileName) const {
  std::string text = "could not ";
  text += doing;
  text += ' ';
  text += fileName;
  text += ": ";
  // Compared as text, not by pointer, so a name held in two places is not printed twice.
  if (file && std::string_view(file) != fileName) {
    text += file;
    text += ": ";
  }
  text += reason();
  if (maybeStored) text += " (the change may be stored: the next start will finish or undo it)";
  return text;
}

}  // namespace lib
