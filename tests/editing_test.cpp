// Line editing at a terminal: keys edit the line and recall earlier answers,
// passwords stay out of the history, and the terminal always gets its
// settings back. Also the masked listings and the core dumps turned off.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "console/text.h"
#include "pty.h"
#include "support.h"

namespace {

const std::string left = "\x1b[D", right = "\x1b[C", up = "\x1b[A", home = "\x1b[H", end = "\x1b[F";
const std::string backspace = "\x7f", deleteKey = "\x1b[3~";

// Starts `library-op ARGUMENTS` on a terminal of type `term`.
test::PtySession onTerminal(const test::TempDir& dir, const std::vector<std::string>& arguments,
                            const char* term = "xterm") {
  ::setenv("TERM", term, 1);
  return test::PtySession(LIBRARY_OP_EXE, arguments, dir.path());
}

// Waits for `prompt`, then for the editor to take the terminal, then types.
void answer(test::PtySession& session, const std::string& prompt, const std::string& keys) {
  session.readUntil(prompt);
  ASSERT_TRUE(session.echoBecomes(false)) << "at " << prompt;
  session.type(keys);
}

TEST(LineEditing, KeysEditTheLineBeforeItIsStored) {
  struct Case {
    std::string keys;
    std::string stored;
    const char* term;
    const char* locale = "C.UTF-8";
  };
  const Case cases[] = {
      {"Dnue" + left + left + left + "x", "Dxnue", "xterm"},
      {"Dnue" + left + left + left + "x", "Dxnue", "dumb"},  // the usual keys whatever TERM says
      {"ab" + home + "X" + end + "Y", "XabY", "xterm"},
      {"ab" + std::string("\x1bOH") + "X" + "\x1b[4~" + "Y", "XabY", "xterm"},
      {"abc" + backspace, "ab", "xterm"},
      {"abc" + home + deleteKey, "bc", "xterm"},
      {"abc" + left + left + right + backspace, "ac", "dumb"},
      {"Jos\xc3\xa9 \xff\x80!", "Jos\xc3\xa9 \xff\x80!", "xterm"},  // bytes pass as typed, valid UTF-8 or not
      {"Jos\xc3\xa9 \xe2\x82\xac!", "Jos\xc3\xa9 \xe2\x82\xac!", "xterm"},
      {"Caf\xc3\xa9 \xe2\x82\xac \xe9", "Caf\xc3\xa9 \xe2\x82\xac \xe9", "xterm", "C"},  // whatever the locale
      // Overlong forms of "/", and the surrogate that stands for byte AF on its
      // way through the editor: no characters, but the bytes typed.
      {"\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf \xed\xb2\xaf", "\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf \xed\xb2\xaf",
       "xterm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys) + " on " + c.term + " in " + c.locale);
    ::setenv("LC_ALL", c.locale, 1);
    test::TempDir dir;
    if (!lib::text::isUtf8(c.stored)) {
      // No form stores bytes that are not UTF-8; a login compares them as
      // typed, with the stored user name.
      test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", c.stored, "pw", 20, 3, 101)));
      test::PtySession session = onTerminal(dir, {"stulogin"}, c.term);
      answer(session, "Enter username: ", c.keys + "\r");
      session.readUntil("Enter password: ");
      session.type("pw\r");
      EXPECT_NO_THROW(session.readUntil("Login successfull"));
      answer(session, "Select any options: ", "3\r");
      session.readToEnd();
      EXPECT_EQ(session.wait(), 0);
      continue;
    }
    test::PtySession session = onTerminal(dir, {"registerstu"}, c.term);
    answer(session, "Enter student name : ", c.keys + "\r");
    answer(session, "Enter student user name : ", "ann\r");
    session.readUntil("Enter student password : ");
    session.type("pw\r");
    answer(session, "Enter student age : ", "20 3 101\r");
    answer(session, "[y/N] ", "n\r");
    session.readToEnd();
    EXPECT_EQ(session.wait(), 0);
    EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student(c.stored, "ann", "pw", 20, 3, 101)));
  }
  ::unsetenv("LC_ALL");
}

