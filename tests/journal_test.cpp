// Whole operations: what a signal, a second console, a failing undo or a
// replaced file leaves behind, and what `check` finds in a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "journal/format.h"
#include "pty.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

using test::strace;
const std::string journal = "library.journal";
const std::string lock = "library.lock";

const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7));
const std::string shelf = test::bytesOf(
    std::vector{test::book("Dune", "Herbert", "X1", 4, 9.5f), test::book("Emma", "Austen", "Y2", 2, 5.0f)});
const std::string loan = test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020}));
const std::string issueInput = "7\nX1\n1-1-2020\n2-2-2020\n";
const std::string returnInput = "7\nX1\n3-3-2020\n";

std::int32_t quantityOf(const test::TempDir& dir, std::size_t record) {
  std::string books = test::readFile(dir.file("book_rec.dat"));
  return lib::decode<lib::book>(books.data() + record * lib::book::size).quantity;
}

std::size_t recordsIn(const test::TempDir& dir, const std::string& file, std::size_t size) {
  return test::readFile(dir.file(file)).size() / size;
}

// Copies of X1 on the shelf plus those out on loan: no operation changes it.
std::int32_t stockPlusLoans(const test::TempDir& dir) {
  return quantityOf(dir, 0) + static_cast<std::int32_t>(recordsIn(dir, "book_stu_map_rec.dat", 48)) -
         static_cast<std::int32_t>(recordsIn(dir, "book_return_rec.dat", 48));
}

void redirect(int target, const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(125);
  ::close(fd);
}

bool eventually(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Waits until `path` holds `text`: the program has asked its last question
// and has all its answers.
bool waitForText(const std::string& path, const std::string& text) {
  return eventually([&] { return test::readFile(path).find(text) != std::string::npos; });
}

mode_t modeOf(const std::string& path) {
  struct stat file {};
  ::stat(path.c_str(), &file);
  return file.st_mode & 07777;
}

int waitFor(pid_t child) {
  bool hung = false;
  int status = test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung);
  EXPECT_FALSE(hung);
  return status;
}

void shelveWithLoan(const test::TempDir& dir) {
  test::writeFile(dir.file("stu_rec.dat"), ann);
  test::writeFile(dir.file("book_rec.dat"), shelf);
  test::writeFile(dir.file("book_stu_map_rec.dat"), loan);
}

// An issue killed at the loan's flush (the intent's is the first): its
// intent pending, the loan written, the stock not yet lowered.
void leaveAnIssueUnfinished(const test::TempDir& dir) {
  test::Result killed = test::run(
      strace, {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=2", LIBRARY_OP_EXE, "bookRelease"},
      dir.path(), issueInput, {test::leaksUnchecked()});
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_EQ(recordsIn(dir, "book_stu_map_rec.dat", 48), 2u);
  ASSERT_EQ(quantityOf(dir, 0), 4);
}

// A CSV of `rows` books, "B,A,<row>,1,2.00", after the header.
std::string csvOf(int rows) {
  std::string csv = "name,author,isbn,quantity,costPerUnit\r\n";
  for (int i = 0; i < rows; ++i) csv += "B,A," + std::to_string(i) + ",1,2.00\r\n";
  return csv;
}

// ---------------------------------------------------------------------------
// A console kept waiting for the lock and then interrupted has written
// nothing; one interrupted during its flush finishes the operation whole.

TEST(WholeOperations, InterruptedWhileWaitingForTheLockWritesNothing) {
  struct Case {
    const char* operation;
    int signal;
  } cases[] = {{"bookRelease", SIGINT}, {"bookRelease", SIGTERM}, {"bookRelease", SIGHUP},
               {"bookReturn", SIGINT},  {"bookReturn", SIGTERM},  {"bookReturn", SIGHUP}};
  for (const Case& c : cases) {
    test::TempDir dir, io;
    shelveWithLoan(dir);
    const std::string input = std::string(c.operation) == "bookRelease" ? issueInput : returnInput;
    test::writeFile(io.file("in"), input);
    test::LockHolder other(dir.file(lock));
    ASSERT_TRUE(other.held());
    pid_t waiting = test::startOperation(dir.path(), c.operation, io.file("in"), io.file("out"));
    ASSERT_TRUE(waitForText(io.file("out"), "Enter date of return [dd-mm-yyyy] : ")) << c.operation;
    std::this_thread::sleep_for(200ms);  // past its last answer, and waiting for the lock
    ::kill(waiting, c.signal);
    EXPECT_EQ(waitFor(waiting), 128 + c.signal) << c.operation << " " << c.signal;
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), shelf) << c.operation << " " << c.signal;
    EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), loan) << c.operation << " " << c.signal;
    EXPECT_FALSE(test::exists(dir.file("book_return_rec.dat")) &&
                 !test::readFile(dir.file("book_return_rec.dat")).empty())
        << c.operation << " " << c.signal;
  }
}

TEST(WholeOperations, SignalDuringASlowFlushLeavesTheOperationWhole) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* operation;
    int signal;
  } cases[] = {{"bookRelease", SIGINT}, {"bookRelease", SIGTERM}, {"bookReturn", SIGHUP}};
  for (const Case& c : cases) {
    test::TempDir dir, io;
    shelveWithLoan(dir);
    const std::int32_t stock = stockPlusLoans(dir);
    test::writeFile(io.file("in"), std::string(c.operation) == "bookRelease" ? issueInput : returnInput);
    // The second flush is the loan's, after the intent's.
    pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fdatasync:delay_enter=1000000:when=2"}, {c.operation},
                                     io.file("in"), io.file("out"));
    ASSERT_TRUE(waitForText(io.file("out"), "Enter date of return [dd-mm-yyyy] : "));
    std::this_thread::sleep_for(400ms);
    // To the program itself, not to strace.
    pid_t program = test::tracedProgram(tracer);
    ASSERT_GT(program, 0);
    ::kill(program, c.signal);
    waitFor(tracer);
    EXPECT_EQ(stockPlusLoans(dir), stock) << c.operation << " " << c.signal;
    // Held until the operation was whole, the signal ends the program only
    // after its success message: an operation stored is never left unsaid.
    bool stored = quantityOf(dir, 0) != 4;
    bool said = test::readFile(io.file("out")).find("successfully") != std::string::npos;
    EXPECT_TRUE(stored) << c.operation << " " << c.signal;
    EXPECT_EQ(said, stored) << c.operation << " " << c.signal;
    EXPECT_EQ(test::run(LIBRARY_OP_EXE, {"check"}, dir.path()).status, 0) << c.operation;
  }
}

