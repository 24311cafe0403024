#include "console/terminal.h"

#include <unistd.h>

#include <iterator>

namespace lib {
namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the signal handler, so kept outside the object.
struct termios savedSettings;

extern "C" void restoreAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);  // delivered once this handler returns
}

}  // namespace

EchoOff::EchoOff() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  struct sigaction handler {};
  handler.sa_handler = restoreAndEnd;
  ::sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
    ::sigaction(endingSignals[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(endingSignals[i], &handler, nullptr);
  }
  struct termios quiet = savedSettings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  active_ = true;
}

void EchoOff::restore() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  for (std::size_t i = 0; i < std::size(endingSignals); ++i) ::sigaction(endingSignals[i], &previous_[i], nullptr);
  active_ = false;
}

}  // namespace lib
