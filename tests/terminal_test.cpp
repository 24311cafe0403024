// The password prompt under job control and under a pipe that goes away: the
// terminal never shows a password and always gets its echo back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <string>

#include "pty.h"
#include "support.h"

namespace {

const std::string passwordFile = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));

// An interactive shell with job control, as a user at a console has: a
// program started straight on a terminal would sit in an orphaned process
// group, where Ctrl-Z is thrown away.
TEST(Terminal, PasswordStaysHiddenAfterCtrlZAndFg) {
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), passwordFile);
  ::setenv("TERM", "dumb", 1);
  test::Shell shell(dir.path());
  const std::string& ready = test::Shell::ready;
  shell.type(std::string(LIBRARY_OP_EXE) + " stulogin\n");
  shell.readUntil("Enter username: ");
  shell.type("ann\n");
  shell.readUntil("Enter password: ");
  ASSERT_TRUE(shell.echoBecomes(false));

  shell.type("\x1a");  // Ctrl-Z
  EXPECT_NE(shell.readUntil(ready).find("Stopped"), std::string::npos);
  ASSERT_TRUE(shell.echoBecomes(true)) << "the shell has its terminal back";
  shell.type("fg\n");
  shell.readUntil("stulogin");
  // The shell wrote over the prompt: it is shown again.
  EXPECT_NO_THROW(shell.readUntil("Enter password: "));
  EXPECT_TRUE(shell.echoBecomes(false)) << "echo is still on after fg";
  shell.type("secret\n");
  std::string shown = shell.readUntil(ready);
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Enter password: "), std::string::npos) << "shown twice: " << shown;
  EXPECT_NE(shown.find("User not registerd .."), std::string::npos) << shown;
  EXPECT_TRUE(shell.echoing());
  shell.type("exit\n");
  shell.readToEnd();
  shell.wait();
}

// Ctrl-Z, then `bg`: the program goes on in the background, where it stops
// again at its read. The terminal is the shell's by then, with the settings
// the shell gave it, and the program must not touch them.
TEST(Terminal, CtrlZAndBgLeaveTheShellsSettingsAlone) {
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), passwordFile);
  ::setenv("TERM", "dumb", 1);
  test::Shell shell(dir.path());
  const std::string& ready = test::Shell::ready;
  struct termios shells = shell.settings();
  shell.type(std::string(LIBRARY_OP_EXE) + " stulogin\n");
  shell.readUntil("Enter username: ");
  shell.type("ann\n");
  shell.readUntil("Enter password: ");
  ASSERT_TRUE(shell.echoBecomes(false));

  shell.type("\x1a");
  shell.readUntil(ready);
  shell.type("bg\n");
  shell.readUntil(ready);
  timespec pause{0, 300'000'000};
  ::nanosleep(&pause, nullptr);  // continued, it has read from the background and stopped
  struct termios now = shell.settings();
  EXPECT_TRUE(shell.echoing());
  EXPECT_EQ(now.c_lflag, shells.c_lflag);
  EXPECT_EQ(now.c_iflag, shells.c_iflag);
  EXPECT_EQ(now.c_oflag, shells.c_oflag);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(now.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(shells.c_cc), NCCS));

  shell.type("fg\n");
  shell.readUntil("stulogin");
  EXPECT_TRUE(shell.echoBecomes(false)) << "echo is still on after fg";
  shell.type("secret\n");
  std::string shown = shell.readUntil(ready);
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  shell.type("exit\n");
  shell.readToEnd();
  shell.wait();
}

// Signals after which the program is still waiting at the password prompt:
// echo must still be off, and the password typed next stays hidden.
TEST(Terminal, PromptStaysHiddenAfterSignalsThatDoNotEndTheProgram) {
  const struct {
    const char* what;
    std::string shell;  // run before the program takes the shell's place
    std::string typed;
    int signal;
  } cases[] = {
      // Leading its own session, the program has no shell to continue it,
      // and the kernel throws the stop away.
      {"Ctrl-Z with nobody to continue the program", "", "\x1a", 0},
      {"the window changes size", "", "", SIGWINCH},
      {"SIGHUP ignored, as nohup leaves it", "trap '' HUP; ", "", SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::writeFile(dir.file("stu_rec.dat"), passwordFile);
    test::PtySession session("/bin/sh", {"-c", c.shell + "exec '" + LIBRARY_OP_EXE + "' stulogin"}, dir.path());
    session.readUntil("Enter username: ");
    session.type("ann\n");
    session.readUntil("Enter password: ");
    ASSERT_TRUE(session.echoBecomes(false));
    if (!c.typed.empty()) session.type(c.typed);
    if (c.signal) session.signal(c.signal);
    timespec pause{0, 200'000'000};
    ::nanosleep(&pause, nullptr);
    EXPECT_FALSE(session.echoing());
    session.type("hunter2\n");
    std::string shown = session.readToEnd();
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("User not registerd .."), std::string::npos) << shown;
    // Nothing wrote over the prompt, which is not written again.
    EXPECT_EQ(shown.find("Enter password: "), std::string::npos) << shown;
    EXPECT_EQ(session.wait(), 0);
    EXPECT_TRUE(session.echoing());
  }
}