// ---------------------------------------------------------------------------
// Two consoles returning one loan at the same moment: exactly one does.

TEST(WholeOperations, TwoConsolesReturningOneLoanReturnItOnce) {
  for (int round = 0; round < 10; ++round) {
    test::TempDir dir, io;
    shelveWithLoan(dir);
    test::writeFile(io.file("in"), returnInput);
    pid_t consoles[2];
    {
      // Both have answered every question, the loan open to each, before
      // either may write.
      test::LockHolder other(dir.file(lock));
      ASSERT_TRUE(other.held());
      for (int console = 0; console < 2; ++console) {
        std::string out = io.file("out" + std::to_string(console));
        consoles[console] = test::startOperation(dir.path(), "bookReturn", io.file("in"), out);
        ASSERT_TRUE(waitForText(out, "Enter date of return [dd-mm-yyyy] : "));
      }
      std::this_thread::sleep_for(100ms);
    }
    int succeeded = 0;
    for (int console = 0; console < 2; ++console) {
      int status = waitFor(consoles[console]);
      std::string shown = test::readFile(io.file("out" + std::to_string(console)));
      bool returned = shown.find("Book returned successfully") != std::string::npos;
      succeeded += returned;
      EXPECT_EQ(status, returned ? 0 : 1) << shown;
      if (!returned) {
        EXPECT_NE(shown.find("library-op: the book is no longer on loan to this student: it was returned at another "
                             "console\n"),
                  std::string::npos)
            << shown;
      }
    }
    EXPECT_EQ(succeeded, 1) << "round " << round;
    EXPECT_EQ(recordsIn(dir, "book_return_rec.dat", 48), 1u) << "round " << round;
    EXPECT_EQ(quantityOf(dir, 0), 5) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Other consoles see all of an import or none of it.

TEST(WholeOperations, ListingsDuringAnImportShowAllOrNone) {
  test::MemoryDir dir;
  if (!dir.made()) GTEST_SKIP() << "needs a directory in /dev/shm";
  constexpr int rows = 1'000'000;
  test::writeFile(dir.file("book_rec.dat"), shelf);
  {
    std::string csv = "name,author,isbn,quantity,costPerUnit\r\n";
    for (int i = 0; i < rows; ++i) csv += "B,A," + std::to_string(i) + ",1,2.00\r\n";
    test::writeFile(dir.file("in.csv"), csv);
  }
  pid_t importer = ::fork();
  if (importer == 0) {
    test::defaultSignals();
    redirect(1, "/dev/null", O_WRONLY);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "import", "books", "in.csv", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int listings = 0, sawNone = 0, sawAll = 0;
  for (;;) {
    int status;
    bool done = ::waitpid(importer, &status, WNOHANG) == importer;
    test::Result exported = test::run(LIBRARY_OP_EXE, {"export", "books"}, dir.path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::size_t lines = static_cast<std::size_t>(std::count(exported.out.begin(), exported.out.end(), '\n'));
    ++listings;
    if (lines == 3) {
      ++sawNone;
    } else {
      ASSERT_EQ(lines, 3u + rows) << "listing " << listings << " saw part of the import";
      ++sawAll;
    }
    if (done) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
  EXPECT_GT(sawAll, 0);
  std::printf("%d listings during and after the import: %d before it, %d after it\n", listings, sawNone, sawAll);
}

// ---------------------------------------------------------------------------
// A failure whose undo fails too says so, and the next start settles it.

TEST(WholeOperations, FailedUndoIsToldAndSettledAtTheNextStart) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  const std::string bob = test::bytesOf(test::student("Bob", "bob", "pw", 21, 2, 8));
  // The record's flush fails (the private journal's is the first, the
  // intent's the second), then the cut back.
  test::Result result = test::run(strace,
                                  {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:error=EIO:when=3", "-e",
                                   "inject=ftruncate:error=EIO:when=1", LIBRARY_OP_EXE, "registerstu"},
                                  dir.path(), "Bob\nbob\npw\n21 2 8\n", {test::leaksUnchecked()});
  EXPECT_EQ(result.err,
            "library-op: could not save the record to stu_rec.dat: Input/output error (the change may be stored: the "
            "next start will finish or undo it)\n");
  EXPECT_EQ(result.out.find("registered successfully"), std::string::npos);
  EXPECT_EQ(result.status, 1);

  {
    // While a writer holds the lock, a pending intent is its work in
    // progress: not a problem, and its record not yet one to count.
    test::LockHolder writer(dir.file(lock));
    ASSERT_TRUE(writer.held());
    test::Result working = test::run(LIBRARY_OP_EXE, {"check"}, dir.path());
    EXPECT_EQ(working.out, "1 record checked, no problems found\n");
  }
  test::Result found = test::run(LIBRARY_OP_EXE, {"check"}, dir.path());
  EXPECT_EQ(found.out,
            "library.journal: an unfinished change in stu_rec.dat; 'library-op recover' completes it\n"
            "1 problem found\n");
  EXPECT_EQ(found.status, 1);

  // The bytes are all there and match: the next start finishes the change.
  EXPECT_EQ(test::library(dir).status, 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), ann + bob);
  EXPECT_EQ(test::run(LIBRARY_OP_EXE, {"check"}, dir.path()).out, "2 records checked, no problems found\n");
}

// A change left unfinished where the next start may not write: it reads
// what is committed. It may not open the writers' lock, so it cannot tell
// a writer at work from one that stopped: the start says nothing, and
// `check` says what it cannot tell.
TEST(WholeOperations, UnfinishedChangeThatCannotBeCompletedIsLeftAndTheCommittedRead) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (::geteuid() == 0 && !test::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "running as root without setpriv to drop the rights";
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  // As above: the record's flush fails, then the cut back.
  test::run(strace,
            {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:error=EIO:when=3", "-e",
             "inject=ftruncate:error=EIO:when=1", LIBRARY_OP_EXE, "registerstu"},
            dir.path(), "Bob\nbob\npw\n21 2 8\n", {test::leaksUnchecked()});
  ASSERT_EQ(test::readFile(dir.file("stu_rec.dat")).size(), 2 * ann.size());
  // Everyone may read the folder; only its owner (root, who runs as
  // someone else below) may write, or no one when the tests run as a user.
  const bool root = ::geteuid() == 0;
  for (const std::string& file : {journal, std::string("stu_rec.dat")})
    ASSERT_EQ(::chmod(dir.file(file).c_str(), root ? 0644 : 0444), 0);
  ASSERT_EQ(::chmod(dir.file(lock).c_str(), root ? 0600 : 0400), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), root ? 0755 : 0555), 0);
  auto asSomeoneElse = [&](const char* operation) {
    std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE, operation};
    return root ? test::run("/usr/bin/setpriv", command, dir.path())
                : test::run(LIBRARY_OP_EXE, {operation}, dir.path());
  };
  test::Result result = asSomeoneElse("showallstu");
  test::Result checked = asSomeoneElse("check");
  ::chmod(dir.path().c_str(), 0755);  // for the clean-up
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Ann's record, not Bob's, whose change is not committed.
  EXPECT_NE(result.out.find("Ann"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Bob"), std::string::npos) << result.out;
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")).size(), 2 * ann.size());
  EXPECT_EQ(checked.out,
            "library.journal: a change in stu_rec.dat that a writer is making now or left unfinished: library.lock, "
            "which would tell, cannot be opened (Permission denied)\n"
            "1 problem found\n");
  EXPECT_EQ(checked.status, 1);
}

// ---------------------------------------------------------------------------
// A data file replaced under an open form gets the next record.

TEST(WholeOperations, FileReplacedUnderAnOpenFormGetsTheNextRecord) {
  test::TempDir dir;
  test::PtySession form(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  form.readUntil("Enter student name : ");
  form.type("Ann\nann\npw\n20 3 7\n");
  form.readUntil("Do you want to register more ? [y/N] ");
  // An administrator puts back a copy of the file.
  const std::string copy = test::bytesOf(test::student("Old", "old", "pw", 30, 1, 1));
  test::writeFile(dir.file("copy"), copy);
  std::filesystem::rename(dir.file("copy"), dir.file("stu_rec.dat"));
  form.type("y\nBob\nbob\npw\n21 2 8\n");
  form.readUntil("Do you want to register more ? [y/N] ");
  form.type("n\n");
  form.readToEnd();
  EXPECT_EQ(form.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), copy + test::bytesOf(test::student("Bob", "bob", "pw", 21, 2, 8)));
}

// ---------------------------------------------------------------------------
// `check` on a clean folder and on one problem of each kind.

TEST(Check, ReportsEachKindOfProblemWithItsFileAndRecord) {
  const std::string bob = test::bytesOf(test::student("Bob", "bob", "pw", 21, 2, 8));
  const std::string eve = test::bytesOf(test::employee("Eve", "eve", "pw", {1, 2, 1990}, 3));
  // The version before's pending intents are in a layout this one does not
  // read: never taken for a finished one.
  const std::string earlierPending = [] {
    lib::Intent intent;
    lib::Intent::Change& change = intent.changes.emplace_back();
    change.file = "book_rec.dat";
    change.length = lib::book::size;
    change.before = std::string(lib::book::size, 'a');
    change.after = std::string(lib::book::size, 'b');
    std::string bytes = lib::encodeJournal(intent, 5).value();
    bytes[7] = '2';
    return bytes;
  }();
  struct Case {
    std::string what, file, bytes, out;
  } cases[] = {
      {"clean", "", "", "8 records checked, no problems found\n"},
      {"all zeros", "stu_rec.dat", ann + std::string(72, '\0') + bob,
       "stu_rec.dat: record 2: all zero bytes, which no form writes\n1 problem found\n"},
      {"torn tail", "emp_rec.dat", eve + "torn",
       "emp_rec.dat: a torn piece of 4 bytes after record 1\n1 problem found\n"},
      {"unknown student and book", "book_stu_map_rec.dat",
       loan + test::bytesOf(test::issue("Z9", 99, {1, 1, 2020}, {2, 2, 2020})),
       "book_stu_map_rec.dat: record 2: no student has enrolment number 99\n"
       "book_stu_map_rec.dat: record 2: no book has ISBN \"Z9\"\n2 problems found\n"},
      {"return of no loan", "book_return_rec.dat", loan + loan + loan,
       "book_return_rec.dat: record 3: closes no loan: no open issue of ISBN \"X1\" to enrolment number 7\n"
       "1 problem found\n"},
      {"negative quantity", "book_rec.dat", shelf + test::bytesOf(test::book("Odd", "O", "Q", -2, 1.0f)),
       "book_rec.dat: record 3: negative quantity -2\n1 problem found\n"},
      {"duplicate student keys", "stu_rec.dat", ann + bob + test::bytesOf(test::student("Cy", "bob", "pw", 1, 1, 7)),
       "stu_rec.dat: record 3: enrolment number 7 is also record 1's; lookups find only the first\n"
       "stu_rec.dat: record 3: user name \"bob\" is also record 2's; lookups find only the first\n"
       "2 problems found\n"},
      {"duplicate employee keys", "emp_rec.dat", eve + eve,
       "emp_rec.dat: record 2: employee id 3 is also record 1's; lookups find only the first\n"
       "emp_rec.dat: record 2: user name \"eve\" is also record 1's; lookups find only the first\n"
       "2 problems found\n"},
      {"an earlier format's pending intent", "library.journal", earlierPending,
       "library.journal: not a journal of this library (an unknown format); 'library-op recover --discard' clears "
       "it\n1 problem found\n"},
      {"duplicate ISBN", "book_rec.dat", shelf + test::bytesOf(test::book("Dune 2", "H", "X1", 1, 1.0f)),
       "book_rec.dat: record 3: ISBN \"X1\" is also record 1's; lookups find only the first\n1 problem found\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir.file("stu_rec.dat"), ann + bob);
    test::writeFile(dir.file("emp_rec.dat"), eve);
    test::writeFile(dir.file("book_rec.dat"), shelf);
    test::writeFile(dir.file("book_stu_map_rec.dat"), loan + loan);
    test::writeFile(dir.file("book_return_rec.dat"), loan);
    if (!c.file.empty()) test::writeFile(dir.file(c.file), c.bytes);
    const std::vector<std::filesystem::path> before{std::filesystem::directory_iterator(dir.path()), {}};
    test::Result result = test::run(LIBRARY_OP_EXE, {"check"}, dir.path());
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(result.status, c.file.empty() ? 0 : 1) << c.what;
    const std::vector<std::filesystem::path> after{std::filesystem::directory_iterator(dir.path()), {}};
    EXPECT_EQ(after.size(), before.size()) << c.what << ": check made a file";
    if (!c.file.empty()) {
      EXPECT_EQ(test::readFile(dir.file(c.file)), c.bytes) << c.what;
    }
  }
}

// Enrolment numbers from 1 up to the count of students are kept apart from
// any other (0, negative, beyond the count): a number of either kind is
// found, held twice or held by no student alike.
TEST(Check, FindsEnrolmentNumbersOfEveryRangeAlike) {
  std::string students, loans;
  const std::int32_t held[] = {1, 2, 1, -5, -5, 2000000000, 3};
  for (std::size_t at = 0; at < std::size(held); ++at)
    students += test::bytesOf(test::student("S", std::string(1, static_cast<char>('a' + at)), "pw", 20, 1, held[at]));
  for (std::int32_t enrollNo : {1, 3, 4, 0, -5, 2000000000, 6, -6})
    loans += test::bytesOf(test::issue("X1", enrollNo, {1, 1, 2020}, {2, 2, 2020}));
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), students);
  test::writeFile(dir.file("book_rec.dat"), shelf);
  test::writeFile(dir.file("book_stu_map_rec.dat"), loans);
  test::writeFile(dir.file("book_return_rec.dat"), "");
  test::Result result = test::run(LIBRARY_OP_EXE, {"check"}, dir.path());
  EXPECT_EQ(result.out,
            "stu_rec.dat: record 3: enrolment number 1 is also record 1's; lookups find only the first\n"
            "stu_rec.dat: record 5: enrolment number -5 is also record 4's; lookups find only the first\n"
            "book_stu_map_rec.dat: record 3: no student has enrolment number 4\n"
            "book_stu_map_rec.dat: record 4: no student has enrolment number 0\n"
            "book_stu_map_rec.dat: record 7: no student has enrolment number 6\n"
            "book_stu_map_rec.dat: record 8: no student has enrolment number -6\n"
            "6 problems found\n");
  EXPECT_EQ(result.status, 1);
}

// The files are read in blocks, and those of more than a few dozen blocks,
// as here, share the work with a second thread: the loans' ISBNs are
// numbered, the user names' and ISBNs' first records found, one block
// ahead of the checks. Problems on both sides of the blocks' ends (a key
// held twice, a book written otherwise, a return closing a loan of an ISBN
// no book has, and not one of another such ISBN) are said alike, in record order, with the second thread,
// without one to be had, and on one core.
TEST(Check, LoansOfManyBlocksAreReportedAlikeOnOneThreadOrTwo) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  std::string students, loans, returns;
  auto named = [](char first, int number) {
    std::string name(1, first);
    return name.append(std::to_string(number));
  };
  for (std::int32_t enrollNo = 1; enrollNo <= 70000; ++enrollNo)
    students +=
        test::bytesOf(test::student("S", named('u', enrollNo == 4097 ? 4096 : enrollNo), "pw", 20, 1, enrollNo));
  std::string books = test::bytesOf(test::book("T", "A", "X1", 5, 1.0f)) +
                      test::bytesOf(test::book("T", "A", "X2", 5, 1.0f));
  for (int at = 3; at <= 70000; ++at) {
    const std::string isbn = at == 4000   ? "9780306406157"
                             : at == 4200 ? "978-0-306-40615-7"
                                          : named('B', at == 4098 ? 4095 : at);
    books += test::bytesOf(test::book("T", "A", isbn, 5, 1.0f));
  }
  auto loan = [](const char* isbn, std::int32_t enrollNo) {
    return test::bytesOf(test::issue(isbn, enrollNo, {1, 1, 2020}, {2, 2, 2020}));
  };
  const std::map<int, std::string> oddLoans{{1, loan("X1", 99999)},
                                            {4096, loan("Z9", 2)},
                                            {4097, loan("X1", 0)},
                                            {6000, std::string(lib::bookStuMap::size, '\0')},
                                            {8192, loan("Q7", 3)},
                                            {8193, loan("Z9", 99999)},
                                            {8194, loan("9780000000002", 0)},
                                            {100000, loan("X1", -1)}};
  const std::map<int, std::string> oddReturns{{3000, std::string(lib::bookStuMap::size, '\0')},
                                              {4096, loan("X2", 2)},
                                              {4097, loan("Z9", 2)},
                                              {4101, loan("Q7", 3)},
                                              {4102, loan("Z9", 9)},
                                              {4103, loan("9780000000002", 7)},
                                              {70000, loan("Q7", 4)}};
  for (int at = 1; at <= 100000; ++at) loans += oddLoans.contains(at) ? oddLoans.at(at) : loan("X1", 1 + at % 10);
  for (int at = 1; at <= 70000; ++at) returns += oddReturns.contains(at) ? oddReturns.at(at) : loan("X1", 1 + at % 10);
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), students);
  test::writeFile(dir.file("book_rec.dat"), books);
  test::writeFile(dir.file("book_stu_map_rec.dat"), loans);
  test::writeFile(dir.file("book_return_rec.dat"), returns);
  const std::string expected =
      "stu_rec.dat: record 4097: user name \"u4096\" is also record 4096's; lookups find only the first\n"
      "book_rec.dat: record 4098: ISBN \"B4095\" is also record 4095's; lookups find only the first\n"
      "book_rec.dat: record 4200: ISBN \"978-0-306-40615-7\" names the same book as record 4000's "
      "\"9780306406157\", written otherwise; a lookup finds this one only as it is written here\n"
      "book_stu_map_rec.dat: record 1: no student has enrolment number 99999\n"
      "book_stu_map_rec.dat: record 4097: no student has enrolment number 0\n"
      "book_stu_map_rec.dat: record 6000: all zero bytes, which no form writes\n"
      "book_stu_map_rec.dat: record 8193: no student has enrolment number 99999\n"
      "book_stu_map_rec.dat: record 8193: no book has ISBN \"Z9\"\n"
      "book_stu_map_rec.dat: record 8194: no student has enrolment number 0\n"
      "book_stu_map_rec.dat: record 8194: no book has ISBN \"9780000000002\"\n"
      "book_stu_map_rec.dat: record 100000: no student has enrolment number -1\n"
      "book_return_rec.dat: record 3000: all zero bytes, which no form writes\n"
      "book_return_rec.dat: record 4096: closes no loan: no open issue of ISBN \"X2\" to enrolment number 2\n"
      "book_return_rec.dat: record 4102: closes no loan: no open issue of ISBN \"Z9\" to enrolment number 9\n"
      "book_return_rec.dat: record 4103: closes no loan: no open issue of ISBN \"9780000000002\" to enrolment number "
      "7\n"
      "book_return_rec.dat: record 70000: closes no loan: no open issue of ISBN \"Q7\" to enrolment number 4\n"
      "16 problems found\n";
  struct Case {
    const char* name;
    std::vector<std::string> command;
  };
  std::vector<Case> cases{{"two threads", {}},
                          {"no thread", {test::strace, "-f", "-o", "/dev/null", "-e", "inject=clone3:error=EAGAIN"}}};
  if (::access("/usr/bin/taskset", X_OK) == 0) {
    cases.push_back({"one core", {"/usr/bin/taskset", "-c", "0"}});
  } else {
    ADD_FAILURE() << "taskset is not installed (Debian: util-linux): the one-core case is not run";
  }
  for (Case& c : cases) {
    c.command.insert(c.command.end(), {LIBRARY_OP_EXE, "check"});
    test::Result result = test::run(c.command[0], {c.command.begin() + 1, c.command.end()}, dir.path(), "",
                                    {test::leaksUnchecked()});
    EXPECT_EQ(result.out, expected) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
  }
}

