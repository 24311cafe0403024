#include "cli/edge.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"
#include "console/process.h"
#include "io/warning.h"

namespace lib {
namespace {

// A console that cannot take the output ends the program: a closed pipe
// quietly (when SIGPIPE has not already ended it), any other failure with
// one line on standard error and exit status 1.
void outputFailed(int error) {
  if (error != EPIPE) reportNotice(std::string("write error: ") + std::strerror(error));
  std::exit(1);
}

}  // namespace

void startProgram(std::string_view programName) {
  setProgramName(programName);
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
  out::setFailureHandler(outputFailed);
  setWarningSink(warn);
}

int finishProgram(int status) {
  out::flush();
  return status;
}

int tell(const Status& status) {
  if (status.ok() || status.isNotFound() || status.code() == Status::Code::ended) return 0;
  if (status.code() != Status::Code::told) reportNotice(status.words());
  return 1;
}

int reportMisuse(std::string_view problem) {
  sayMisuse(problem);
  return 2;
}

}  // namespace lib
