// Turns the terminal's echo off for one password line, and holds the
// terminal for the line editor while it reads one line.
//
// While echo is off the terminal gets its settings back whatever ends or
// stops the program: every signal whose default action ends it first
// restores the terminal and then ends the program as it would have, and so
// does a normal or error exit. A stop (Ctrl-Z, or a read or write from the
// background) restores the terminal before the program stops, and when the
// program is continued in the foreground, echo goes off again and the prompt
// is written again (at a terminal), as the shell has written over it; a stop
// that the kernel throws away (the program leads its own session, with no
// shell to continue it) leaves echo off. When standard input is not a terminal nothing
// changes.
#pragma once

#include <string_view>

namespace lib {

class EchoOff {
 public:
  // `prompt` is the text just written before the password is read.
  explicit EchoOff(std::string_view prompt);
  ~EchoOff() { restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }
  void restore();

 private:
  bool active_ = false;
};

// While the line editor reads a line it puts the terminal in its own mode:
// the terminal gets back the settings it had before, whatever ends or stops
// the program, as with EchoOff. After a stop, the program continued in the
// foreground has the shell's settings; `takeContinued` says so, once, and the
// editor then sets its mode again and redraws the line.
class EditorHold {
 public:
  EditorHold();
  ~EditorHold();
  EditorHold(const EditorHold&) = delete;
  EditorHold& operator=(const EditorHold&) = delete;

  static bool takeContinued();

 private:
  bool active_ = false;
};

}  // namespace lib