// While an issue's lowered count waits for its flush, other consoles list
// the count before it; once the operation ends they list what it left: the
// count before after a failed flush, the new count after a good one.
TEST(WholeOperations, ListingsDuringAStockChangeShowTheCountBefore) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the flush fails" : "the flush is slow");
    test::TempDir dir, io;
    shelveWithLoan(dir);
    test::writeFile(io.file("in"), issueInput);
    // The third flush is the book file's, after the intent's and the loan's.
    const std::string fault = std::string("inject=fdatasync:delay_enter=4000000") + (fails ? ":error=EIO" : "") +
                              ":when=3";
    pid_t tracer = test::startTraced(dir.path(), {"-e", fault}, {"bookRelease"}, io.file("in"), io.file("out"));
    // The lowered count is in the file, not yet on storage nor committed.
    ASSERT_TRUE(eventually([&] { return quantityOf(dir, 0) == 3; }));
    test::Result during = test::run(LIBRARY_OP_EXE, {"export", "books"}, dir.path());
    EXPECT_NE(during.out.find("Dune,Herbert,X1,4,"), std::string::npos) << during.out;
    waitFor(tracer);
    if (fails) {
      EXPECT_NE(test::readFile(io.file("out")).find("book_rec.dat: Input/output error"), std::string::npos);
    }
    test::Result after = test::run(LIBRARY_OP_EXE, {"export", "books"}, dir.path());
    EXPECT_NE(after.out.find(fails ? "Dune,Herbert,X1,4," : "Dune,Herbert,X1,3,"), std::string::npos) << after.out;
    EXPECT_EQ(quantityOf(dir, 0), fails ? 4 : 3);
  }
}