// Up recalls the answers given so far, numbers included; the password is
// never among them, neither stored nor shown.
TEST(LineEditing, UpRecallsEarlierAnswersButNoPassword) {
  test::TempDir dir;
  test::PtySession session = onTerminal(dir, {"registerstu"});
  answer(session, "Enter student name : ", "Ann\r");
  answer(session, "Enter student user name : ", "ann\r");
  session.readUntil("Enter student password : ");
  session.type("secret1\r");
  answer(session, "Enter student age : ", "20\r");
  answer(session, "Enter student semester : ", "3\r");
  answer(session, "Enter student enroll no : ", "101\r");
  answer(session, "[y/N] ", "y\r");
  // Newest first: y, 101, 3, 20, ann, Ann.
  answer(session, "Enter student name : ", up + up + up + up + up + "\r");
  answer(session, "Enter student user name : ", "bob\r");
  session.readUntil("Enter student password : ");
  session.type("pw2\r");
  // Newest first: bob, ann, y, 101, 3, 20, ann, Ann; far past the oldest.
  answer(session, "Enter student age : ", up + up + up + up + up + up + "\r");
  answer(session, "Enter student semester : ", "4\r");
  std::string shown = session.readUntil("Enter student enroll no : ");
  ASSERT_TRUE(session.echoBecomes(false));
  std::string scrolled;
  for (int i = 0; i < 12; ++i) scrolled += up;
  session.type(scrolled +
               "\x15"
               "102\r");  // Ctrl-U empties the recalled line
  shown += session.readUntil("[y/N] ");
  answer(session, "", "n\r");
  shown += session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(shown.find("secret1"), std::string::npos) << shown;
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")),
            test::bytesOf(std::vector{test::student("Ann", "ann", "secret1", 20, 3, 101),
                                      test::student("ann", "bob", "pw2", 20, 4, 102)}));
}

// An empty answer, refused and asked again, is no answer to recall: up
// brings back the last one given.
TEST(LineEditing, EmptyAnswersStayOutOfTheHistory) {
  test::TempDir dir;
  test::PtySession session = onTerminal(dir, {"registerstu"});
  answer(session, "Enter student name : ", "Ann\r");
  answer(session, "Enter student user name : ", "\r");
  session.readUntil("Please try again");
  answer(session, "Enter student user name : ", up + "\r");
  session.readUntil("Enter student password : ");
  session.type("pw\r");
  answer(session, "Enter student age : ", "20 3 101\r");
  answer(session, "[y/N] ", "n\r");
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student("Ann", "Ann", "pw", 20, 3, 101)));
}

// A prompt that shows a stored text shows its characters as the terminal
// does, not each of their bytes as a character of its own ("ChloÃ©").
TEST(LineEditing, PromptsShowStoredTextAsTheTerminalShowsIt) {
  const std::string chloe = "Chlo\xc3\xa9 Lef\xc3\xa8vre";
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student(chloe, "chloe", "pw", 20, 3, 7)));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book(chloe, "Zo\xc3\xa9", "X1", 2, 1.5f)));
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> before;  // prompts and the keys typed at them
    std::string prompt;
  };
  const Case cases[] = {
      {{"editStudent", "7"}, {}, "Name [" + chloe + "]: "},
      {{"editBook", "X1"}, {{"Name [" + chloe + "]: ", "\r"}}, "Author [Zo\xc3\xa9]: "},
      {{"stulogin"},
       {{"Enter username: ", "chloe\r"},
        {"Enter password: ", "pw\r"},
        {"Select any options: ", "2\r"},
        {"Enter current password : ", "pw\r"}},
       "Enter student name [" + chloe + "] : "},
  };
  ::setenv("LC_ALL", "C.UTF-8", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    test::PtySession session = onTerminal(dir, c.arguments);
    for (const auto& [prompt, keys] : c.before) answer(session, prompt, keys);
    std::string shown;
    EXPECT_NO_THROW(shown = session.readUntil(c.prompt));
    EXPECT_EQ(shown.find("\xc3\x83"), std::string::npos) << testing::PrintToString(shown);
    ASSERT_TRUE(session.echoBecomes(false));
    session.type("\x04");
    session.readToEnd();
    session.wait();
  }
  ::unsetenv("LC_ALL");
}

