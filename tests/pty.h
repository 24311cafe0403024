// Runs a program on a new pseudo-terminal, as a user at a real console would,
// to see what the terminal echoes and how its settings end up.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace test {

// Where the program sits on the terminal.
enum class Place {
  // It leads its own session, as under `ssh -t host program`: no shell could
  // continue it, so the kernel throws a stop away.
  sessionLeader,
  // A job in the foreground, under a parent that waits for it and leaves the
  // terminal alone: a stop stops it until it is sent SIGCONT, and the
  // terminal keeps whatever settings the program left.
  foregroundJob,
};

class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
             Place place = Place::sessionLeader);
  ~PtySession();

  // Everything the terminal shows from now until `text` has appeared (the
  // text included); throws when it does not appear within a few seconds.
  std::string readUntil(const std::string& text);
  // Everything the terminal shows until the program closes it.
  std::string readToEnd();
  void type(const std::string& bytes);
  // Sends the program the signal.
  void signal(int number);
  // Whether the terminal currently echoes what is typed.
  bool echoing() const;
  // Waits up to a few seconds for the terminal's echo to be `wanted`: off
  // once the line editor (or a password prompt) has taken the terminal, which
  // happens just after the prompt is shown.
  bool echoBecomes(bool wanted) const;
  struct termios settings() const;
  // Exit status, or 128 + signal.
  int wait();

 private:
  int master_ = -1;
  pid_t child_ = -1;    // leads the session
  pid_t program_ = -1;  // the child itself, or its foreground job
  std::string pending_;
};

// An interactive bash with job control on a new terminal, as a user at a
// console has, started and waiting at its prompt `ready` for a command.
class Shell : public PtySession {
 public:
  static inline const std::string ready = "<ready>";
  explicit Shell(const std::string& directory);
};

}  // namespace test