// An edit of a record with a password never puts its bytes in the journal,
// which every reader reads, whatever the mode of the student file: they go
// into a private journal made afresh for the edit, its owner's alone, and
// wiped when it ends. A descriptor on the journal opened before the edit
// sees neither password at any time.
TEST(WholeOperations, PasswordsInTheJournalArePrivateAndGoneAfterTheEdit) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    test::TempDir dir, io;
    test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "oldsecret", 20, 3, 7)));
    ::chmod(dir.file("stu_rec.dat").c_str(), mode);
    ASSERT_EQ(test::operation(dir, {"showallstu"}).status, 0);
    test::writeFile(dir.file(journal), std::string(4096, '\0'));
    ::chmod(dir.file(journal).c_str(), 0644);
    int early = ::open(dir.file(journal).c_str(), O_RDONLY);
    ASSERT_GE(early, 0);
    auto seenThroughEarly = [&] {
      std::string bytes(4096, '\0');
      ssize_t got = ::pread(early, bytes.data(), bytes.size(), 0);
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      return bytes;
    };
    test::writeFile(io.file("in"), "\n\nnewsecret\n\n\n");
    // The third flush is the record's, after the private journal's and the
    // intent's.
    pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fdatasync:delay_enter=2000000:when=3"},
                                     {"editStudent", "7"}, io.file("in"), io.file("out"));
    ASSERT_TRUE(
        eventually([&] { return test::readFile(dir.file("stu_rec.dat")).find("newsecret") != std::string::npos; }));
    EXPECT_EQ(modeOf(dir.file("library.journal.private")), 0600u);
    const std::string during = seenThroughEarly();
    EXPECT_NE(during.find("stu_rec.dat"), std::string::npos) << "the intent is not in the journal";
    EXPECT_EQ(during.find("newsecret"), std::string::npos);
    EXPECT_EQ(during.find("oldsecret"), std::string::npos);
    EXPECT_EQ(waitFor(tracer), 0);
    EXPECT_NE(test::readFile(io.file("out")).find("Student updated"), std::string::npos);
    EXPECT_EQ(modeOf(dir.file(journal)), 0644u);
    EXPECT_FALSE(test::exists(dir.file("library.journal.private")));
    const std::string left = seenThroughEarly();
    EXPECT_EQ(left.find("newsecret"), std::string::npos);
    EXPECT_EQ(left.find("oldsecret"), std::string::npos);
    ::close(early);
  }
}

