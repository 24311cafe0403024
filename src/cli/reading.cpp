/*
 * Makes a failed read of standard input end the whole program with a notice and exit status 1.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/edge.h"
#include "console/input.h"
#include "console/process.h"

namespace lib {
namespace {

void readFailed(int error) {
  reportNotice(std::string("could not read standard input: ") + std::strerror(error));
  std::exit(1);
}

}  // namespace

void startReading() { setReadFailureHandler(readFailed); }

}  // namespace lib
