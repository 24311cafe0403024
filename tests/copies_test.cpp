// No copy outlives its operation, and only writers take the writers' lock.
// Passwords are in the student and employee files and nowhere else once an
// operation that changes one is over: after a kill at any of its system
// calls and the next start, after a done mark that could not be written,
// after a success message that could not be written, and after a restore
// whose commit failed. A reader holding a lock on every file it can open
// holds up no writer; a writer held up by another says so once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/format.h"
#include "records/registry.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::strace;

constexpr uid_t nobody = 65534;
const char* const setpriv = "/usr/bin/setpriv";

const std::string oldAnn = test::bytesOf(test::student("Ann", "ann", "oldsecret", 20, 3, 7));
const std::string newAnn = test::bytesOf(test::student("Ann", "ann", "newsecret", 20, 3, 7));
const std::string bob = test::bytesOf(test::student("Bob", "bob", "bobsecret", 21, 4, 8));
const char* const secrets[] = {"oldsecret", "newsecret", "bobsecret", "evesecret"};

// Ann and Bob, and Eve registered by a form: the journal and the lock are
// there, as in any folder used before.
void seed(const test::TempDir& dir) {
  test::writeFile(dir.file("stu_rec.dat"), oldAnn + bob);
  test::Result registered = test::operation(dir, {"registeremp"}, "Eve\neve\nevesecret\n1\n5-3-1990\nn\n");
  ASSERT_EQ(registered.status, 0) << registered.err;
}

void copyFolder(const test::TempDir& from, const test::TempDir& to) {
  for (const auto& entry : fs::directory_iterator(from.path()))
    fs::copy_file(entry.path(), fs::path(to.path()) / entry.path().filename());
}

// The files of `dir` other than the student and employee files that hold
// one of the passwords, one a line; empty when none does.
std::string passwordsOutsideTheirFiles(const test::TempDir& dir) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename();
    if (name == lib::student::fileName || name == lib::employee::fileName) continue;
    std::string bytes = test::readFile(entry.path());
    for (const char* secret : secrets)
      if (bytes.find(secret) != std::string::npos) found += name + " holds " + secret + "\n";
  }
  return found;
}

// strace's options that keep to the calls on the folder and on every name
// the library keeps in it, as the program names them and as its descriptors
// resolve.
std::vector<std::string> onTheFolder(const test::TempDir& dir) {
  const std::string folder = fs::canonical(dir.path());
  std::vector<std::string> names{lib::journalFileName, lib::lockFileName};
  for (const char* name : lib::temporaryNames()) names.push_back(name);
  for (const lib::DataFile& file : lib::dataFiles) names.push_back(file.name);
  std::vector<std::string> options{"-P", folder};
  for (const std::string& name : names) options.insert(options.end(), {"-P", name, "-P", folder + "/" + name});
  return options;
}

// A call strace saw, with its number among the calls of its name: what its
// `when=` counts.
struct Traced {
  std::string name, line;
  int nth = 0;
};

std::vector<Traced> tracedCalls(const std::string& trace) {
  std::vector<Traced> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find_first_not_of("0123456789 ");  // the process id
    if (at == std::string::npos || !std::isalpha(static_cast<unsigned char>(line[at]))) continue;
    std::string name = line.substr(at, line.find('(', at) - at);
    int nth = 1;
    for (const Traced& earlier : calls) nth += earlier.name == name;
    calls.push_back({name, line.substr(at), nth});
  }
  return calls;
}

// Runs library-op with `arguments` in `dir` under strace with `options`;
// its two outputs go to `output`.
int runTraced(const test::TempDir& dir, const std::vector<std::string>& options,
              const std::vector<std::string>& arguments, const std::string& input, const std::string& output) {
  test::TempDir io;
  test::writeFile(io.file("in"), input);
  pid_t tracer = test::startTraced(dir.path(), options, arguments, io.file("in"), output);
  bool hung = false;
  int status = test::waitFor(tracer, std::chrono::steady_clock::now() + test::hangGuard, hung);
  EXPECT_FALSE(hung) << arguments[0];
  return status;
}