// An edit of a password killed at its record's flush: the next start
// finishes it (a change in place, whole in its intent) and leaves no
// password behind, neither in the journal nor in a private journal.
TEST(WholeOperations, RecoveryOfAnInterruptedPasswordEditLeavesNoPasswordBehind) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const std::string before = test::bytesOf(test::student("Ann", "ann", "oldsecret", 20, 3, 7));
  test::writeFile(dir.file("stu_rec.dat"), before);
  // Flushes: the private journal's, the intent's, then the record's.
  test::Result killed = test::run(
      strace,
      {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=3", LIBRARY_OP_EXE, "editStudent", "7"},
      dir.path(), "\n\nnewsecret\n\n\n", {test::leaksUnchecked()});
  ASSERT_NE(killed.status, 0);
  ASSERT_TRUE(test::exists(dir.file("library.journal.private"))) << "not killed in the middle of the edit";
  test::Result next = test::operation(dir, {"showallstu"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student("Ann", "ann", "newsecret", 20, 3, 7)));
  EXPECT_FALSE(test::exists(dir.file("library.journal.private")));
  for (const char* secret : {"oldsecret", "newsecret"})
    EXPECT_EQ(test::readFile(dir.file(journal)).find(secret), std::string::npos) << secret;
  EXPECT_EQ(test::operation(dir, {"check"}).status, 0);
}

