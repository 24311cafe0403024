/*
 * Drives a child program through the master side of a new pseudo-terminal. The constructor forks
 * the child onto the terminal, where it either becomes the program or stays as session leader and
 * forks the program as a foreground job. Output gathers in pending_: readUntil takes out what it
 * was asked for and leaves the rest for the next read. wait reaps the child and clears both
 * process ids, so that signal and the destructor leave them alone afterwards.
 */
#include "pty.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support.h"

namespace test {

namespace {

[[noreturn]] void execute(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory) {
  // _exit skips the exit handlers and buffered output that the fork copied from the test process.
  // Status 126 means the directory could not be entered, 127 below that the program could not be
  // started.
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  // The program's path serves as argv[0] too. execv does not write to the strings, which makes the
  // const_cast acceptable.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// The session leader of a foreground job: starts the program in a process
// group of its own, hands it the terminal, and ends as it ends.
[[noreturn]] void leadJob(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory) {
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    sigset_t quiet;  // taking the terminal from the background would stop it
    ::sigemptyset(&quiet);
    ::sigaddset(&quiet, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &quiet, nullptr);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    defaultSignals();
    execute(program, arguments, directory);
  }
  int status = 0;
  // Without WUNTRACED a stopped job does not end this wait, so the job can be stopped and
  // continued while its leader stays. A wait broken off by a signal is begun again.
  while (job > 0 && ::waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

PtySession::PtySession(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, Place place) {
  // In the child, forkpty makes the terminal its standard input, output and error and its
  // controlling terminal; the parent gets the master side.
  child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    defaultSignals();
    // Neither leadJob nor execute returns, so the child does not run on into the parent's code
    // below.
    if (place == Place::foregroundJob) leadJob(program, arguments, directory);
    execute(program, arguments, directory);
  }
  program_ = child_;
  if (place == Place::foregroundJob) {
    // The job is the program once it has the terminal.
    auto deadline = std::chrono::steady_clock::now() + hangGuard;
    // The session leader's own group holds the terminal at first, hence the comparison with
    // child_. The job's group id equals its process id, so the value that ends the loop is also
    // the one to signal.
    while ((program_ = ::tcgetpgrp(master_)) == child_ || program_ <= 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the job never took the terminal");
      timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

PtySession::~PtySession() {
  // The shell's jobs, and a program under strace, are in its tree.
  if (child_ > 0) endTree(child_);
  if (master_ >= 0) ::close(master_);
}

std::string PtySession::readUntil(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + hangGuard;
  for (;;) {
    // The whole of pending_ is searched before polling, so a text split over two reads is found,
    // and one already received needs no new output. With "Enter name : x" pending, asking for
    // "name : " finds it at 6, returns the first 13 bytes and leaves "x".
    std::size_t at = pending_.find(text);
    if (at != std::string::npos) {
      std::string shown = pending_.substr(0, at + text.size());
      pending_.erase(0, at + text.size());
      return shown;
    }
    // The deadline is set once, so a program that keeps writing other text cannot prolong the
    // wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{master_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("terminal never showed \"" + text + "\"; it showed \"" + pending_ + "\"");
    char chunk[4096];
    ssize_t got = ::read(master_, chunk, sizeof chunk);
    if (got <= 0) throw std::runtime_error("terminal closed before \"" + text + "\"; it showed \"" + pending_ + "\"");
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string PtySession::readToEnd() {
  auto deadline = std::chrono::steady_clock::now() + hangGuard;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{master_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the program never closed its terminal; it showed \"" + pending_ + "\"");
    char chunk[4096];
    ssize_t got = ::read(master_, chunk, sizeof chunk);
    // On Linux, reading the master fails with EIO once the last descriptor of the other side is
    // closed, so an error here counts as the end, like a read of 0.
    if (got <= 0) break;
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
  std::string shown;
  shown.swap(pending_);
  return shown;
}

void PtySession::type(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("could not type into the terminal");
}

void PtySession::signal(int number) {
  if (program_ > 0) ::kill(program_, number);  // never 0: that would signal the tests themselves
}

bool PtySession::echoing() const { return settings().c_lflag & ECHO; }

struct termios PtySession::settings() const {
  struct termios settings;
  if (::tcgetattr(master_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
  return settings;
}

bool PtySession::echoBecomes(bool wanted) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A change of the terminal's settings cannot be polled for, so they are read again every 10 ms.
  // Running out of time gives false, not an exception, for the caller to assert on.
  while (echoing() != wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

int PtySession::wait() {
  bool hung = false;
  int status = waitFor(child_, std::chrono::steady_clock::now() + hangGuard, hung);
  // Cleared before the throw, because the system may give a reaped process id to another process.
  child_ = program_ = -1;
  if (hung) throw std::runtime_error("the program on the terminal never ended");
  return status;
}

Shell::Shell(const std::string& directory)
    : PtySession("/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}, directory) {
  type("PS1='<'rea'dy>'\n");  // the echo of this line does not show the prompt itself
  // Takes the first prompt out of pending_, so the next wait for `ready` finds the prompt after a
  // command.
  readUntil(ready);
}

}  // namespace test