// The calls a run of library-op makes, as `options` choose them, traced in
// a copy of `dir`; its outputs go to `output`, or nowhere.
std::vector<Traced> callsOf(const test::TempDir& dir, std::vector<std::string> options,
                            const std::vector<std::string>& arguments, const std::string& input,
                            const std::string& output = "/dev/null") {
  test::TempDir twin, io;
  copyFolder(dir, twin);
  options.insert(options.begin(), {"-qq", "-o", io.file("trace")});
  EXPECT_EQ(runTraced(twin, options, arguments, input, output), 0) << arguments[0];
  return tracedCalls(test::readFile(io.file("trace")));
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

std::string injected(const Traced& call, const std::string& what) {
  return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.nth);
}

// ---------------------------------------------------------------------------
// A kill at every system call on the folder of the two changes of a
// password, then a start of `library` and `check`: the change is whole or
// absent, nothing is left for anyone to finish, and no password is in any
// file but the student and employee files.

struct PasswordChange {
  const char* what;
  std::vector<std::string> arguments;
  std::string input, shown;
};

const PasswordChange passwordChanges[] = {
    {"the student's own change",
     {"stulogin"},
     "ann\noldsecret\n2\noldsecret\n\nnewsecret\nnewsecret\n3\n",
     "Details saved successfully..."},
    {"a staff password edit", {"editStudent", "7"}, "\n\nnewsecret\n\n\n", "Student updated"},
};

TEST(Passwords, AKillAtAnyCallOfAPasswordChangeLeavesThemInTheirFilesAlone) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  for (const PasswordChange& change : passwordChanges) {
    SCOPED_TRACE(change.what);
    test::TempDir base;
    seed(base);
    const std::string employees = test::readFile(base.file("emp_rec.dat"));
    const std::vector<Traced> calls = callsOf(base, onTheFolder(base), change.arguments, change.input);
    ASSERT_GT(calls.size(), 20u);
    int failures = 0;
    for (const Traced& call : calls) {
      test::TempDir dir, io;
      copyFolder(base, dir);
      std::vector<std::string> options = joined(onTheFolder(dir), {"-e", injected(call, "signal=SIGKILL")});
      int killed = runTraced(dir, options, change.arguments, change.input, io.file("out"));
      test::Result started = test::library(dir);
      test::Result checked = test::operation(dir, {"check"});
      std::string problems = passwordsOutsideTheirFiles(dir);
      std::string students = test::readFile(dir.file("stu_rec.dat"));
      if (students != oldAnn + bob && students != newAnn + bob) problems += "stu_rec.dat holds neither\n";
      if (test::readFile(dir.file("emp_rec.dat")) != employees) problems += "emp_rec.dat changed\n";
      if (started.status != 0 || !started.err.empty()) problems += "the start said: " + started.err;
      if (checked.out != "3 records checked, no problems found\n") problems += "check said: " + checked.out;
      if (!problems.empty() && ++failures <= 5)
        ADD_FAILURE() << "killed (status " << killed << ") at " << call.line << "\n" << problems;
    }
    std::printf("[ killed   ] %s: at each of %zu calls\n", change.what, calls.size());
    std::fflush(stdout);
  }
}

// ---------------------------------------------------------------------------
// The done mark of a password edit cannot be written, or flushed: the change
// is stored and said, with one warning; the private journal stays until a
// start has the mark on storage and wipes it (a start that fails to is no
// such start), and nothing is locked then. Had the private part gone,
// `check` says what `recover` can still do.