// The journal is made as any new file is: the umask decides who may read it.
TEST(WholeOperations, TheJournalsModeFollowsTheUmask) {
  for (const char* mask : {"022", "077"}) {
    test::TempDir dir;
    test::Result made = test::run("/bin/sh",
                                  {"-c", std::string("umask ") + mask + " && exec \"$0\" registeremp", LIBRARY_OP_EXE},
                                  dir.path(), "Eve\neve\npw\n1\n5-3-1990\nn\n");
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(modeOf(dir.file(journal)), std::string(mask) == "022" ? 0644u : 0600u) << mask;
  }
}

// A writer killed while its loan waits for the flush leaves an intent whose
// bytes are all written; the next start finishes it, and flushes the loan
// file before it marks the intent done.
TEST(WholeOperations, RecoveryFlushesWhatItFinishes) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  shelveWithLoan(dir);
  test::writeFile(io.file("in"), issueInput);
  pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fdatasync:delay_enter=5000000:when=2"}, {"bookRelease"},
                                   io.file("in"), io.file("out"));
  ASSERT_TRUE(eventually([&] { return recordsIn(dir, "book_stu_map_rec.dat", 48) == 2; }));
  pid_t program = test::tracedProgram(tracer);
  ASSERT_GT(program, 0);
  ::kill(program, SIGKILL);
  waitFor(tracer);
  test::Result traced = test::run(strace, {"-f", "-y", "-e", "trace=fdatasync,pwrite64", LIBRARY_OP_EXE, "where"},
                                  dir.path(), "", {test::leaksUnchecked()});
  std::size_t loanFlush = traced.err.find("book_stu_map_rec.dat>)");
  std::size_t doneMark = traced.err.find("\\0\\0\\0\\0\", 4, 8)");
  ASSERT_NE(loanFlush, std::string::npos) << traced.err;
  ASSERT_NE(doneMark, std::string::npos) << traced.err;
  EXPECT_LT(loanFlush, doneMark) << traced.err;
  EXPECT_EQ(quantityOf(dir, 0), 3);
}

// An intent whose entries do not match its own checksum is damaged: no
// start acts on it, and the data files stay exactly as they are.
TEST(WholeOperations, AnIntentThatDoesNotMatchItsChecksumIsNeverActedOn) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  shelveWithLoan(dir);
  leaveAnIssueUnfinished(dir);
  // The book's record is in the intent twice, before and after: the
  // quantity after, 3, becomes 99, and the stored checksum stays.
  std::string page = test::readFile(dir.file(journal));
  std::size_t after = page.find("Dune", page.find("Dune") + 1);
  ASSERT_NE(after, std::string::npos);
  ASSERT_EQ(page[after + 60], 3);
  page[after + 60] = 99;
  test::writeFile(dir.file(journal), page);
  const std::string books = test::readFile(dir.file("book_rec.dat"));
  const std::string loans = test::readFile(dir.file("book_stu_map_rec.dat"));

  test::Result started = test::operation(dir, {"showallbooks"});
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), books);
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), loans);
}

