// Built without libedit: lines are never edited, and a terminal is read line
// by line as the kernel hands them over, as a pipe is.
#include <errno.h>

#include "console/editing.h"

namespace lib::editing {

bool active() { return false; }

ssize_t read(char*, std::size_t, std::string_view) {
  errno = ENOTSUP;
  return -1;
}

void completeFirstWordFrom(std::span<const std::string_view>) {}

void completeCodesFrom(Codes) {}

}  // namespace lib::editing