TEST(DoneMark, OneThatFailsKeepsThePrivateJournalForTheNextStart) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const PasswordChange& edit = passwordChanges[1];
  const struct {
    const char* what;
    bool flush;
    std::string checked;
    const char* startFailing;  // the journal's first write, or flush, at the start after
    int startStatus;
    std::string startSaid;
  } cases[] = {
      {"its write", false,
       "library.journal: an unfinished change in stu_rec.dat; 'library-op recover' completes it\n1 problem found\n",
       "inject=pwrite64:error=EIO:when=1", 1,
       "library-op: an unfinished change in stu_rec.dat could not be completed: library.journal: Input/output "
       "error\n"},
      // Done in memory, the page reads done.
      {"its flush", true,
       "library.journal.private: left by an operation that was stopped; the next start by a user who may write the "
       "data files removes it\n1 problem found\n",
       "inject=fdatasync:error=EIO:when=1", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, io;
    seed(dir);
    // The mark, four bytes over the state field, and the journal's flush after it.
    const std::vector<Traced> calls = callsOf(dir, {"-e", "trace=pwrite64,fdatasync", "-P", lib::journalFileName},
                                              edit.arguments, edit.input);
    auto mark = std::find_if(calls.begin(), calls.end(), [](const Traced& call) {
      return call.line.find(", 4, " + std::to_string(lib::JournalHeader::stateOffset) + ")") != std::string::npos;
    });
    ASSERT_NE(mark, calls.end()) << "no write of the done mark";
    if (c.flush) ++mark;
    ASSERT_NE(mark, calls.end());
    ASSERT_EQ(mark->name, c.flush ? "fdatasync" : "pwrite64");
    int status = runTraced(dir, {"-P", lib::journalFileName, "-e", injected(*mark, "error=EIO")}, edit.arguments,
                           edit.input, io.file("out"));
    const std::string out = test::readFile(io.file("out"));
    EXPECT_EQ(status, 0);
    const std::string said =
        "Student updated\nlibrary-op: warning: the change is stored, but its done mark could not "
        "be written to library.journal: Input/output error; the next start finishes it\n";
    EXPECT_EQ(out.substr(std::min(out.size(), out.find("Student updated"))), said) << out;
    EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), newAnn + bob);
    ASSERT_TRUE(test::exists(dir.file(lib::privateJournalName)));
    EXPECT_EQ(test::operation(dir, {"check"}).out, c.checked);

    if (!c.flush) {
      // Without its private part: neither completed nor undone, but dropped.
      test::TempDir twin;
      copyFolder(dir, twin);
      ASSERT_EQ(::unlink(twin.file(lib::privateJournalName).c_str()), 0);
      EXPECT_EQ(test::operation(twin, {"check"}).out,
                "library.journal: an unfinished change in stu_rec.dat whose private part, library.journal.private, "
                "is missing or not its own, so that it can be neither completed nor undone; 'library-op recover "
                "--discard' drops it\n"
                "1 problem found\n");
      EXPECT_EQ(test::operation(twin, {"recover"}).status, 1);
      test::Result discarded = test::operation(twin, {"recover", "--discard"}, "y\n");
      EXPECT_NE(discarded.out.find("discarded\n"), std::string::npos) << discarded.out << discarded.err;
      EXPECT_EQ(test::operation(twin, {"check"}).status, 0);
    }

    status = runTraced(dir, {"-P", lib::journalFileName, "-e", c.startFailing}, {"showallstu"}, "", io.file("out"));
    EXPECT_EQ(status, c.startStatus);
    // What it said on standard error, which comes before the listing.
    const std::string startOut = test::readFile(io.file("out"));
    const std::size_t told = std::min(startOut.size(), startOut.find("library-op: "));
    EXPECT_EQ(startOut.substr(told, startOut.find('\n', told) + 1 - told), c.startSaid) << startOut;
    EXPECT_TRUE(test::exists(dir.file(lib::privateJournalName)));

    test::Result started = test::library(dir);
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(started.status, 0);
    EXPECT_FALSE(test::exists(dir.file(lib::privateJournalName)));
    EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), newAnn + bob);
    EXPECT_EQ(passwordsOutsideTheirFiles(dir), "");
    test::Result written = test::operation(dir, {"registerstu"}, "Cy\ncy\ncysecret\n22 5 9\nn\n");
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(test::operation(dir, {"check"}).out, "4 records checked, no problems found\n");
  }
}

