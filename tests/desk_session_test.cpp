// The desk session: the employee login, then one prompt where a scanned
// code selects a student, lends a book or takes one back, and the commands
// beside it, through a pipe and between consoles at once. Today is the
// test's own clock in a fixed zone, read as the program reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "desk/codes.h"
#include "fields/values.h"
#include "pty.h"
#include "support.h"

namespace {

const std::string stuFile = "stu_rec.dat";
const std::string empFile = "emp_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string returnFile = "book_return_rec.dat";
const std::string holdFile = "hold_rec.dat";
const std::string renewalFile = "renewal_rec.dat";

// Far from the machine's own zone, as the other desk tests keep it.
const std::string zone = "UTC-14";

lib::date day(int fromToday) { return *lib::parseDate(test::dayIn(zone, fromToday)); }
std::string dayText(int fromToday) { return test::dayIn(zone, fromToday); }

const std::string login = "eve\nep\n";
const std::string opened =
    "Enter username: Enter password: Login successfull\n"
    "Desk open for Eve: scan a card or a book, or type help\n";

// Three loans at most, one copy of a title; no closed days, so that every
// due date is the loan period on.
const std::string rules = "[loans]\ndays = 14\nmost = 3\none_copy_per_title = true\n";

lib::bookStuMap faustOfAnn() { return test::issue("F3", 101, day(-10), day(4)); }
lib::bookStuMap faustOfBob() { return test::issue("F3", 102, day(-16), day(-2)); }
lib::bookStuMap goneOfCy() { return test::issue("G4", 103, day(-5), day(9)); }

lib::hold bobWaitsForGone() {
  lib::hold h;
  h.isbn = test::text("G4");
  h.enrollNo = 102;
  h.event = lib::hold::placed;
  h.day = h.recorded = day(-1);
  return h;
}

// Eve at the desk; Ann Lee (101), Bob Ray (102), Cy Dee (103). Dune
// (978-0441) and Emma (Y2) on the shelf; Faust (F3) out, one copy with Ann
// and one with Bob (two days overdue); Gone (G4) out with Cy, Bob's hold
// waiting for it; Hamlet (H5) on the shelf.
void shelve(const test::TempDir& dir) {
  test::writeFile(dir.file("library.conf"), rules);
  test::writeFile(dir.file(empFile), test::bytesOf(test::employee("Eve", "eve", "ep", {1, 2, 1980}, 1)));
  test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{test::student("Ann Lee", "ann", "pa", 20, 3, 101),
                                                               test::student("Bob Ray", "bob", "pb", 21, 4, 102),
                                                               test::student("Cy Dee", "cy", "pc", 22, 5, 103)}));
  test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{
                                          test::book("Dune", "Herbert", "978-0441", 2, 2.5f),
                                          test::book("Emma", "Austen", "Y2", 1, 4.0f),
                                          test::book("Faust", "Goethe", "F3", 0, 1.0f),
                                          test::book("Gone", "Mitchell", "G4", 0, 3.0f),
                                          test::book("Hamlet", "Shakespeare", "H5", 1, 5.0f),
                                      }));
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{faustOfAnn(), faustOfBob(), goneOfCy()}));
  test::writeFile(dir.file(holdFile), test::bytesOf(bobWaitsForGone()));
}

test::Result atDesk(const test::TempDir& dir, const std::string& steps) {
  return test::run(LIBRARY_OP_EXE, {"desk"}, dir.path(), login + steps, {"TZ=" + zone});
}

