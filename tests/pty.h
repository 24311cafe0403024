// Runs a program on a new pseudo-terminal, as a user at a real console would,
// to see what the terminal echoes and how its settings end up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory);
  ~PtySession();

  // Everything the terminal shows from now until `text` has appeared (the
  // text included); throws when it does not appear within a few seconds.
  std::string readUntil(const std::string& text);
  // Everything the terminal shows until the program closes it.
  std::string readToEnd();
  void type(const std::string& bytes);
  void signal(int number);
  // Whether the terminal currently echoes what is typed.
  bool echoing() const;
  // Waits up to a few seconds for the terminal's echo to be `wanted`: off
  // once the line editor (or a password prompt) has taken the terminal, which
  // happens just after the prompt is shown.
  bool echoBecomes(bool wanted) const;
  // Exit status, or 128 + signal.
  int wait();

 private:
  int master_ = -1;
  pid_t child_ = -1;
  std::string pending_;
};

}  // namespace test