// A recovery that fails leaves its intent pending: the next start finishes
// it, and the issue is wholly there.
TEST(WholeOperations, ARecoveryThatFailsIsTriedAgainAtTheNextStart) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir;
  shelveWithLoan(dir);
  const std::int32_t stock = stockPlusLoans(dir);
  leaveAnIssueUnfinished(dir);
  // The recovery's first flush is the loan file's, before it lowers the
  // stock.
  test::Result failed = test::run(
      strace, {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:error=EIO:when=1", LIBRARY_OP_EXE, "showallbooks"},
      dir.path(), "", {test::leaksUnchecked()});
  EXPECT_EQ(failed.err,
            "library-op: an unfinished change in book_stu_map_rec.dat could not be completed: Input/output error\n");
  EXPECT_EQ(failed.status, 1);
  // Asked to discard it after a recovery that failed (a write of the books),
  // it lists what the change names and asks first; "yeah" is no answer that
  // discards: only y or yes is.
  test::Result asked = test::run(strace,
                                 {"-f", "-o", "/dev/null", "-P", dir.file("book_rec.dat"), "-e",
                                  "inject=pwrite64:error=EIO:when=1", LIBRARY_OP_EXE, "recover", "--discard"},
                                 dir.path(), "yeah\n", {test::leaksUnchecked()});
  EXPECT_EQ(asked.out,
            "an unfinished change in book_stu_map_rec.dat could not be completed: book_rec.dat: Input/output error\n"
            "It names:\n"
            "  append 48 bytes to \"book_stu_map_rec.dat\" after byte 48\n"
            "  change 68 bytes of \"book_rec.dat\" at byte 0\n"
            "Discard the unfinished change? (y/n) nothing discarded\n");
  EXPECT_EQ(asked.status, 0) << asked.err;

  test::Result next = test::operation(dir, {"showallbooks"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(quantityOf(dir, 0), 3);
  EXPECT_EQ(stockPlusLoans(dir), stock);
  test::Result checked = test::operation(dir, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// While an edit waits on its flush, its new bytes are in the file but not
// committed: a reader shows the record as it was, to its last byte (the
// cost, whose last byte differs between 9.5 and 0.5).
TEST(WholeOperations, AReaderShowsAPendingChangeAsItWasToItsLastByte) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  shelveWithLoan(dir);
  test::writeFile(io.file("in"), "\n\n\n0.50\n");
  // Stopped just after the second flush, the book file's (the intent's is
  // the first): the change is on storage, the intent not yet marked done.
  pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fdatasync:signal=SIGSTOP:when=2"}, {"editBook", "X1"},
                                   io.file("in"), io.file("out"));
  pid_t program = test::heldIn(tracer, SYS_fdatasync);
  ASSERT_GT(program, 0);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")).substr(0, lib::book::size),
            test::bytesOf(test::book("Dune", "Herbert", "X1", 4, 0.5f)));
  test::Result during = test::operation(dir, {"export", "books"});
  ::kill(program, SIGCONT);
  EXPECT_EQ(waitFor(tracer), 0) << test::readFile(io.file("out"));
  EXPECT_NE(during.out.find("\nDune,Herbert,X1,4,9.5\r\n"), std::string::npos) << during.out;
  test::Result after = test::operation(dir, {"export", "books"});
  EXPECT_NE(after.out.find("\nDune,Herbert,X1,4,0.5\r\n"), std::string::npos) << after.out;
}

// The same in a listing of a large file, which two threads read block by
// block, each looking at the journal for itself: every look shows the book
// as it was, whichever thread read its block.
TEST(WholeOperations, ALargeListingShowsAPendingChangeAsItWas) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  std::vector<lib::book> books;
  for (int i = 0; i < 60000; ++i) books.push_back(test::book("Filler", "Anon", test::numbered("F", i), 1, 1.0f));
  books[45000] = test::book("Dune", "Herbert", "X1", 4, 9.5f);
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  test::writeFile(io.file("in"), "\n\n\n0.50\n");
  pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fdatasync:signal=SIGSTOP:when=2"}, {"editBook", "X1"},
                                   io.file("in"), io.file("out"));
  pid_t program = test::heldIn(tracer, SYS_fdatasync);
  ASSERT_GT(program, 0);
  ASSERT_EQ(test::readFile(dir.file("book_rec.dat")).substr(45000 * lib::book::size, lib::book::size),
            test::bytesOf(test::book("Dune", "Herbert", "X1", 4, 0.5f)));
  for (int look = 0; look < 4; ++look) {
    test::Result during = test::operation(dir, {"showallbooks"});
    EXPECT_NE(during.out.find("\nDune \t Herbert \t X1 \t 4 \t 9.50\n"), std::string::npos) << "look " << look;
    EXPECT_EQ(during.out.find("0.50"), std::string::npos) << "look " << look;
  }
  ::kill(program, SIGCONT);
  EXPECT_EQ(waitFor(tracer), 0) << test::readFile(io.file("out"));
  test::Result after = test::operation(dir, {"showallbooks"});
  EXPECT_NE(after.out.find("\nDune \t Herbert \t X1 \t 4 \t 0.50\n"), std::string::npos);
}