// Ctrl-D at a prompt ends the input, and the line: what comes after it, the
// shell's prompt among it, starts on a line of its own. In a form under a
// menu it ends the program there too: the menu is not shown again.
TEST(Terminal, CtrlDAtAPromptEndsTheLine) {
  const struct {
    const char* operation;
    std::string typed, prompt;
  } cases[] = {
      {"registerstu", "", "Enter student name : "},
      {"registerstu", "Ann\nann\n", "Enter student password : "},
      {"registerstu", "Ann\nann\npw\n20\n3\n101\n", "Do you want to register more ? [y/N] "},
      {"stulogin", "", "Enter username: "},
      {"emplogin", "eve\npw\n1\n", "Enter book name : "},
      {"emplogin", "eve\npw\n1\nT\nA\nI\n2\n", "Enter cost per unit : "},
      {"emplogin", "eve\npw\n2\n", "Enter student enrollment no: "},
      {"emplogin", "eve\npw\n2\n101\n", "Enter book ISBN: "},
      {"stulogin", "ann\npw\n2\n", "Enter current password : "},
      {"stulogin", "ann\npw\n2\npw\n", "Enter student name [Ann] : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    test::TempDir dir;
    if (std::string_view(c.operation).ends_with("login")) {
      test::writeFile(dir.file("stu_rec.dat"), passwordFile);
      test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee("Eve", "eve", "pw", {1, 2, 1990}, 7)));
    }
    ::setenv("TERM", "dumb", 1);
    test::PtySession session(LIBRARY_OP_EXE, {c.operation}, dir.path());
    session.type(c.typed);
    session.readUntil(c.prompt);
    ASSERT_TRUE(session.echoBecomes(false));
    session.type("\x04");
    std::string after = session.readToEnd();
    // The terminal may show the key as ^D; the line ends after it, and
    // nothing follows.
    if (after.starts_with("^D")) after.erase(0, 2);
    EXPECT_EQ(after, "\r\n");
    EXPECT_EQ(session.wait(), 0);
  }
}

// Stopped, continued and stopped again under a parent that leaves the
// terminal as the program leaves it: echo comes back at each stop and goes
// off again at each continue.
TEST(Terminal, EveryStopGivesEchoBackAndEveryContinueHidesItAgain) {
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), passwordFile);
  test::PtySession session(LIBRARY_OP_EXE, {"stulogin"}, dir.path(), test::Place::foregroundJob);
  session.readUntil("Enter username: ");
  session.type("ann\n");
  session.readUntil("Enter password: ");
  ASSERT_TRUE(session.echoBecomes(false));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round));
    session.signal(SIGTSTP);
    EXPECT_TRUE(session.echoBecomes(true));
    session.signal(SIGCONT);
    EXPECT_TRUE(session.echoBecomes(false));
  }
  session.type("hunter2\n");
  std::string shown = session.readToEnd();
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(session.wait(), 0);
  EXPECT_TRUE(session.echoing());
}

// `library-op stulogin | head -c 5`: the reader is gone by the time the
// password prompt is written. Ended by SIGPIPE, or by the write error when
// SIGPIPE is ignored, the program gives the terminal its echo back.
TEST(Terminal, ClosedPipeAtThePasswordPromptGivesEchoBack) {
  for (const std::string pipeSignal : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(pipeSignal.empty() ? "SIGPIPE by default" : "SIGPIPE ignored");
    test::TempDir dir;
    test::writeFile(dir.file("stu_rec.dat"), passwordFile);
    test::PtySession session("/bin/sh", {"-c", pipeSignal + "'" + LIBRARY_OP_EXE + "' stulogin | head -c 5"},
                             dir.path());
    session.readUntil("Enter");
    timespec pause{0, 200'000'000};
    ::nanosleep(&pause, nullptr);  // head has ended
    session.type("ann\n");
    session.readToEnd();
    session.wait();
    EXPECT_TRUE(session.echoing());
  }
}

// A continue with no stop before it (kill -CONT) finds echo already off:
// it must not take that for the settings to give back.
TEST(Terminal, ContinueWithoutAStopStillGivesEchoBack) {
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), passwordFile);
  test::PtySession session(LIBRARY_OP_EXE, {"stulogin"}, dir.path());
  session.readUntil("Enter username: ");
  session.type("ann\n");
  session.readUntil("Enter password: ");
  ASSERT_TRUE(session.echoBecomes(false));
  session.signal(SIGCONT);
  timespec pause{0, 100'000'000};
  ::nanosleep(&pause, nullptr);
  EXPECT_FALSE(session.echoing());
  session.type("wrong\n");
  session.readToEnd();
  session.wait();
  EXPECT_TRUE(session.echoing());
}

}  // namespace
