/*
 * Makes temporaries from the status of the file they replace, and removes them by what they may
 * hold; one list of names drives both the look for leftovers and their removal.
 */
#include "journal/replacement.h"

#include <algorithm>
#include <string_view>

namespace lib {

Status makeReplacement(const DataFile& file, int from, struct stat& replaced, io::Descriptor& into) {
  if (Status status = io::statusOf(from, replaced); !status.ok()) return status.in(file.name);
  return io::createReplacement(file.newName, file.name, replaced, into).in(file.newName);
}

Status removeCopy(const char* name) {
  const DataFile* replaced = replacedBy(name);
  // Names are compared by their text, not their address; one that replaces no data file gives null
  // and is simply removed.
  bool secret = name == std::string_view(privateJournalName) || (replaced && replaced->holdsPasswords());
  return secret ? io::wipe(name) : io::remove(name);
}

bool anyLeftover() {
  struct stat file;
  static constexpr auto names = temporaryNames();
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return io::statusOf(name, file).ok(); });
}

void removeLeftovers(int journal) {
  struct stat file;
  for (const char* name : temporaryNames()) {
    if (!io::statusOf(name, file).ok()) continue;
    // Flushed only when the private journal is there; a failed flush keeps that file alone, and
    // the other names are still removed.
    if (name == std::string_view(privateJournalName) && journal >= 0 && !io::flush(journal).ok()) continue;
    // What stays is removed by the next operation and named by check.
    removeCopy(name);
  }
}

}  // namespace lib
