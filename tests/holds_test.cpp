// Holds on books that are all out: placing and cancelling them, the queue
// that returns fill in order, keep dates that pass, a caught copy kept for
// its student, the deletions that end holds, renewals a hold refuses, what
// `check` finds, and two consoles at once. Today is the test's own clock in
// a fixed zone, read as the program reads it; the fixture's days are counted
// from it, never fixed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fields/values.h"
#include "pty.h"
#include "records/records.h"
#include "support.h"

namespace {

const std::string stuFile = "stu_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string holdFile = "hold_rec.dat";

// Far from the machine's own zone, as the desk tests keep it.
const std::string zone = "UTC-14";

lib::date day(int fromToday) { return *lib::parseDate(test::dayIn(zone, fromToday)); }

lib::hold event(const std::string& isbn, int enrollNo, lib::hold::Event what, int dayFromToday) {
  lib::hold h;
  h.isbn = test::text(isbn);
  h.enrollNo = enrollNo;
  h.event = what;
  h.day = h.recorded = day(dayFromToday);
  return h;
}
lib::hold placed(const std::string& isbn, int enrollNo, int dayFromToday = 0) {
  return event(isbn, enrollNo, lib::hold::placed, dayFromToday);
}

// Ann Lee (101), Bob Roe (102), Cid (103) and Dee (104). Dune (X1) is all
// out, its one copy on loan to Dee; one copy of Emma (Y2) is on the shelf;
// Odes (Z3), Iliad (W4) and Maus (V5) have none.
void shelve(const test::TempDir& dir, int duneOnShelf = 0) {
  test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{test::student("Ann Lee", "ann", "pa", 20, 3, 101),
                                                               test::student("Bob Roe", "bob", "pb", 21, 4, 102),
                                                               test::student("Cid", "cid", "pc", 22, 4, 103),
                                                               test::student("Dee", "dee", "pd", 23, 5, 104)}));
  test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{
                                          test::book("Dune", "Herbert", "X1", duneOnShelf, 2.5f),
                                          test::book("Emma", "Austen", "Y2", 1, 4.0f),
                                          test::book("Odes", "Keats", "Z3", 0, 1.0f),
                                          test::book("Iliad", "Homer", "W4", 0, 3.0f),
                                          test::book("Maus", "Spiegelman", "V5", 0, 5.0f),
                                      }));
  test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("X1", 104, day(-3), day(11))));
}

void writeHolds(const test::TempDir& dir, const std::vector<lib::hold>& events) {
  test::writeFile(dir.file(holdFile), test::bytesOf(events));
}

test::Result inZone(const test::TempDir& dir, const std::vector<std::string>& arguments,
                    const std::string& input = "") {
  return test::run(LIBRARY_OP_EXE, arguments, dir.path(), input, {"TZ=" + zone});
}

// Every data file's bytes, to see what an operation changed.
std::string files(const test::TempDir& dir) {
  std::string all;
  for (const std::string& name : {stuFile, bookFile, issueFile, std::string("book_return_rec.dat"), holdFile})
    all += name + ":" + test::readFile(dir.file(name)) + "|";
  return all;
}

// Runs the test body again when midnight fell in it: its days were counted
// from one today.
#define SKIP_AT_MIDNIGHT(today) \
  if (test::dayIn(zone) != (today)) GTEST_SKIP() << "midnight passed during the run: today is not one day"

}  // namespace

// --- Placing ----------------------------------------------------------------