// ---------------------------------------------------------------------------
// "Student updated" cannot be written: the edit is whole, its private
// journal gone, and only then does the program end, with the write error
// and exit status 1.

TEST(SuccessMessage, OneThatCannotBeWrittenEndsTheProgramOnlyOnceTheChangeIsWhole) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const PasswordChange& edit = passwordChanges[1];
  test::TempDir dir, io;
  seed(dir);
  const std::string output = io.file("out");
  const std::vector<Traced> writes = callsOf(dir, {"-e", "trace=write", "-P", output}, edit.arguments, edit.input,
                                             output);
  auto message = std::find_if(writes.begin(), writes.end(), [](const Traced& call) {
    return call.line.find("Student updated") != std::string::npos;
  });
  ASSERT_NE(message, writes.end()) << "the message was never written";
  int status = runTraced(dir, {"-P", output, "-e", injected(*message, "error=EIO")}, edit.arguments, edit.input,
                         output);
  const std::string out = test::readFile(output);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.find("Student updated"), std::string::npos) << out;
  const std::string reported = "library-op: write error: Input/output error\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), reported.size())), reported) << out;
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), newAnn + bob);
  EXPECT_FALSE(test::exists(dir.file(lib::privateJournalName)));
  const std::string page = test::readFile(dir.file(lib::journalFileName));
  EXPECT_EQ(lib::decodeJournal({page.data(), page.size()}).kind, lib::JournalContents::done);
  EXPECT_EQ(test::operation(dir, {"check"}).status, 0);
}

// ---------------------------------------------------------------------------
// A restore whose commit fails leaves none of its copies, unless a rename
// went through: the next start then needs them, finishes the restore and
// removes them.

TEST(Restore, OneWhoseCommitFailsLeavesNoCopy) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, backups;
  seed(dir);
  const std::string backup = backups.file("b");
  ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
  ASSERT_EQ(test::operation(dir, {"registerstu"}, "Cy\ncy\ncysecret\n22 5 9\nn\n").status, 0);
  const std::vector<std::string> restore{"restore", backup};
  const std::string students = test::readFile(dir.file("stu_rec.dat"));
  const std::vector<Traced> calls = callsOf(dir, joined(onTheFolder(dir), {"-e", "trace=%%stat,pwrite64,rename"}),
                                            restore, "y\n");
  auto first = [&](const std::function<bool(const Traced&)>& which) {
    return std::find_if(calls.begin(), calls.end(), which);
  };
  auto intent = first([](const Traced& c) { return c.name == "pwrite64" && c.line.find(", 4096, 0)") != c.line.npos; });
  ASSERT_NE(intent, calls.end());
  // The last look at a copy before the intent: the operation has not begun.
  auto look = std::find_if(std::make_reverse_iterator(intent), calls.rend(), [](const Traced& c) {
    return c.name != "pwrite64" && c.line.find(".restoring\"") != c.line.npos;
  });
  ASSERT_NE(look, calls.rend());
  auto renamed = first([](const Traced& c) { return c.name == "rename"; });
  ASSERT_NE(renamed, calls.end());
  const struct {
    const char* what;
    Traced failing;
    bool maybeStored;
  } cases[] = {
      {"a look at a copy before the intent", *look, false},
      {"the intent's write", *intent, false},
      {"the first rename", *renamed, false},
      {"the second rename", {"rename", "", 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir at, io;
    copyFolder(dir, at);
    int status = runTraced(at, joined(onTheFolder(at), {"-e", injected(c.failing, "error=EIO")}), restore, "y\n",
                           io.file("out"));
    const std::string out = test::readFile(io.file("out"));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("data files replaced"), std::string::npos) << out;
    EXPECT_EQ(out.find("(the change may be stored") != std::string::npos, c.maybeStored) << out;
    bool left = false;
    for (const lib::DataFile& file : lib::dataFiles) left = left || test::exists(at.file(file.restoringName));
    EXPECT_EQ(left, c.maybeStored);
    if (!c.maybeStored) {
      EXPECT_EQ(test::readFile(at.file("stu_rec.dat")), students);
    }
    EXPECT_EQ(test::library(at).status, 0);
    for (const lib::DataFile& file : lib::dataFiles) EXPECT_FALSE(test::exists(at.file(file.restoringName)));
    EXPECT_EQ(test::readFile(at.file("stu_rec.dat")), c.maybeStored ? oldAnn + bob : students);
    EXPECT_EQ(passwordsOutsideTheirFiles(at), "");
    EXPECT_EQ(test::operation(at, {"check"}).status, 0);
  }
}