// A reader that reads a file's size while an import is under way, and
// looks at the journal again only once the import is committed, takes the
// size and the journal from one moment: it shows every imported row or
// none.
TEST(WholeOperations, AReaderTakesTheSizeAndTheJournalFromOneMoment) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  constexpr int rows = 5000;
  test::TempDir dir, io;
  test::writeFile(dir.file("book_rec.dat"), shelf);
  test::writeFile(io.file("in.csv"), csvOf(rows));
  test::writeFile(io.file("none"), "");
  // Stopped after its third block of records: the intent pending, part of
  // the rows in the file.
  pid_t importer = test::startTraced(dir.path(), {"-P", "book_rec.dat", "-e", "inject=write:signal=SIGSTOP:when=3"},
                                     {"import", "books", io.file("in.csv")}, io.file("none"), io.file("imported"));
  pid_t importing = test::heldIn(importer, SYS_write);
  ASSERT_GT(importing, 0);
  const std::size_t part = test::readFile(dir.file("book_rec.dat")).size();
  ASSERT_GT(part, shelf.size());
  ASSERT_LT(part, shelf.size() + rows * lib::book::size);
  // The export looks at the book file three times: that it is a regular
  // file (fstat), then which file it is and its size (statx), after a
  // first look at the journal. Stopped just after the size, before its
  // second look.
  pid_t reader = test::startTraced(dir.path(), {"-P", "book_rec.dat", "-e", "inject=statx:signal=SIGSTOP:when=2"},
                                   {"export", "books"}, io.file("none"), io.file("exported"));
  pid_t reading = test::heldIn(reader, SYS_statx);
  ASSERT_GT(reading, 0);
  ::kill(importing, SIGCONT);
  EXPECT_EQ(waitFor(importer), 0);
  EXPECT_NE(test::readFile(io.file("imported")).find("5000 records imported\n"), std::string::npos);
  ::kill(reading, SIGCONT);
  EXPECT_EQ(waitFor(reader), 0);
  // Its lines end in CR LF, strace's in LF: the header and the shelf, then
  // the imported rows shown.
  const std::string exported = test::readFile(io.file("exported"));
  long shown = std::count(exported.begin(), exported.end(), '\r') - 3;
  EXPECT_TRUE(shown == 0 || shown == rows) << shown << " of " << rows << " imported rows shown";
}

// An import reads its file twice: to check it, then, under the lock, to
// write it, announcing the length and checksum of what the first pass saw.
// A file changed between the passes is not imported, not even in part; and
// an import killed as it undoes one leaves nothing for the next start to
// finish: it never wrote more than it announced.
TEST(WholeOperations, AnImportWhoseFileChangesBetweenItsPassesImportsNothing) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  constexpr int rows = 1000;  // a block of 963 records, then the rest
  std::string rowChanged = csvOf(rows);
  rowChanged.replace(rowChanged.find("B,A,500,1,2.00"), 14, "B,A,500,1,3.00");
  std::string rowsAdded = csvOf(rows);
  for (int i = rows; i < rows + 10; ++i) rowsAdded += "B,A," + std::to_string(i) + ",1,2.00\r\n";
  struct Case {
    const char* what;
    std::string changed;
    bool killedAtUndo;
  } cases[] = {
      {"a row changed", rowChanged, false},
      {"rows added", rowsAdded, false},
      {"rows added, killed as it undoes", rowsAdded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, io;
    test::writeFile(dir.file("book_rec.dat"), shelf);
    test::writeFile(io.file("in.csv"), csvOf(rows));
    test::writeFile(io.file("none"), "");
    const std::vector<std::string> import{"import", "books", io.file("in.csv")};
    pid_t started;
    {
      test::LockHolder other(dir.file(lock));
      ASSERT_TRUE(other.held());
      started = c.killedAtUndo ? test::startTraced(
                                     dir.path(), {"-P", "book_rec.dat", "-e", "inject=ftruncate:signal=SIGKILL:when=1"},
                                     import, io.file("none"), io.file("out"))
                               : test::startOperation(dir.path(), import, io.file("none"), io.file("out"));
      // The first pass done, it waits for the lock.
      const std::string inFlock = std::to_string(SYS_flock) + " ";
      ASSERT_TRUE(eventually([&] {
        pid_t program = c.killedAtUndo ? test::tracedProgram(started) : started;
        return program > 0 && test::readFile("/proc/" + std::to_string(program) + "/syscall").rfind(inFlock, 0) == 0;
      }));
      test::writeFile(io.file("in.csv"), c.changed);
    }
    int status = waitFor(started);
    if (c.killedAtUndo) {
      EXPECT_EQ(status, 128 + SIGKILL);
      EXPECT_EQ(test::operation(dir, {"export", "books"}).status, 0);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(test::readFile(io.file("out")).find("in.csv: changed while it was being imported; nothing imported\n"),
                std::string::npos)
          << test::readFile(io.file("out"));
    }
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), shelf);
  }
}

// A restore that an ending signal reaches while it works finishes, says so,
// and only then ends.
TEST(WholeOperations, RestoreEndedBySignalSaysItIsDone) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir, io, saved;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  const std::string into = saved.file("copy");
  ASSERT_EQ(test::operation(dir, {"backup", into}).status, 0);
  test::writeFile(dir.file("stu_rec.dat"), ann + ann);
  test::writeFile(io.file("in"), "y\n");
  pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=fsync:delay_enter=1500000:when=1"}, {"restore", into},
                                   io.file("in"), io.file("out"));
  ASSERT_TRUE(eventually([&] { return test::exists(dir.file("stu_rec.dat.restoring")); }));
  pid_t program = test::tracedProgram(tracer);
  ASSERT_GT(program, 0);
  ::kill(program, SIGTERM);
  EXPECT_EQ(waitFor(tracer), 128 + SIGTERM);
  const std::string out = test::readFile(io.file("out"));
  EXPECT_EQ(out.substr(out.size() - std::min<std::size_t>(out.size(), 20)), "data files replaced\n") << out;
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), ann);
}

}  // namespace