TEST(Holds, PlacingIsRefusedWhenACopyIsOnTheShelfPastTheLimitAndTwice) {
  struct Case {
    const char* name;
    std::vector<lib::hold> before;
    std::vector<std::string> arguments;
    std::string out;
    int status;
    std::vector<lib::hold> added;
  };
  const Case cases[] = {
      {"a copy on the shelf", {}, {"hold", "101", "Y2"}, "Not held: a copy of this book is on the shelf\n", 1, {}},
      {"the first of the queue",
       {},
       {"hold", "101", "X1"},
       "Hold placed for Ann Lee (101): number 1 in the queue\n",
       0,
       {placed("X1", 101)}},
      {"behind another",
       {placed("X1", 102, -2)},
       {"hold", "101", "X1"},
       "Hold placed for Ann Lee (101): number 2 in the queue\n",
       0,
       {placed("X1", 101)}},
      {"twice",
       {placed("X1", 101, -2)},
       {"hold", "101", "X1"},
       "Not held: Ann Lee (101) already has a hold on this book\n",
       1,
       {}},
      {"past the limit of 3",
       {placed("Z3", 101, -3), placed("W4", 101, -2), placed("V5", 101, -1)},
       {"hold", "101", "X1"},
       "Not held: Ann Lee (101) has 3 holds waiting, the most a student may have\n",
       1,
       {}},
      {"a cancelled hold leaves a place",
       {placed("Z3", 101, -3), placed("W4", 101, -2), placed("V5", 101, -1),
        event("V5", 101, lib::hold::cancelled, -1)},
       {"hold", "101", "X1"},
       "Hold placed for Ann Lee (101): number 1 in the queue\n",
       0,
       {placed("X1", 101)}},
      // The one copy on the shelf waits for Bob: none is there for Ann.
      {"the copy on the shelf kept for another",
       {placed("Y2", 102, -2), event("Y2", 102, lib::hold::caught, -1)},
       {"hold", "101", "Y2"},
       "Hold placed for Ann Lee (101): number 2 in the queue\n",
       0,
       {placed("Y2", 101)}},
      {"an unknown student", {}, {"hold", "999", "X1"}, "Not held: no student has enrolment number 999\n", 1, {}},
      {"an unknown book", {}, {"hold", "101", "Q9"}, "Not held: no book has this ISBN\n", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string today = test::dayIn(zone);
    shelve(dir);
    if (!c.before.empty()) writeHolds(dir, c.before);
    const std::string before = files(dir);
    test::Result placing = inZone(dir, c.arguments);
    SKIP_AT_MIDNIGHT(today);
    EXPECT_EQ(placing.out, c.out);
    EXPECT_EQ(placing.err, "");
    EXPECT_EQ(placing.status, c.status);
    if (c.added.empty()) {
      EXPECT_EQ(files(dir), before);
    } else {
      EXPECT_EQ(test::readFile(dir.file(holdFile)), test::bytesOf(c.before) + test::bytesOf(c.added));
    }
  }
}

// --- Returns and the queue --------------------------------------------------

TEST(Holds, ReturnsCatchCopiesForTheQueueInOrderEachSaidOnItsOwnLine) {
  test::TempDir dir;
  const std::string today = test::dayIn(zone), keep = test::dayIn(zone, 7);
  shelve(dir);
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{test::issue("X1", 104, day(-3), day(11)),
                                                                 test::issue("X1", 104, day(-3), day(11)),
                                                                 test::issue("X1", 104, day(-3), day(11))}));
  for (const char* student : {"101", "102", "103"}) ASSERT_EQ(inZone(dir, {"hold", student, "X1"}).status, 0);
  const std::string prompts =
      "Enter student enrollment no: Enter book ISBN: Enter date of return [dd-mm-yyyy] : Book returned successfully\n";
  for (const char* caught : {"Ann Lee (101)", "Bob Roe (102)", "Cid (103)"}) {
    test::Result returned = inZone(dir, {"bookReturn"}, "104\nX1\n" + today + "\n");
    EXPECT_EQ(returned.status, 0) << returned.err;
    const std::string said = prompts + "Hold: keep for " + caught + " until " + keep + "\n";
    EXPECT_EQ(returned.out.substr(0, said.size()), said);
    // Dee's open loans follow, as after any return.
    EXPECT_EQ(returned.out.substr(said.size(), test::issueHeader.size()), test::issueHeader);
  }
  test::Result listed = inZone(dir, {"showHolds"});
  SKIP_AT_MIDNIGHT(today);
  EXPECT_EQ(listed.out, "X1 Dune\n  1. Ann Lee (101): caught, kept until " + keep +
                            "\n  2. Bob Roe (102): caught, kept until " + keep +
                            "\n  3. Cid (103): caught, kept until " + keep + "\n");
  // A fourth copy would find no one waiting: the return says nothing more.
  EXPECT_EQ(test::readFile(dir.file(holdFile)).size(), 6 * lib::hold::size);
}

