// Turns the terminal's echo off for one password line.
//
// While echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT first give the
// terminal its settings back and then end the program as they would have.
// When standard input is not a terminal nothing changes.
#pragma once

#include <signal.h>
#include <termios.h>

namespace lib {

class EchoOff {
 public:
  EchoOff();
  ~EchoOff() { restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }
  void restore();

 private:
  bool active_ = false;
  struct sigaction previous_[4];  // one for each ending signal
};

}  // namespace lib
