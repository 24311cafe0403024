#include "console/terminal.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lib {
namespace {

// Read by the signal handlers, so kept outside the object.
struct termios savedSettings;
// What holds the terminal right now: nothing, a password with echo off, or
// the line editor in its own mode.
enum Holder : sig_atomic_t { none, password, editor };
volatile sig_atomic_t hidden = none;
volatile sig_atomic_t continuedInForeground = 0;
// The password prompt, written again when the program is continued: the
// shell has written its own lines over the terminal while it was stopped.
// Kept here, not in the object, for the handler; a longer prompt is cut.
char promptShown[256];
std::size_t promptSize = 0;
struct sigaction previous[NSIG];
bool handled[NSIG];

bool stops(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

// Signals whose default action is not to end or stop the program, and those
// that cannot be caught.
bool leftAlone(int signal) {
  return signal == SIGKILL || signal == SIGSTOP || signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH;
}

bool inForeground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

void showEcho() { ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings); }

void hideEcho() {
  struct termios quiet = savedSettings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigfillset(&action.sa_mask);  // no other handler runs in the middle of one
  ::sigaction(signal, &action, nullptr);
}

// Turns echo off again at the password prompt, once the program has the
// terminal in the foreground (in the background it stops again at its next
// read). The shell puts its own settings back while a job is stopped: those
// become the ones to give back, unless echo is still off because the program
// never stopped. A program that was stopped shows its password prompt again,
// as the editor redraws its line; what was typed before the stop is gone,
// as the terminal throws it away at Ctrl-Z.
void hideAgainInForeground(bool continued) {
  if (!hidden || !inForeground()) return;
  struct termios now;
  bool stopped = ::tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ECHO);
  if (stopped) savedSettings = now;
  // The editor's mode is the editor's to set, out of the handler.
  if (hidden == password) {
    hideEcho();
    if (continued && stopped) {
      ssize_t wrote = ::write(STDOUT_FILENO, promptShown, promptSize);
      (void)wrote;  // best effort: the prompt is only shown again
    }
  }
  if (hidden == editor) continuedInForeground = 1;
}

// Gives the terminal its settings back, then does what the signal would have
// done: ends the program, or stops it and carries on once continued.
extern "C" void restoreAndDefault(int signal) {
  int savedErrno = errno;
  // A stop from the background must not touch the terminal that the shell
  // has taken back; there echo was already given back at the earlier stop.
  if (!stops(signal) || inForeground()) showEcho();
  setDisposition(signal, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);  // an ending signal never comes back from here; a stop does, on SIGCONT
  // Continued, the program has SIGCONT waiting, whose handler hides echo and
  // shows the prompt once it is let in. Otherwise the kernel threw the stop
  // away, as it does when no shell waits to continue the program (it leads
  // its own session, say): still at the prompt, which is still on the
  // screen, it must not go on waiting for the password with echo on.
  sigset_t waiting;
  if (stops(signal) && (::sigpending(&waiting) != 0 || !::sigismember(&waiting, SIGCONT))) hideAgainInForeground(false);
  setDisposition(signal, restoreAndDefault);
  errno = savedErrno;
}

// A program continued at its password prompt turns echo off again.
extern "C" void hideAgain(int) {
  int savedErrno = errno;
  hideAgainInForeground(true);
  errno = savedErrno;
}

void restoreAtExit() {
  if (hidden) showEcho();
}

// Saves the settings to give back and puts the handlers in place; false when
// standard input is not a terminal.
bool hold(Holder holder) {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
  static bool exitHandlerSet = ::atexit(restoreAtExit) == 0;
  (void)exitHandlerSet;
  for (int signal = 1; signal < NSIG; ++signal) {
    handled[signal] = false;
    if (leftAlone(signal) || ::sigaction(signal, nullptr, &previous[signal]) != 0) continue;
    if (previous[signal].sa_handler == SIG_IGN) continue;  // keeps being ignored
    setDisposition(signal, signal == SIGCONT ? hideAgain : restoreAndDefault);
    handled[signal] = true;
  }
  continuedInForeground = 0;
  hidden = holder;
  return true;
}

void release() {
  hidden = none;
  showEcho();
  for (int signal = 1; signal < NSIG; ++signal)
    if (handled[signal]) ::sigaction(signal, &previous[signal], nullptr);
}

}  // namespace

EchoOff::EchoOff(std::string_view prompt) {
  // Shown again only where it was shown: at a terminal, not into a file.
  promptSize = ::isatty(STDOUT_FILENO) ? std::min(prompt.size(), sizeof promptShown) : 0;
  std::memcpy(promptShown, prompt.data(), promptSize);
  if (!hold(password)) return;
  hideEcho();
  active_ = true;
}

void EchoOff::restore() {
  if (!active_) return;
  release();
  active_ = false;
}

EditorHold::EditorHold() { active_ = hold(editor); }

EditorHold::~EditorHold() {
  if (active_) release();
}

bool EditorHold::takeContinued() {
  bool continued = continuedInForeground;
  continuedInForeground = 0;
  return continued;
}

}  // namespace lib