// A copy caught on a day long past: its keep date has passed, and it has
// gone on to the next hold, kept from the day after, as often as the dates
// say, whoever looks.
TEST(Holds, ACaughtCopyPastItsKeepDateGoesToTheNextHoldFromTheDayAfter) {
  struct Case {
    const char* name;
    int caughtOn;  // days from today
    std::string listed;
  };
  const Case cases[] = {
      // Ann's copy kept until -3: Bob's from -2 until +5.
      {"once", -10,
       "X1 Dune\n  1. Bob Roe (102): caught, kept until " + test::dayIn(zone, 5) + "\n  2. Cid (103): waiting since " +
           test::dayIn(zone, -18) + "\n"},
      // Ann's until -13, Bob's from -12 until -5, Cid's from -4 until +3.
      {"twice", -20, "X1 Dune\n  1. Cid (103): caught, kept until " + test::dayIn(zone, 3) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string today = test::dayIn(zone);
    shelve(dir, 1);
    writeHolds(dir, {placed("X1", 101, -30), placed("X1", 102, -19), placed("X1", 103, -18),
                     event("X1", 101, lib::hold::caught, c.caughtOn)});
    const std::string before = files(dir);
    test::Result listed = inZone(dir, {"showHolds", "X1"});
    SKIP_AT_MIDNIGHT(today);
    EXPECT_EQ(listed.out, c.listed);
    EXPECT_EQ(files(dir), before) << "a look writes nothing";
  }
}

// Through a pipe the refused issue ends naming the line; the copy goes to
// the one it waits for, and that fills the hold.
TEST(Holds, ACaughtCopyIsRefusedToAnotherStudentAndLentToItsOwn) {
  test::TempDir dir;
  const std::string today = test::dayIn(zone);
  shelve(dir, 1);
  writeHolds(dir, {placed("X1", 101, -5), placed("X1", 102, -4), event("X1", 101, lib::hold::caught, -1)});
  const std::string before = files(dir);
  for (const char* other : {"102", "103"}) {
    SCOPED_TRACE(other);
    test::Result refused = inZone(dir, {"bookRelease"}, std::string(other) + "\nX1\n\n\n");
    EXPECT_EQ(refused.out, "Enter student enrollment no: Enter book ISBN: ");
    EXPECT_EQ(refused.err, "library-op: line 2 (ISBN): \"X1\" not lent: the copies on the shelf are kept for holds\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(files(dir), before);
  }
  test::Result lent = inZone(dir, {"bookRelease"}, "101\nX1\n\n\n");
  SKIP_AT_MIDNIGHT(today);
  EXPECT_EQ(lent.status, 0) << lent.err;
  EXPECT_NE(lent.out.find("Book issued successfully"), std::string::npos) << lent.out;
  EXPECT_EQ(test::readFile(dir.file(holdFile)), test::bytesOf(std::vector{placed("X1", 101, -5), placed("X1", 102, -4),
                                                                          event("X1", 101, lib::hold::caught, -1),
                                                                          event("X1", 101, lib::hold::filled, 0)}));
  EXPECT_EQ(inZone(dir, {"showHolds"}).out,
            "X1 Dune\n  1. Bob Roe (102): waiting since " + test::dayIn(zone, -4) + "\n");
}

// At a terminal the same refusal asks for the ISBN again.
TEST(Holds, AtATerminalACaughtCopyRefusedAsksForTheBookAgain) {
  test::TempDir dir;
  shelve(dir, 1);
  writeHolds(dir, {placed("X1", 101, -5), event("X1", 101, lib::hold::caught, -1)});
  const char* own = std::getenv("TZ");
  const std::string saved = own ? own : "";
  ::setenv("TZ", zone.c_str(), 1);
  test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
  own ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  session.readUntil("Enter student enrollment no: ");
  session.type("103\r");
  session.readUntil("Enter book ISBN: ");
  session.type("X1\r");
  EXPECT_NE(session.readUntil("Enter book ISBN: ")
                .find("Not lent: the copies on the shelf are kept for holds. Please try again ..\r\n"),
            std::string::npos);
  session.type("Y2\r");
  session.readUntil("Enter date of issue");
  session.type("\r");
  session.readUntil("Enter date of return");
  session.type("\r");
  EXPECT_NE(session.readToEnd().find("Book issued successfully"), std::string::npos);
  EXPECT_EQ(session.wait(), 0);
}

// --- Cancelling and deleting ------------------------------------------------

TEST(Holds, CancellingACaughtHoldPassesItsCopyOnAndASecondCancelIsRefused) {
  test::TempDir dir;
  const std::string today = test::dayIn(zone);
  shelve(dir, 1);
  const std::vector<lib::hold> before{placed("X1", 101, -5), placed("X1", 102, -4),
                                      event("X1", 101, lib::hold::caught, 0)};
  writeHolds(dir, before);
  test::Result cancelled = inZone(dir, {"cancelHold", "101", "X1"});
  EXPECT_EQ(cancelled.out, "Hold cancelled\n");
  EXPECT_EQ(cancelled.status, 0);
  EXPECT_EQ(test::readFile(dir.file(holdFile)),
            test::bytesOf(before) + test::bytesOf(event("X1", 101, lib::hold::cancelled, 0)));
  EXPECT_EQ(inZone(dir, {"showHolds", "X1"}).out,
            "X1 Dune\n  1. Bob Roe (102): caught, kept until " + test::dayIn(zone, 7) + "\n");
  const std::string after = files(dir);
  test::Result again = inZone(dir, {"cancelHold", "101", "X1"});
  SKIP_AT_MIDNIGHT(today);
  EXPECT_EQ(again.out, "Not cancelled: this student has no hold on this book\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(files(dir), after);
}

TEST(Holds, DeletingAStudentOrABookWithHoldsSaysSoAsksAndEndsThemInTheSameChange) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string told;
    std::vector<lib::hold> ended;
  };
  const Case cases[] = {
      {"a book",
       {"deleteBook", "Z3"},
       "This book has 2 holds, which the deletion ends\nDelete it? (y/n) Book deleted\n",
       {event("Z3", 101, lib::hold::ended, 0), event("Z3", 102, lib::hold::ended, 0)}},
      {"a student",
       {"deleteStudent", "102"},
       "This student has 2 holds, which the deletion ends\nDelete it? (y/n) Student deleted\n",
       {event("Z3", 102, lib::hold::ended, 0), event("W4", 102, lib::hold::ended, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string today = test::dayIn(zone);
    shelve(dir);
    const std::vector<lib::hold> before{placed("Z3", 101, -3), placed("Z3", 102, -2), placed("W4", 102, -1)};
    writeHolds(dir, before);
    const std::string untouched = files(dir);
    test::Result kept = inZone(dir, c.arguments, "n\n");
    EXPECT_NE(kept.out.find(c.told.substr(0, c.told.find("Delete it?"))), std::string::npos) << kept.out;
    EXPECT_EQ(files(dir), untouched);
    test::Result deleted = inZone(dir, c.arguments, "y\n");
    SKIP_AT_MIDNIGHT(today);
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    ASSERT_GE(deleted.out.size(), c.told.size());
    EXPECT_EQ(deleted.out.substr(deleted.out.size() - c.told.size()), c.told);
    EXPECT_EQ(test::readFile(dir.file(holdFile)), test::bytesOf(before) + test::bytesOf(c.ended));
    test::Result checked = inZone(dir, {"check"});
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
}

// --- Renewals ---------------------------------------------------------------

TEST(Holds, ARenewalIsRefusedWhileAHoldWaitsAndNoOtherCopyIsOnTheShelf) {
  struct Case {
    const char* name;
    int duneOnShelf;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"all out", 0, "Not renewed: a hold waits for this book and no other copy is on the shelf\n", 1},
      {"a copy on the shelf for the hold", 1, "Renewed: due 01-06-2099\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    shelve(dir, c.duneOnShelf);
    writeHolds(dir, {placed("X1", 101, -1)});
    const std::string issues = test::readFile(dir.file(issueFile));
    test::Result renewed = inZone(dir, {"renew", "104", "X1", "01-06-2099"});
    EXPECT_EQ(renewed.out, c.out);
    EXPECT_EQ(renewed.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
    }
  }
}

// --- Check ------------------------------------------------------------------

TEST(Holds, CheckReportsAHoldOfAnUnknownStudentOrBookAndMoreCaughtThanTheQuantity) {
  struct Case {
    const char* name;
    std::vector<lib::hold> holds;
    std::string report;
  };
  const Case cases[] = {
      {"an unknown student",
       {placed("X1", 999, -1)},
       "hold_rec.dat: the hold of enrolment number 999 on ISBN \"X1\": no student has enrolment number 999\n"},
      {"an unknown book",
       {placed("Q9", 101, -1)},
       "hold_rec.dat: the hold of enrolment number 101 on ISBN \"Q9\": no book has ISBN \"Q9\"\n"},
      {"more caught than the quantity",
       {placed("Y2", 101, -2), placed("Y2", 102, -2), event("Y2", 101, lib::hold::caught, -1),
        event("Y2", 102, lib::hold::caught, -1)},
       "hold_rec.dat: 2 copies of ISBN \"Y2\" caught for holds, more than its quantity 1\n"},
      {"an event no operation writes",
       {event("X1", 101, static_cast<lib::hold::Event>(9), -1)},
       "hold_rec.dat: record 1: event 9, which no operation writes\n"},
      // Ended holds are history, as returned loans are.
      {"a hold ended with its student", {placed("X1", 999, -2), event("X1", 999, lib::hold::ended, -1)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    shelve(dir);
    writeHolds(dir, c.holds);
    test::Result checked = inZone(dir, {"check"});
    if (c.report.empty()) {
      EXPECT_EQ(checked.status, 0) << checked.out;
    } else {
      EXPECT_EQ(checked.out, c.report + "1 problem found\n");
      EXPECT_EQ(checked.status, 1);
    }
  }
}

// --- Backup -----------------------------------------------------------------

// A backup carries the hold file and lists it in its manifest; a restore
// puts the queue back as it was.
TEST(Holds, ABackupCarriesTheHoldFileAndARestorePutsTheQueueBack) {
  test::TempDir dir, backups;
  shelve(dir);
  writeHolds(dir, {placed("X1", 101, -2)});
  const std::string into = backups.file("b");
  test::Result made = inZone(dir, {"backup", into});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("backed up hold_rec.dat: 1 record\n"), std::string::npos) << made.out;
  EXPECT_NE(test::readFile(into + "/library.manifest").find("hold_rec.dat "), std::string::npos);
  const std::string queue = inZone(dir, {"showHolds"}).out;
  ASSERT_EQ(inZone(dir, {"hold", "102", "X1"}).status, 0);
  test::Result restored = inZone(dir, {"restore", into}, "y\n");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("hold_rec.dat: 2 records now, 1 in the backup\n"), std::string::npos) << restored.out;
  EXPECT_EQ(test::readFile(dir.file(holdFile)), test::bytesOf(placed("X1", 101, -2)));
  EXPECT_EQ(inZone(dir, {"showHolds"}).out, queue);
}

// Export writes every event as it was appended (CRLF, as RFC 4180 has it),
// lapses writing none.
TEST(Holds, ExportWritesEachEventOfTheHoldFile) {
  test::TempDir dir;
  shelve(dir);
  writeHolds(dir, {placed("X1", 101, -30), event("X1", 101, lib::hold::caught, -20)});
  test::Result exported = inZone(dir, {"export", "holds"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "isbn,enrollNo,event,day,recorded\r\nX1,101,1," + test::dayIn(zone, -30) + "," +
                              test::dayIn(zone, -30) + "\r\nX1,101,2," + test::dayIn(zone, -20) + "," +
                              test::dayIn(zone, -20) + "\r\n");
}

// --- Hostile files ----------------------------------------------------------

// The hold file replaced by a link to a victim or by a FIFO: refused, naming
// it, with nothing read or written through it and nothing waited on.
TEST(Holds, AHoldFileThatIsALinkOrAFifoIsNeitherReadNorWrittenThrough) {
  for (const char* kind : {"a link", "a FIFO"}) {
    SCOPED_TRACE(kind);
    test::TempDir dir, outside;
    shelve(dir);
    const std::string victim = outside.file("victim");
    test::writeFile(victim, test::bytesOf(placed("X1", 102, -1)));
    if (std::string(kind) == "a link") {
      ASSERT_EQ(::symlink(victim.c_str(), dir.file(holdFile).c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(dir.file(holdFile).c_str(), 0644), 0);
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"hold", "101", "X1"}, {"showHolds"}, {"cancelHold", "102", "X1"}}) {
      SCOPED_TRACE(arguments[0]);
      test::Result run = inZone(dir, arguments);
      EXPECT_FALSE(run.hung);
      EXPECT_NE(run.status, 0);
      EXPECT_NE(run.err.find(holdFile), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("Hold placed"), std::string::npos) << run.out;
    }
    EXPECT_EQ(test::readFile(victim), test::bytesOf(placed("X1", 102, -1)));
  }
}

// --- Two consoles at once ---------------------------------------------------

namespace {

// Starts library-op with each of `runs` (arguments and input) at once and
// gives each one's output and exit status once all have ended.
struct Console {
  std::vector<std::string> arguments;
  std::string input;
};
std::vector<std::pair<std::string, int>> atOnce(const test::TempDir& dir, const test::TempDir& outside,
                                                const std::vector<Console>& consoles) {
  int gate[2];
  EXPECT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < consoles.size(); ++i) {
    const std::string input = outside.file("in" + std::to_string(i));
    test::writeFile(input, consoles[i].input);
    children.push_back(
        test::startOperation(dir.path(), consoles[i].arguments, input, outside.file("out" + std::to_string(i)), gate));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<std::pair<std::string, int>> ended;
  const auto deadline = std::chrono::steady_clock::now() + 3 * test::hangGuard;
  for (std::size_t i = 0; i < consoles.size(); ++i) {
    bool hung = false;
    int status = test::waitFor(children[i], deadline, hung);
    EXPECT_FALSE(hung);
    ended.emplace_back(test::readFile(outside.file("out" + std::to_string(i))), status);
  }
  return ended;
}

}  // namespace

// The return that catches the one copy for Ann, and an issue of it to Ann or
// to Cid, at once: Cid never has it; Ann has it only with her hold filled;
// the count is one copy either way.
TEST(Holds, TwoConsolesTheLastCopyAndAHoldCaughtByTheSameReturn) {
  for (int round = 0; round < 6; ++round) {
    const char* borrower = round % 2 == 0 ? "101" : "103";
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", issue to " + borrower);
    test::TempDir dir, outside;
    shelve(dir);
    writeHolds(dir, {placed("X1", 101, -1)});
    auto ended = atOnce(dir, outside,
                        {{{"bookReturn"}, "104\nX1\n" + test::dayIn(zone) + "\n"},
                         {{"bookRelease"}, std::string(borrower) + "\nX1\n\n\n"}});
    EXPECT_EQ(ended[0].second, 0) << ended[0].first;
    const bool lent = ended[1].first.find("Book issued successfully") != std::string::npos;
    EXPECT_TRUE(!lent || std::string(borrower) == "101") << ended[1].first;
    const std::string books = test::readFile(dir.file(bookFile));
    const std::int32_t quantity = lib::decode<lib::book>(books.data()).quantity;
    EXPECT_EQ(quantity, lent ? 0 : 1);
    test::Result holds = test::operation(dir, {"showHolds"});
    if (lent) {
      EXPECT_EQ(holds.out, "No holds\n");
    } else {
      EXPECT_NE(holds.out.find("1. Ann Lee (101): caught"), std::string::npos) << holds.out;
    }
    EXPECT_EQ(test::operation(dir, {"check"}).status, 0);
  }
}

// Two holds for Ann at once, with one place left of her three: one is
// placed, the other refused, whichever comes first.
TEST(Holds, TwoConsolesTwoHoldsForTheLastPlaceOfAStudentsLimit) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir, outside;
    shelve(dir);
    writeHolds(dir, {placed("Z3", 101, -2), placed("W4", 101, -1)});
    auto ended = atOnce(dir, outside, {{{"hold", "101", "X1"}, ""}, {{"hold", "101", "V5"}, ""}});
    int placedCount = 0;
    for (const auto& [out, status] : ended) {
      if (status == 0) {
        ++placedCount;
        EXPECT_NE(out.find("Hold placed for Ann Lee (101)"), std::string::npos) << out;
      } else {
        EXPECT_EQ(out, "Not held: Ann Lee (101) has 3 holds waiting, the most a student may have\n");
      }
    }
    EXPECT_EQ(placedCount, 1);
    EXPECT_EQ(test::readFile(dir.file(holdFile)).size(), 3 * lib::hold::size);
  }
}

// A renewal and a hold of the same book at once, no copy on the shelf:
// whichever takes the writers' lock first, nothing is lost. The hold is
// placed either way; the renewal is made when it came first (its record
// kept, the due date moved), and refused, changing nothing, when the hold
// did.
TEST(Holds, TwoConsolesARenewalRacingAHold) {
  int renewedFirst = 0, heldFirst = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir, outside;
    shelve(dir);
    const std::string issues = test::readFile(dir.file(issueFile));
    // Started in one order, then the other: each takes the lock first some
    // of the time.
    const Console renew{{"renew", "104", "X1"}, ""}, hold{{"hold", "101", "X1"}, ""};
    const bool renewStarts = round % 2 == 0;
    auto ended = atOnce(dir, outside, renewStarts ? std::vector{renew, hold} : std::vector{hold, renew});
    const auto& [renewed, renewedStatus] = ended[renewStarts ? 0 : 1];
    const auto& [held, heldStatus] = ended[renewStarts ? 1 : 0];
    EXPECT_EQ(heldStatus, 0) << held;
    EXPECT_EQ(held, "Hold placed for Ann Lee (101): number 1 in the queue\n");
    EXPECT_EQ(test::readFile(dir.file(holdFile)).size(), lib::hold::size);
    const std::string renewals = test::readFile(dir.file(lib::renewal::fileName));
    if (renewedStatus == 0) {
      ++renewedFirst;
      EXPECT_EQ(renewed.rfind("Renewed: due ", 0), 0u) << renewed;
      EXPECT_EQ(renewals.size(), lib::renewal::size);
      EXPECT_NE(test::readFile(dir.file(issueFile)), issues);
    } else {
      ++heldFirst;
      // Refused at its question, or under the writers' lock when the hold
      // came in between.
      EXPECT_TRUE(renewed == "Not renewed: a hold waits for this book and no other copy is on the shelf\n" ||
                  renewed ==
                      "library-op: not renewed, after a change at another console meanwhile: a hold waits for this "
                      "book and no other copy is on the shelf\n")
          << renewed;
      EXPECT_EQ(renewals, "");
      EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
    }
  }
  std::printf("[ race     ] the renewal first %d times, the hold first %d times\n", renewedFirst, heldFirst);
}

// Two issues of the last copy on the shelf not kept for a hold, beside one
// caught for Ann: both are past their questions before either saves. One is
// lent; the other, asked again under the writers' lock, is refused, and
// Ann's copy stays on the shelf for her.
TEST(Holds, TwoConsolesTwoIssuesOfTheLastFreeCopyBesideACaughtOne) {
  test::TempDir dir, outside;
  shelve(dir, 2);
  writeHolds(dir, {placed("X1", 101, -5), event("X1", 101, lib::hold::caught, -1)});
  const char* students[] = {"103", "104"};
  int answers[2];
  pid_t consoles[2];
  for (int i = 0; i < 2; ++i) {
    const std::string input = outside.file("in" + std::to_string(i));
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    consoles[i] = test::startOperation(dir.path(), {"bookRelease"}, input, outside.file("out" + std::to_string(i)));
    ASSERT_GE(consoles[i], 0);
    answers[i] = ::open(input.c_str(), O_WRONLY);
    ASSERT_GE(answers[i], 0);
    const std::string first = std::string(students[i]) + "\nX1\n";
    ASSERT_EQ(::write(answers[i], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  }
  // Both have found a free copy and ask for the dates.
  for (int i = 0; i < 2; ++i)
    for (int tries = 0; tries < 2000; ++tries) {
      if (test::readFile(outside.file("out" + std::to_string(i))).find("Enter date of issue") != std::string::npos)
        break;
      ::usleep(10000);
    }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::write(answers[i], "\n\n", 2), 2);
    ::close(answers[i]);
  }
  int lent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 3 * test::hangGuard;
  for (int i = 0; i < 2; ++i) {
    bool hung = false;
    const int status = test::waitFor(consoles[i], deadline, hung);
    EXPECT_FALSE(hung);
    const std::string out = test::readFile(outside.file("out" + std::to_string(i)));
    if (out.find("Book issued successfully") != std::string::npos) {
      ++lent;
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_NE(out.find("kept for holds"), std::string::npos) << out;
      EXPECT_EQ(status, 1);
    }
  }
  EXPECT_EQ(lent, 1);
  const std::string books = test::readFile(dir.file(bookFile));
  EXPECT_EQ(lib::decode<lib::book>(books.data()).quantity, 1);
  EXPECT_EQ(test::readFile(dir.file(issueFile)).size(), 2 * lib::bookStuMap::size);
  EXPECT_NE(test::operation(dir, {"showHolds"}).out.find("1. Ann Lee (101): caught"), std::string::npos);
}

// A hold is found, placed, listed and cancelled by the book a code names,
// however it is written, and kept under the book's ISBN as stored, as its
// loans and returns are, so that a return catches it.
namespace {
TEST(Holds, AnyWritingOfAnIsbnFindsTheBooksHoldsKeptUnderItsOwn) {
  test::TempDir dir;
  shelve(dir);
  test::writeFile(dir.file(bookFile), test::readFile(dir.file(bookFile)) +
                                          test::bytesOf(test::book("Kim", "Kipling", "978-2-07-476247-3", 0, 1.0f)));
  test::Result placed = inZone(dir, {"hold", "101", "9782074762473"});
  EXPECT_EQ(placed.out, "Hold placed for Ann Lee (101): number 1 in the queue\n") << placed.err;
  const std::string file = test::readFile(dir.file(holdFile));
  ASSERT_EQ(file.size(), lib::hold::size);
  EXPECT_EQ(lib::decode<lib::hold>(file.data()).isbn.view(), "978-2-07-476247-3");
  EXPECT_EQ(inZone(dir, {"hold", "101", "978 2 07 476247 3"}).out,
            "Not held: Ann Lee (101) already has a hold on this book\n");
  EXPECT_NE(inZone(dir, {"showHolds", "9782074762473"}).out.find("Ann Lee (101): waiting since"), std::string::npos);
  EXPECT_EQ(inZone(dir, {"cancelHold", "101", "9782074762473"}).out, "Hold cancelled\n");
}
}  // namespace