// ---------------------------------------------------------------------------
// The writers' lock.

// Another user who may only read the folder holds a shared lock on every
// file there it can open, and on the folder: every writer still finishes at
// once, and says nothing of waiting.
TEST(WritersLock, AReaderHoldingEveryFileItCanOpenHoldsUpNoWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to be a reader of another account";
  test::TempDir dir, backups;
  seed(dir);
  ASSERT_EQ(test::operation(dir, {"bookEntry"}, "Dune\nHerbert\n111\n5\n9.5\nn\n").status, 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  test::LockHolder reader = test::LockHolder::sharedByReader(dir.path(), nobody);
  ASSERT_TRUE(reader.held());
  for (const char* name : {".", lib::journalFileName, "book_rec.dat"})
    EXPECT_NE(reader.names().find(std::string(name) + "\n"), std::string::npos) << name << " not held";
  EXPECT_EQ(reader.names().find(lib::lockFileName), std::string::npos) << "the reader opened the lock";
  const struct {
    std::vector<std::string> arguments;
    std::string input;
  } writers[] = {
      {{"registerstu"}, "Cy\ncy\ncysecret\n22 5 9\nn\n"},
      {{"bookRelease"}, "7\n111\n01-02-2024\n15-02-2024\n"},
      {{"editStudent", "8"}, "\n\nnewsecret\n\n\n"},
      {{"backup", backups.file("b")}, ""},
      {{"restore", backups.file("b")}, "y\n"},
  };
  for (const auto& writer : writers) {
    test::Result result = test::operation(dir, writer.arguments, writer.input);
    EXPECT_FALSE(result.hung) << writer.arguments[0];
    EXPECT_EQ(result.err, "") << writer.arguments[0];
    EXPECT_EQ(result.status, 0) << writer.arguments[0];
  }
}

// A FIFO, a symbolic link or another account's file where the lock should
// be: a writer neither waits on it nor writes through it; it refuses, naming
// the lock, and every file stays as it was.
TEST(WritersLock, AFifoALinkOrAnotherAccountsFileInItsPlaceIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock, const std::string& victim)> plant;
    bool rootOnly;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       false},
      {"a symbolic link",
       [](const std::string& lock, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
       },
       false},
      {"root's file, the owner's writer",
       [](const std::string& lock, const std::string&) {
         test::writeFile(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
       },
       true},
  };
  for (const Case& planted : cases) {
    if (planted.rootOnly && (::geteuid() != 0 || !test::exists(setpriv))) continue;
    SCOPED_TRACE(planted.what);
    test::TempDir dir, elsewhere;
    seed(dir);
    const std::string victim = elsewhere.file("victim");
    test::writeFile(victim, "another file's own bytes\n");
    ::unlink(dir.file(lib::lockFileName).c_str());
    planted.plant(dir.file(lib::lockFileName), victim);
    std::vector<std::string> command{LIBRARY_OP_EXE, "bookEntry"};
    if (planted.rootOnly) {
      // The folder and its data files are the owner's; the lock is root's.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != lib::lockFileName) {
          ASSERT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0);
        }
      ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
      command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE, "bookEntry"};
    }
    const std::string books = test::readFile(dir.file("book_rec.dat"));
    test::Result result = test::run(command[0], {command.begin() + 1, command.end()}, dir.path(),
                                    "Dune\nHerbert\n111\n5\n9.5\nn\n");
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(lib::lockFileName), std::string::npos) << result.err;
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), books);
    EXPECT_EQ(test::readFile(victim), "another file's own bytes\n");
  }
  if (::geteuid() != 0 || !test::exists(setpriv))
    GTEST_SKIP() << "the FIFO and the link checked; another account's lock needs the superuser and setpriv";
}