// Ctrl-D on an empty line ends the input, as at a plain terminal: nothing
// half-entered is stored.
TEST(LineEditing, CtrlDOnAnEmptyLineEndsTheInput) {
  test::TempDir dir;
  test::PtySession session = onTerminal(dir, {"registerstu"});
  answer(session, "Enter student name : ", "Ann\r");
  answer(session, "Enter student user name : ", "\x04");
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_TRUE(session.echoing());
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), "");
}

// Whatever ends the program while the editor holds the terminal, signals
// libedit knows of or not, gives the terminal its settings back.
TEST(LineEditing, EndingSignalsGiveTheTerminalBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(signal);
    test::TempDir dir;
    test::PtySession session = onTerminal(dir, {"registerstu"});
    answer(session, "Enter student name : ", "An");
    session.signal(signal);
    session.readToEnd();
    EXPECT_EQ(session.wait(), 128 + signal);
    EXPECT_TRUE(session.echoing());
  }
}

// Stopped with Ctrl-Z in the middle of a line and brought back with fg, the
// editor takes the terminal again, shows the line again and goes on editing:
// stopped while it waits for a key, and while it is busy with one (strace
// holds the second key's read on its way back, so the stop lands between two
// reads).
TEST(LineEditing, CtrlZAndFgInTheMiddleOfALine) {
  using test::strace;
  for (bool betweenKeys : {false, true}) {
    SCOPED_TRACE(betweenKeys ? "between two keys" : "waiting for a key");
    if (betweenKeys && ::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    if (betweenKeys && !test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
    test::TempDir dir, traceDir;
    const std::string trace = traceDir.file("trace");
    std::string command = std::string(LIBRARY_OP_EXE) + " registerstu\n";
    if (betweenKeys)
      command = std::string(strace) + " -o " + trace +
                " -P \"$(tty)\" -e trace=read -e inject=read:delay_exit=1000000:when=2 " + command;
    ::setenv("TERM", "xterm", 1);
    test::Shell shell(dir.path());
    const std::string& ready = test::Shell::ready;
    shell.type(command);
    answer(shell, "Enter student name : ", "A");
    shell.readUntil("A");
    shell.type("b");
    if (betweenKeys) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (test::readFile(trace).find("\"b\"") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the key was never read";
        ::usleep(10000);
      }
    } else {
      shell.readUntil("b");
    }
    shell.type("\x1a");  // Ctrl-Z
    EXPECT_NE(shell.readUntil(ready).find("Stopped"), std::string::npos);
    ASSERT_TRUE(shell.echoBecomes(true)) << "the shell has its terminal back";
    shell.type("fg\n");
    EXPECT_NE(shell.readUntil("\rEnter student name : Ab").find("registerstu"), std::string::npos);
    ASSERT_TRUE(shell.echoBecomes(false)) << "the editor has the terminal again";
    shell.type(left + "x\r");
    answer(shell, "Enter student user name : ", "ann\r");
    shell.readUntil("Enter student password : ");
    shell.type("pw\r");
    answer(shell, "Enter student age : ", "20 3 101\r");
    answer(shell, "[y/N] ", "n\r");
    shell.readUntil(ready);
    EXPECT_TRUE(shell.echoing());
    shell.type("exit\n");
    shell.readToEnd();
    shell.wait();
    EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student("Axb", "ann", "pw", 20, 3, 101)));
  }
}

// --- Listings of stored text -------------------------------------------------

