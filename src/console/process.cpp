#include "console/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "console/output.h"
#include "io/warning.h"

namespace lib {
namespace {

bool failed = false;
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

void startProgram(std::string_view programName) {
  name = programName;
  // A core file would hold the passwords typed and those read from the
  // files: none is ever written, whatever the shell's limit says.
  ::prctl(PR_SET_DUMPABLE, 0);
  struct rlimit noCore {};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open returns the lowest free descriptor, which is this one.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
    if (opened != fd) ::_exit(125);  // nothing safe left to write to
  }
  out::fitToStandardOutput();
  setWarningSink(warn);
}

int finishProgram() {
  out::flush();
  return failed ? 1 : 0;
}

std::string_view programName() { return name; }

void failQuietly() { failed = true; }

int tell(const Status& status) {
  if (status.ok() || status.isNotFound()) return 0;
  if (status.code() == Status::Code::told) {
    failed = true;
    return 1;
  }
  reportFailure(status.words());
  return 1;
}

void reportFailure(std::string_view message) {
  failed = true;
  reportNotice(message);
}

void reportFailure(const Status& status, std::string_view doing) {
  reportFailure(status.message(doing, status.file()));
}

void reportNotice(std::string_view message) {
  out::flush();  // what the console was told so far comes first
  sayOnStandardError(message);
}

void warn(std::string_view message) { sayOnStandardError(std::string("warning: ").append(message)); }

int reportMisuse(std::string_view problem) {
  // Nothing of it is output a script would want to read.
  sayOnStandardError(std::string(problem) + "\nTry '" + std::string(name) + " --help' for more information.");
  return 2;
}

}  // namespace lib