// A writer that waits for the lock longer than a few seconds says once that
// another console holds it, goes on waiting, and writes once it has it.
TEST(WritersLock, AWriterHeldLongerThanAFewSecondsSaysSoOnce) {
  test::TempDir dir, io;
  seed(dir);
  const std::string notice =
      "library-op: warning: another console holds library.lock, the writers' lock: waiting "
      "for it\n";
  test::writeFile(io.file("in"), "Dune\nHerbert\n111\n5\n9.5\nn\n");
  pid_t writer;
  {
    test::LockHolder other(dir.file(lib::lockFileName));
    ASSERT_TRUE(other.held());
    writer = test::startOperation(dir.path(), "bookEntry", io.file("in"), io.file("out"));
    auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
    while (test::readFile(io.file("out")).find(notice) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << test::readFile(io.file("out"));
      std::this_thread::sleep_for(10ms);
    }
    // Held a while more: long enough for a second notice, were there one.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), "") << "written while the lock was held";
  }
  bool hung = false;
  EXPECT_EQ(test::waitFor(writer, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  const std::string out = test::readFile(io.file("out"));
  std::size_t at = out.find(notice);
  EXPECT_EQ(out.find(notice, at + 1), std::string::npos) << out;
  EXPECT_NE(out.find("Book details saved successfully...", at), std::string::npos) << out;
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), test::bytesOf(test::book("Dune", "Herbert", "111", 5, 9.5f)));
}

// ---------------------------------------------------------------------------
// A killed password edit's private journal is wiped before it is removed,
// whether the next start finishes the edit or `recover --discard` drops it
// (its private part not its own: a byte of its generation changed): a
// descriptor opened on it before reads no password afterwards.

TEST(PrivateJournal, IsWipedBeforeItIsRemovedAfterAKilledEdit) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* what;
    bool notItsOwn;
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {
      {"the next start", false, {"showallstu"}, ""},
      {"recover --discard", true, {"recover", "--discard"}, "y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    seed(dir);
    // Flushes: the private journal's, the intent's, then the record's.
    test::Result killed = test::run(
        strace,
        {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=3", LIBRARY_OP_EXE, "editStudent", "7"},
        dir.path(), "\n\nnewsecret\n\n\n", {test::leaksUnchecked()});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const std::string path = dir.file(lib::privateJournalName);
    const std::string held = test::readFile(path);
    ASSERT_NE(held.find("oldsecret"), std::string::npos) << "not killed in the middle of the edit";
    int early = ::open(path.c_str(), c.notItsOwn ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    ASSERT_GE(early, 0);
    if (c.notItsOwn) {
      char generation = static_cast<char>(held[8] ^ 1);
      ASSERT_EQ(::pwrite(early, &generation, 1, 8), 1);
    }
    test::Result result = test::operation(dir, c.arguments, c.input);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(test::exists(path));
    std::string seen(held.size(), 'x');
    ASSERT_EQ(::pread(early, seen.data(), seen.size(), 0), static_cast<ssize_t>(held.size()));
    for (const char* secret : secrets) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
    ::close(early);
  }
}

}  // namespace
