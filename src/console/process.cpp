#include "console/process.h"

#include <unistd.h>

#include <string>

#include "console/output.h"

namespace lib {
namespace {

std::string_view name = "library";

// One line to standard error, prefixed with the program's name. Best effort:
// there is nowhere left to say that it could not be said.
void sayOnStandardError(std::string_view message) {
  std::string line(name);
  line += ": ";
  line += message;
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t wrote = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (wrote <= 0) break;
    written += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::string_view programName() { return name; }

void setProgramName(std::string_view programName) { name = programName; }

void reportNotice(std::string_view message) {
  out::flush();  // what the console was told so far comes first
  sayOnStandardError(message);
}

void warn(std::string_view message) { sayOnStandardError(std::string("warning: ").append(message)); }

void sayMisuse(std::string_view problem) {
  sayOnStandardError(std::string(problem) + "\nTry '" + std::string(name) + " --help' for more information.");
}

}  // namespace lib