// Waits until the file at `path` holds `text`, within the hang guard.
bool waitUntilIn(const std::string& path, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
  while (test::readFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The steps of the issue's session, as lines: one each, and the answer to
// who returns Faust among them.
const std::string theIssuesSteps =
    "101\n978-0441\nY2\nH5\nrenew\n\nF3\n2\nG4\nwho 978-0441\nfind Dune\nzzz9\nhepl\nquit\n";

// The data files a session leaves, each by name.
std::string filesOf(const test::TempDir& dir) {
  std::string files;
  for (const std::string& name : {stuFile, empFile, bookFile, issueFile, returnFile, holdFile, renewalFile})
    files += name + ":" + (test::exists(dir.file(name)) ? test::readFile(dir.file(name)) : "missing") + "\n";
  return files;
}

// While it lives, the programs started take today in `zone`, as a pipe's
// run has it.
class InTheZone {
 public:
  InTheZone() {
    if (const char* before = std::getenv("TZ")) before_ = before;
    ::setenv("TZ", zone.c_str(), 1);
  }
  ~InTheZone() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> before_;
};

// The program started at a terminal in `zone`.
class DeskAtATerminal {
 public:
  explicit DeskAtATerminal(const test::TempDir& dir) {
    ::setenv("TERM", "xterm", 1);
    session_.emplace(LIBRARY_OP_EXE, std::vector<std::string>{"desk"}, dir.path());
  }
  test::PtySession& operator*() { return *session_; }
  test::PtySession* operator->() { return &*session_; }

  // Waits for `prompt` and the editor to take the line, then types `keys`;
  // what the terminal showed up to the prompt.
  std::string answer(const std::string& prompt, const std::string& keys) {
    std::string shown = session_->readUntil(prompt);
    EXPECT_TRUE(session_->echoBecomes(false)) << "at " << prompt;
    session_->type(keys);
    return shown;
  }
  void logIn() {
    answer("Enter username: ", "eve\r");
    session_->readUntil("Enter password: ");
    session_->type("ep\r");
  }

 private:
  InTheZone zone_;
  std::optional<test::PtySession> session_;
};

// The answers of a pipe's session, each after the prompt it followed: the
// text the terminal shows of each, its lines ended as a terminal ends them.
std::vector<std::string> answersOf(const std::string& out, const std::vector<std::string>& prompts) {
  std::vector<std::string> answers;
  std::size_t at = out.find(prompts.front()) + prompts.front().size();
  for (std::size_t i = 1; i < prompts.size(); ++i) {
    std::size_t next = out.find(prompts[i], at);
    std::string answer = out.substr(at, next - at), ended;
    for (char c : answer) ended += c == '\n' ? std::string("\r\n") : std::string(1, c);
    answers.push_back(ended);
    at = next + prompts[i].size();
  }
  return answers;
}

}  // namespace

// The issue's steps through a pipe: a student selected, two books lent and
// a third refused by the most loans, every loan renewed, a book two students
// have taken back (asked which, one of them late), a return that a hold
// catches, who has a book, a search, an unknown code and a near-miss
// command. The screen and every data file, byte for byte.
TEST(DeskSession, TheIssuesStepsThroughAPipe) {
  test::TempDir dir;
  shelve(dir);
  test::Result r = atDesk(dir, theIssuesSteps);
  const std::string ann = "desk Ann Lee (101)> ";
  EXPECT_EQ(r.out, opened + "desk> Ann Lee (101), semester 3\n  Faust (F3), due " + dayText(4) + "\n" +      //
                       ann + "Lent: Dune (978-0441) to Ann Lee, due " + dayText(14) + "\n" +                 //
                       ann + "Lent: Emma (Y2) to Ann Lee, due " + dayText(14) + "\n" +                       //
                       ann + "Not lent: Ann Lee (101) has 3 books on loan, the most a student may have\n" +  //
                       ann + "F3: Renewed: due " + dayText(18) + "\n978-0441: Renewed: due " + dayText(28) +
                       "\nY2: Renewed: due " + dayText(28) + "\n" +  //
                       ann + "Done: Ann Lee (101)\n" +               //
                       "desk> Faust (F3) is on loan to 2 students:\n  1. Ann Lee (101), due " + dayText(18) +
                       "\n  2. Bob Ray (102), due " + dayText(-2) +
                       "\nReturned by (1-2): Returned: Faust (F3) by Bob Ray (102), 2 days late\n" +
                       "desk> Returned: Gone (G4) by Cy Dee (103), on time\nHold: keep for Bob Ray (102) until " +
                       dayText(7) + "\n" +  //
                       "desk> " + test::borrowerHeader + "978-0441 \t 101 \t " + dayText(0) + " \t " + dayText(28) +
                       " \t Ann Lee\nNo holds\n" +  //
                       "desk> " + test::bookHeader + "Dune \t Herbert \t 978-0441 \t 1 \t 2.50\n" +
                       test::studentHeader + "No student matches 'Dune'\n" +  //
                       "desk> Unknown: 'zzz9' is no student's number, book's code or command (help lists them)\n" +
                       "desk> Unknown command 'hepl': did you mean 'help'?\n" +  //
                       "desk> ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  lib::bookStuMap ann1 = faustOfAnn();
  ann1.dor = day(18);
  EXPECT_EQ(test::readFile(dir.file(issueFile)),
            test::bytesOf(std::vector{ann1, faustOfBob(), goneOfCy(), test::issue("978-0441", 101, day(0), day(28)),
                                      test::issue("Y2", 101, day(0), day(28))}));
  EXPECT_EQ(test::readFile(dir.file(returnFile)),
            test::bytesOf(std::vector{lib::bookStuReturn{test::issue("F3", 102, day(-16), day(0))},
                                      lib::bookStuReturn{test::issue("G4", 103, day(-5), day(0))}}));
  EXPECT_EQ(test::readFile(dir.file(bookFile)), test::bytesOf(std::vector{
                                                    test::book("Dune", "Herbert", "978-0441", 1, 2.5f),
                                                    test::book("Emma", "Austen", "Y2", 0, 4.0f),
                                                    test::book("Faust", "Goethe", "F3", 1, 1.0f),
                                                    test::book("Gone", "Mitchell", "G4", 1, 3.0f),
                                                    test::book("Hamlet", "Shakespeare", "H5", 1, 5.0f),
                                                }));
  lib::hold caught = bobWaitsForGone();
  caught.event = lib::hold::caught;
  caught.day = caught.recorded = day(0);
  EXPECT_EQ(test::readFile(dir.file(holdFile)), test::bytesOf(std::vector{bobWaitsForGone(), caught}));
  auto renewed = [](int issueNo, const lib::bookStuMap& loan, int dueBefore, int dueAfter) {
    return lib::renewal{issueNo, loan.isbn, loan.enrollNo, loan.doi, day(0), day(dueBefore), day(dueAfter)};
  };
  EXPECT_EQ(test::readFile(dir.file(renewalFile)),
            test::bytesOf(std::vector{renewed(1, faustOfAnn(), 4, 18),
                                      renewed(4, test::issue("978-0441", 101, day(0), day(14)), 14, 28),
                                      renewed(5, test::issue("Y2", 101, day(0), day(14)), 14, 28)}));
}

// The last copy of Emma scanned at two desks at once, for two students:
// one lends it, the other is refused (before the writers' lock or under
// it), and the book file and the issue file hold the one loan.
TEST(DeskSession, TheLastCopyScannedAtTwoDesksAtOnceIsLentOnce) {
  for (int round = 0; round < 5; ++round) {
    test::TempDir dir, io;
    shelve(dir);
    const std::string before = test::readFile(dir.file(issueFile));
    const std::string steps[2] = {login + "102\nY2\nquit\n", login + "103\nY2\nquit\n"};
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    pid_t desks[2];
    for (int d = 0; d < 2; ++d) {
      test::writeFile(io.file(test::numbered("in", d)), steps[d]);
      desks[d] = test::startOperation(dir.path(), "desk", io.file(test::numbered("in", d)),
                                      io.file(test::numbered("out", d)), gate);
      ASSERT_GE(desks[d], 0);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int lent = 0;
    for (int d = 0; d < 2; ++d) {
      bool hung = false;
      test::waitFor(desks[d], std::chrono::steady_clock::now() + test::hangGuard, hung);
      ASSERT_FALSE(hung) << "desk " << d;
      std::string out = test::readFile(io.file(test::numbered("out", d)));
      bool gotIt = out.find("Lent: Emma (Y2) to ") != std::string::npos;
      bool refused = out.find("Not lent: Emma (Y2) is out") != std::string::npos ||
                     out.find("no copy of the book is on the shelf any more") != std::string::npos;
      EXPECT_NE(gotIt, refused) << out;
      lent += gotIt;
    }
    EXPECT_EQ(lent, 1);
    std::string issues = test::readFile(dir.file(issueFile));
    ASSERT_EQ(issues.size(), before.size() + lib::bookStuMap::size);
    std::string books = test::readFile(dir.file(bookFile));
    EXPECT_EQ(books.substr(lib::book::size, lib::book::size),
              test::bytesOf(test::book("Emma", "Austen", "Y2", 0, 4.0f)));
  }
}

namespace {

// A desk session kept waiting at its prompt, where `selected` shows, while
// `other` runs on the folder; then its `next` steps. What the desk wrote at
// those steps.
std::string besideAnother(const test::TempDir& dir, const std::string& select, const std::string& selected,
                          const std::function<void()>& other, const std::string& next) {
  test::TempDir io;
  const std::string in = io.file("in"), out = io.file("out");
  EXPECT_EQ(::mkfifo(in.c_str(), 0600), 0);
  pid_t waiting = test::startOperation(dir.path(), "desk", in, out);
  int steps = ::open(in.c_str(), O_WRONLY);
  auto type = [&](const std::string& text) {
    EXPECT_EQ(::write(steps, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  type(login + select);
  EXPECT_TRUE(waitUntilIn(out, selected));
  other();
  const std::size_t seen = test::readFile(out).size();
  type(next + "quit\n");
  ::close(steps);
  bool hung = false;
  EXPECT_EQ(test::waitFor(waiting, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  return test::readFile(out).substr(seen);
}

}  // namespace

// A desk with Ann selected while another returns her book: at its next
// step it shows her without it, as the files have it now.
TEST(DeskSession, ABookReturnedAtOneDeskIsGoneFromTheOthersNextStep) {
  test::TempDir dir;
  shelve(dir);
  const std::string selected = "desk Ann Lee (101)> ";
  std::string next = besideAnother(
      dir, "101\n", selected,
      [&] {
        test::Result other = atDesk(dir, "F3\n1\nquit\n");
        EXPECT_NE(other.out.find("Returned: Faust (F3) by Ann Lee (101), on time\n"), std::string::npos) << other.out;
      },
      "101\n");
  EXPECT_EQ(next, "Ann Lee (101), semester 3\n  No book on loan\n" + selected);
}

// A student deleted at another console while selected: the book scanned
// next for them is neither lent nor taken back.
TEST(DeskSession, AStudentDeletedWhileSelectedIsSaidAndTheBookScannedIsLeftAlone) {
  test::TempDir dir;
  shelve(dir);
  std::string students = test::readFile(dir.file(stuFile));
  test::writeFile(dir.file(stuFile), students + test::bytesOf(test::student("Di Fox", "di", "pd", 23, 2, 104)));
  const std::string issues = test::readFile(dir.file(issueFile)), books = test::readFile(dir.file(bookFile));
  std::string next = besideAnother(
      dir, "104\n", "desk Di Fox (104)> ",
      [&] {
        EXPECT_EQ(test::operation(dir, {"deleteStudent", "104"}, "y\n").status, 0);
      },
      "F3\n");
  EXPECT_EQ(next, "Di Fox (104) is no longer registered: deleted at another console\ndesk> ");
  EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
  EXPECT_FALSE(test::exists(dir.file(returnFile)));
}

// At a terminal the line is edited and Tab completes a command's name: the
// one a prefix names, or the list of those it could be.
TEST(DeskSession, AtATerminalLinesAreEditedAndTabCompletesCommands) {
  test::TempDir dir;
  shelve(dir);
  const std::string files = test::readFile(dir.file(issueFile)) + test::readFile(dir.file(bookFile));
  ::setenv("TERM", "xterm", 1);
  test::PtySession session(LIBRARY_OP_EXE, {"desk"}, dir.path());
  auto answer = [&](const std::string& prompt, const std::string& keys) {
    std::string shown = session.readUntil(prompt);
    EXPECT_TRUE(session.echoBecomes(false)) << "at " << prompt;
    session.type(keys);
    return shown;
  };
  const std::string left = "\x1b[D", backspace = "\x7f";
  answer("Enter username: ", "eve\r");
  session.readUntil("Enter password: ");
  session.type("ep\r");
  answer("desk> ", "1O1" + left + backspace + "0\r");
  const std::string selected = "desk Ann Lee (101)> ";
  EXPECT_NE(answer(selected, "h\t").find("Ann Lee (101), semester 3\r\n  Faust (F3), due "), std::string::npos);
  EXPECT_NO_THROW(session.readUntil("help  hold  history"));
  session.type("i\t\r");
  std::string shown = session.readUntil(selected);
  shown += answer(selected, "qu\t\r");
  EXPECT_NE(shown.find("story \r\nISBN"), std::string::npos) << shown;  // "hi" finished as "history "
  EXPECT_NE(shown.find("F3 \t 101 \t "), std::string::npos) << shown;
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file(issueFile)) + test::readFile(dir.file(bookFile)), files);
}

// Ctrl-C at the desk's prompt, part of a code typed, and in the middle of a
// step, at its question of who returns a book: the program ends as at any
// prompt, nothing is recorded, and the terminal has its echo back.
TEST(DeskSession, CtrlCAtThePromptOrInAStepEndsItAndRecordsNothing) {
  const struct {
    const char* what;
    std::string steps, at, typed;
  } cases[] = {
      {"at the prompt, a student selected", "101\r", "desk Ann Lee (101)> ", "978-04\x03"},
      {"at the question who returns the book", "F3\r", "Returned by (1-2): ", "1\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    shelve(dir);
    const std::string files = test::readFile(dir.file(issueFile)) + test::readFile(dir.file(bookFile));
    test::PtySession session(LIBRARY_OP_EXE, {"desk"}, dir.path());
    session.readUntil("Enter username: ");
    session.type("eve\r");
    session.readUntil("Enter password: ");
    session.type("ep\r");
    session.readUntil("desk> ");
    session.type(c.steps);
    session.readUntil(c.at);
    ASSERT_TRUE(session.echoBecomes(false));
    session.type(c.typed);
    EXPECT_EQ(session.wait(), 128 + SIGINT);
    EXPECT_TRUE(session.echoing());
    EXPECT_EQ(test::readFile(dir.file(issueFile)) + test::readFile(dir.file(bookFile)), files);
    EXPECT_FALSE(test::exists(dir.file(returnFile)));
  }
}

// Ctrl-Z under a shell, then fg, at the desk's prompt with a student
// selected and in the middle of a step, at its question of who returns a
// book: the prompt or the question is shown again and the session goes on
// where it was, and what is answered then is recorded.
TEST(DeskSession, CtrlZAndFgAtThePromptOrInAStepGoOnWhereItWas) {
  const struct {
    const char* what;
    std::string step, at, then, said;
    std::size_t bookNo;
    lib::book bookAfter;
  } cases[] = {
      {"at the prompt, a student selected", "101\n", "desk Ann Lee (101)> ", "Y2\n", "Lent: Emma (Y2) to Ann Lee, due ",
       1, test::book("Emma", "Austen", "Y2", 0, 4.0f)},
      {"at the question who returns the book", "F3\n", "Returned by (1-2): ", "2\n",
       "Returned: Faust (F3) by Bob Ray (102), 2 days late", 2, test::book("Faust", "Goethe", "F3", 1, 1.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    shelve(dir);
    ::setenv("TERM", "dumb", 1);
    InTheZone inTheZone;
    test::Shell shell(dir.path());
    const std::string& ready = test::Shell::ready;
    shell.type(std::string(LIBRARY_OP_EXE) + " desk\n");
    shell.readUntil("Enter username: ");
    shell.type("eve\n");
    shell.readUntil("Enter password: ");
    shell.type("ep\n");
    shell.readUntil("desk> ");
    shell.type(c.step);
    shell.readUntil(c.at);
    ASSERT_TRUE(shell.echoBecomes(false));
    shell.type("\x1a");
    EXPECT_NE(shell.readUntil(ready).find("Stopped"), std::string::npos);
    EXPECT_TRUE(shell.echoBecomes(true)) << "the shell has its terminal back";
    shell.type("fg\n");
    EXPECT_NO_THROW(shell.readUntil(c.at));
    ASSERT_TRUE(shell.echoBecomes(false));
    shell.type(c.then);
    EXPECT_NO_THROW(shell.readUntil(c.said));
    shell.readUntil("> ");
    shell.type("quit\n");
    shell.readUntil(ready);
    shell.type("exit\n");
    shell.readToEnd();
    shell.wait();
    EXPECT_EQ(test::readFile(dir.file(bookFile)).substr(c.bookNo * lib::book::size, lib::book::size),
              test::bytesOf(c.bookAfter));
  }
}

// What a scanned code that is not plainly one thing does, and a command that
// cannot run as typed: one answer each, and nothing recorded. Atlas's ISBN is
// Bob's number.
TEST(DeskSession, CodesThatAreBothOrNeitherAndCommandsThatCannotRunChangeNothing) {
  const std::string both = "'102' is a student's number and a book's code: student or book? [s/b] ";
  const struct {
    std::string steps, answered;
  } cases[] = {
      {"102\ns\n", both + "Bob Ray (102), semester 4\n  Faust (F3), due " + dayText(-2) +
                       ", overdue\n  Hold: Gone (G4), waiting since " + dayText(-1) + "\ndesk Bob Ray (102)> "},
      {"102\nb\n", both + "Not returned: no copy of Atlas (102) is on loan\ndesk> "},
      {"102\nx\n", both + "Nothing done\ndesk> "},
      {"978-0442\n", "Unknown: '978-0442' is no student's number, book's code or command (help lists them)\ndesk> "},
      {"renew\n", "renew: select a student first: scan their card\ndesk> "},
      {"hold\n", "hold needs ISBN\ndesk> "},
      {"103\n\n",
       "Cy Dee (103), semester 5\n  Gone (G4), due " + dayText(9) + "\ndesk Cy Dee (103)> Done: Cy Dee (103)\ndesk> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    test::TempDir dir;
    shelve(dir);
    std::string books = test::readFile(dir.file(bookFile)) +
                        test::bytesOf(test::book("Atlas", "Mercator", "102", 1, 8.0f));
    test::writeFile(dir.file(bookFile), books);
    const std::string issues = test::readFile(dir.file(issueFile)), holds = test::readFile(dir.file(holdFile));
    test::Result r = atDesk(dir, c.steps + "quit\n");
    EXPECT_EQ(r.out, opened + "desk> " + c.answered);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
    EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
    EXPECT_EQ(test::readFile(dir.file(holdFile)), holds);
    EXPECT_FALSE(test::exists(dir.file(returnFile)));
  }
}

// A student whom the rules would refuse any loan is shown so before any
// book is scanned, and the book scanned then is refused in the same words.
TEST(DeskSession, TheStudentsScreenSaysWhatTheRulesWouldRefuse) {
  test::TempDir dir;
  shelve(dir);
  test::writeFile(dir.file("library.conf"), rules + "block_when_overdue = true\n");
  const std::string issues = test::readFile(dir.file(issueFile));
  test::Result r = atDesk(dir, "102\nY2\nquit\n");
  const std::string refusal = "Not lent: Bob Ray (102) has a book overdue since " + dayText(-2) +
                              ", and none is lent while one is overdue\n";
  EXPECT_EQ(r.out, opened + "desk> Bob Ray (102), semester 4\n  Faust (F3), due " + dayText(-2) +
                       ", overdue\n  Hold: Gone (G4), waiting since " + dayText(-1) + "\n  " + refusal +
                       "desk Bob Ray (102)> " + refusal + "desk Bob Ray (102)> ");
  EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
}

// The issue's steps at a real terminal, line editing on, codes completed by
// Tab (the students' numbers listed, an ISBN and the other books' codes
// finished, a command's name finished): each answer is what the same steps
// answer through a pipe, and the data files the two sessions leave are the
// same, byte for byte.
TEST(DeskSession, TheIssuesStepsAtATerminalAnswerAndRecordAsThroughAPipe) {
  test::TempDir piped, typed;
  shelve(piped);
  shelve(typed);
  const test::Result r = atDesk(piped, theIssuesSteps);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string desk = "desk> ", ann = "desk Ann Lee (101)> ", which = "Returned by (1-2): ";
  // Each step: the prompt it is typed at, and the keys.
  const struct {
    std::string prompt, keys;
  } steps[] = {
      {desk, "10\t1\r"},     {ann, "97\t\r"},  {ann, "Y\t\r"},   {ann, "H\t\r"},   {ann, "ren\t\r"},
      {ann, "\r"},           {desk, "F\t\r"},  {which, "2\r"},   {desk, "G\t\r"},  {desk, "who 978-0441\r"},
      {desk, "find Dune\r"}, {desk, "zzz9\r"}, {desk, "hepl\r"}, {desk, "quit\r"},
  };
  std::vector<std::string> prompts;
  for (const auto& step : steps) prompts.push_back(step.prompt);
  const std::vector<std::string> answers = answersOf(r.out, prompts);

  DeskAtATerminal session(typed);
  session.logIn();
  session.answer(steps[0].prompt, steps[0].keys);
  for (std::size_t i = 1; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i - 1].keys);
    std::string shown = session.answer(steps[i].prompt, steps[i].keys);
    // The line as the editor last drew it, then the answer.
    const std::string& answer = answers[i - 1];
    EXPECT_TRUE(shown.ends_with("\r\n" + answer + steps[i].prompt) ||
                (answer.empty() && shown.ends_with(steps[i].prompt)))
        << shown;
    if (i == 1) {
      EXPECT_NE(shown.find("\n101  102  103\r"), std::string::npos) << shown;
    }
  }
  session->readToEnd();
  EXPECT_EQ(session->wait(), 0);
  EXPECT_EQ(filesOf(typed), filesOf(piped));
}

// A student's screen shows their own holds as the queues have them, in the
// order they first held each title: one caught, one waiting behind another
// student's, none that they cancelled, and none of the other students'.
TEST(DeskSession, TheStudentsScreenShowsTheirOwnHoldsInTheOrderTheyHeldThem) {
  test::TempDir dir;
  shelve(dir);
  auto event = [](const char* isbn, int enrollNo, lib::hold::Event what, int fromToday) {
    lib::hold h;
    h.isbn = test::text(isbn);
    h.enrollNo = enrollNo;
    h.event = what;
    h.day = h.recorded = day(fromToday);
    return h;
  };
  test::writeFile(
      dir.file(holdFile),
      test::bytesOf(std::vector{bobWaitsForGone(), event("F3", 101, lib::hold::placed, -2),
                                event("G4", 101, lib::hold::placed, -1), event("H5", 101, lib::hold::placed, -2),
                                event("H5", 101, lib::hold::cancelled, -1), event("F3", 101, lib::hold::caught, 0),
                                event("F3", 103, lib::hold::placed, 0)}));
  test::Result r = atDesk(dir, "101\nquit\n");
  EXPECT_EQ(r.out, opened + "desk> Ann Lee (101), semester 3\n  Faust (F3), due " + dayText(4) +
                       "\n  Hold: Faust (F3), caught: kept until " + dayText(7) +
                       "\n  Hold: Gone (G4), waiting since " + dayText(-1) + "\ndesk Ann Lee (101)> ");
  EXPECT_EQ(r.status, 0);
}

// At a terminal Tab knows the codes as the files have them at each Tab: a
// book another console catalogued since the last Tab is offered, and a
// student it deleted no longer is.
TEST(DeskSession, TabCompletesTheCodesOtherConsolesCommittedSinceTheLastTab) {
  test::TempDir dir;
  shelve(dir);
  test::writeFile(dir.file(stuFile),
                  test::readFile(dir.file(stuFile)) + test::bytesOf(test::student("Di Fox", "di", "pd", 23, 2, 104)));
  DeskAtATerminal session(dir);
  session.logIn();
  const std::string desk = "desk> ", eraseLine = "\x15";
  session.answer(desk, "10\t");
  EXPECT_NO_THROW(session->readUntil("\n101  102  103  104\r"));
  session->type(eraseLine + "I\t");
  session->readUntil("I");
  EXPECT_EQ(test::operation(dir, {"deleteStudent", "104"}, "y\n").status, 0);
  test::writeFile(dir.file("more.csv"), "name,author,isbn,quantity,costPerUnit\nIvanhoe,Scott,I6,1,2.5\n");
  EXPECT_EQ(test::operation(dir, {"import", "books", "more.csv"}).status, 0);
  session->type(eraseLine + "10\t");
  std::string listed = session->readUntil("\n101  102  103\r");
  EXPECT_EQ(listed.find("104"), std::string::npos) << listed;
  session->type(eraseLine + "I\t\r");
  EXPECT_NO_THROW(session->readUntil("Not returned: no copy of Ivanhoe (I6) is on loan\r\n"));
  session.answer(desk, "quit\r");
  session->readToEnd();
  EXPECT_EQ(session->wait(), 0);
}

namespace {

class DeskCodes : public test::InTempDir {};

lib::student numbered(int enrollNo) { return test::student("S", "s" + std::to_string(enrollNo), "p", 20, 1, enrollNo); }
lib::book coded(const std::string& isbn) { return test::book("B", "A", isbn, 1, 1.0f); }

std::vector<std::string> listed(std::span<const std::string_view> codes) { return {codes.begin(), codes.end()}; }

}  // namespace

// The codes Tab is offered, in the order a prefix's range is found in:
// byte order, however long the codes are and wherever two first differ
// (before their 16th byte or after it, or one the start of another), each
// once though a number and an ISBN be the same; none that a terminal would
// not show as typed. A file grown is read on from where it was, a file put
// in its place read again.
TEST_F(DeskCodes, AreTheFilesCodesInByteOrderUpToTheFilesMarks) {
  test::writeFile(stuFile, test::bytesOf(std::vector{numbered(102), numbered(5), numbered(-3), numbered(10)}));
  test::writeFile(bookFile,
                  test::bytesOf(std::vector{coded("978-3-16-148410-1"), coded("978"), coded("978-3-16-148410-0"),
                                            coded("102"), coded("97"), coded("978-3-16-14841"), coded("Zoe\x1b[2J"),
                                            coded("caf\xc3\xa9"), coded("a b"), coded("978-0441")}));
  lib::KnownCodes codes;
  EXPECT_EQ(listed(codes.now()),
            (std::vector<std::string>{"-3", "10", "102", "5", "97", "978", "978-0441", "978-3-16-14841",
                                      "978-3-16-148410-0", "978-3-16-148410-1"}));

  {
    std::ofstream more(bookFile, std::ios::app | std::ios::binary);
    more << test::bytesOf(std::vector{coded("1"), coded("978-3-16-148410-00")});
  }
  EXPECT_EQ(listed(codes.now()),
            (std::vector<std::string>{"-3", "1", "10", "102", "5", "97", "978", "978-0441", "978-3-16-14841",
                                      "978-3-16-148410-0", "978-3-16-148410-00", "978-3-16-148410-1"}));

  test::writeFile("new", test::bytesOf(std::vector{numbered(7)}));
  ASSERT_EQ(::rename("new", stuFile.c_str()), 0);
  EXPECT_EQ(listed(codes.now()),
            (std::vector<std::string>{"1", "102", "7", "97", "978", "978-0441", "978-3-16-14841", "978-3-16-148410-0",
                                      "978-3-16-148410-00", "978-3-16-148410-1"}));
}