// A name that clears the screen, returns the carriage and erases: at a
// terminal each such byte shows as '?'; into a pipe every byte is as stored.
TEST(SafeDisplay, ControlBytesShowAsQuestionMarksOnlyAtATerminal) {
  const std::string name = "A\x1b[2J\rB\x7f\t\x01";
  const std::string masked = "A?[2J?B???";
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{test::student(name, "u\x1b", "p", 20, 3, 101),
                                                                     test::student(name, "v", "p", 21, 3, 102)}));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book(name, "K\r", "I\x1b", 1, 2.5f)));
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee(name, "e\b", "p", {1, 2, 2000}, 7)));
  test::writeFile(dir.file("book_stu_map_rec.dat"),
                  test::bytesOf(test::issue("I\x1b", 101, {5, 3, 2024}, {19, 3, 2024})));
  struct Case {
    std::vector<std::string> arguments;  // none: the library program
    std::string exact, shown;            // a row as stored and as a terminal shows it
    std::vector<std::string> answers = {};
  };
  const Case cases[] = {
      {{}, name + "\t20\t3 \t 101\tu\x1b\t********\n", masked + "\t20\t3 \t 101\tu?\t********\r\n"},
      {{}, name + " \t K\r \t I\x1b \t 1 \t 2.50\n", masked + " \t K? \t I? \t 1 \t 2.50\r\n"},
      {{}, name + " \t 7 \t 1-2-2000\te\b \t  ******** \n", masked + " \t 7 \t 1-2-2000\te? \t  ******** \r\n"},
      {{"searchStudents", "a"}, name + "\t20", masked + "\t20"},
      {{"searchBooks", "k"}, " \t K\r \t I\x1b \t", " \t K? \t I? \t"},
      {{"searchBooks", "Q\x1b[K"}, "No book matches 'Q\x1b[K'", "No book matches 'Q?[K'"},  // the text as given
      {{"showIssuedBooks", "101"}, "I\x1b \t 101", "I? \t 101"},
      {{"showLoans", "101"}, "I\x1b \t 101", "I? \t 101"},
      {{"showOverdue", "01-01-2030"}, "I\x1b \t 101", "I? \t 101"},
      {{"stulogin"}, "Welcome .. " + name + " \x01", "Welcome .. " + masked + " \x01", {"v", "p", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "library" : c.arguments[0]);
    const char* program = c.arguments.empty() ? LIBRARY_EXE : LIBRARY_OP_EXE;
    std::string input;
    for (const std::string& answer : c.answers) input += answer + "\n";
    test::Result piped = test::run(program, c.arguments, dir.path(), input);
    EXPECT_NE(piped.out.find(c.exact), std::string::npos) << testing::PrintToString(piped.out);
    test::PtySession session(program, c.arguments, dir.path());
    std::string shown;
    for (const std::string& answer : c.answers) {
      shown += session.readUntil(": ");
      ASSERT_TRUE(session.echoBecomes(false));
      session.type(answer + "\r");
    }
    shown += session.readToEnd();
    EXPECT_EQ(session.wait(), 0);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << testing::PrintToString(shown);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << testing::PrintToString(shown);
  }
}

// --- Core dumps ----------------------------------------------------------------

// Even when the shell allows core files, Ctrl-\ at the password prompt leaves
// none behind.
TEST(CoreDumps, NoCoreFileEvenWhenTheLimitAllowsOne) {
  test::TempDir dir;
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit unlimited {
      RLIM_INFINITY, RLIM_INFINITY
    };
    ::setrlimit(RLIMIT_CORE, &unlimited);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(input[1]);
    ::close(output[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "stulogin", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ASSERT_EQ(::write(input[1], "ann\n", 4), 4);
  std::string shown;
  char chunk[256];
  while (shown.find("Enter password: ") == std::string::npos) {
    ssize_t got = ::read(output[0], chunk, sizeof chunk);
    ASSERT_GT(got, 0) << shown;
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  std::string limits = test::readFile("/proc/" + std::to_string(child) + "/limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  ::kill(child, SIGQUIT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(input[1]);
  ::close(output[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos) << entry.path();
}

// The process is not dumpable either, which also keeps other users' tools
// from reading its memory.
TEST(CoreDumps, TheProgramIsNotDumpable) {
  test::TempDir dir;
  test::Result result = test::run(CONSOLE_PROBE_EXE, {"start", "dumpable"}, dir.path());
  EXPECT_EQ(result.out, "dumpable 0\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
