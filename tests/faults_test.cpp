// Faults the user cannot cause, made for real: system calls on the data files
// failing one at a time, a full disk shared by two consoles, two consoles
// issuing one book at once, things that are not regular files where the data
// files should be, closed and failing standard streams, endless input and
// input left non-blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "fields/dates.h"
#include "journal/format.h"
#include "pty.h"
#include "records/records.h"
#include "records/registry.h"
#include "support.h"

namespace {

// Whether two journals hold the same intent in the same state, whatever
// files (device and inode) and generation they were written for.
bool sameIntent(const std::string& one, const std::string& other) {
  auto normal = [](const std::string& bytes) {
    lib::JournalContents contents = lib::decodeJournal({bytes.data(), bytes.size()});
    for (auto& append : contents.intent.appends) append.id = {};
    for (auto& change : contents.intent.changes) change.id = {};
    return std::to_string(contents.kind) + lib::encodeJournal(contents.intent, 0).value_or("");
  };
  return normal(one) == normal(other);
}

using Files = std::map<std::string, std::string>;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Runs library-op (or `program`, strace say, given the rest as `arguments`)
// in `directory` with `setUp` run in the child just before the program
// starts (to close or replace its standard streams); its outputs go to files
// in `directory`'s sibling. Gives the exit status (128 + signal) and the
// child's peak memory.
struct Spawned {
  int status = -1;
  long peakKiB = 0;
};
Spawned spawn(const std::string& directory, const std::vector<std::string>& arguments,
              const std::function<void()>& setUp, const char* program = LIBRARY_OP_EXE) {
  pid_t child = ::fork();
  if (child == 0) {
    test::defaultSignals();
    setUp();
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  Spawned result;
  auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
  for (;;) {
    int status = 0;
    rusage usage{};
    pid_t done = ::wait4(child, &status, WNOHANG, &usage);
    if (done == child) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result.peakKiB = usage.ru_maxrss;
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ADD_FAILURE() << program << " " << arguments[0] << " was still running after the hang guard";
      return result;
    }
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

void redirect(int fd, const std::string& path, int flags) {
  int opened = ::open(path.c_str(), flags, 0644);
  ::dup2(opened, fd);
  ::close(opened);
}

// ---------------------------------------------------------------------------
// One system call on the data files fails: every kind of call, at each of
// its first few uses, in a form and in a book issue.

using test::strace;
const char* const dataFiles[] = {"stu_rec.dat", "emp_rec.dat", "book_rec.dat", "book_stu_map_rec.dat"};

const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
const std::string bob = test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102));
const std::string cid = test::bytesOf(test::student("Cid", "cid", "pc", 22, 5, 103));
const std::string twoStudents = "Bob\nbob\npb\n21 4 102\ny\nCid\ncid\npc\n22 5 103\nn\n";
const std::string books = test::bytesOf(
    std::vector{test::book("Emma", "Austen", "222", 4, 2.0f), test::book("Dune", "Herbert", "111", 5, 9.5f)});
const std::string oneIssue = test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {2, 2, 2020}));
const std::string newIssue = test::bytesOf(test::issue("111", 101, {1, 2, 2024}, {15, 2, 2024}));

std::string withQuantity(std::string file, std::size_t index, std::int32_t quantity) {
  lib::codec::put(file.data() + index * lib::book::size + 60, quantity);
  return file;
}

// What is wrong after a run that began with `before`, given its output;
// empty when nothing is.
using Verdict = std::function<std::string(const Files& before, const test::TempDir&, const test::Result&)>;

struct Scenario {
  const char* name;
  std::vector<std::string> arguments;  // of library-op; "BACKUP" stands for a backup beside the folder
  Files files;
  std::string input;
  Verdict verdict;
  // Tried at every call it makes, killed too, by the test further below.
  bool everyCall = false;
  Files backedUp = {};  // the files of the backup it restores, if any
};

std::string wholeRecordsAfter(const std::string& before, const std::string& after, std::size_t size) {
  if (after.size() % size != 0) return "the file is not a whole number of records\n";
  if (after.compare(0, before.size(), before) != 0) return "earlier records changed\n";
  return "";
}

// The form: each success message stands for one record stored, in order,
// and nothing else is stored.
std::string formVerdict(const Files& before, const test::TempDir& dir, const test::Result& result) {
  std::string old = before.count("stu_rec.dat") ? before.at("stu_rec.dat") : "";
  std::string after = test::exists(dir.file("stu_rec.dat")) ? test::readFile(dir.file("stu_rec.dat")) : "";
  std::string problems = wholeRecordsAfter(old, after, lib::student::size);
  std::size_t saved = count(result.out, "Student registered successfully...");
  std::string expected = old + std::string(bob + cid).substr(0, saved * lib::student::size);
  if (problems.empty() && after != expected)
    problems += std::to_string(saved) + " records reported saved, " +
                std::to_string((after.size() - old.size()) / lib::student::size) + " stored\n";
  if (saved < 2 && (result.err.empty() || result.status != 1)) problems += "an unfinished form reported nothing\n";
  return problems;
}

// The issue: reported issued exactly when the issue record is stored and
// the stock lowered; never a lowered stock without its issue record.
std::string issueVerdict(const Files& before, const test::TempDir& dir, const test::Result& result) {
  std::string issues = test::readFile(dir.file("book_stu_map_rec.dat"));
  std::string stock = test::readFile(dir.file("book_rec.dat"));
  std::string problems = wholeRecordsAfter(before.at("book_stu_map_rec.dat"), issues, lib::bookStuMap::size);
  bool recorded = issues == before.at("book_stu_map_rec.dat") + newIssue;
  if (!recorded && issues != before.at("book_stu_map_rec.dat")) problems += "the issue file holds something else\n";
  bool lowered = stock == withQuantity(books, 1, 4);
  if (!lowered && stock != books) problems += "the book file holds something else\n";
  bool reported = result.out.find("Book issued successfully") != std::string::npos;
  if (reported != (recorded && lowered))
    problems += reported ? "reported issued, not stored\n" : "stored, not reported\n";
  if (lowered && !recorded) problems += "stock lowered without an issue record\n";
  if (!reported && (result.err.empty() || result.status != 1)) problems += "an unfinished issue reported nothing\n";
  if (result.status != 0 && result.err.empty()) problems += "failed without a word on standard error\n";
  return problems;
}

// ---------------------------------------------------------------------------
// The writers of passwords, of a renewal, and the backup and restore, for
// the test of every call below. Each password is one no other bytes hold.

const char* const passwords[] = {"AnnSecret1", "BobSecret2", "EveSecret3", "AnnSecret7", "AnnSecret8", "AnnSecret9"};
const lib::student bobsOwn = test::student("Bob", "bob", "BobSecret2", 21, 4, 102);
const Files accounts = {
    {"stu_rec.dat", test::bytesOf(std::vector{test::student("Ann", "ann", "AnnSecret1", 20, 3, 101), bobsOwn})},
    {"emp_rec.dat", test::bytesOf(test::employee("Eve", "eve", "EveSecret3", {5, 3, 1990}, 1))},
};

Files with(Files files, const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

const Files withLoan = with(with(accounts, "book_rec.dat", books), "book_stu_map_rec.dat", oneIssue);
// The record of the renewal of that loan to 01-06-2020, made today.
const std::string renewalToday =
    test::bytesOf(lib::renewal{1, test::text("222"), 101, {1, 1, 2020}, lib::today(), {2, 2, 2020}, {1, 6, 2020}});
const Files withReturn = with(withLoan, "book_return_rec.dat",
                              test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {1, 2, 2020})));
// Odes (333), all out, with holds of Ann and Bob, which its deletion ends.
const std::string odes = test::bytesOf(test::book("Odes", "Keats", "333", 0, 1.0f));
std::string holdEvent(int enrollNo, lib::hold::Event event, const lib::date& day) {
  lib::hold h;
  h.isbn = test::text("333");
  h.enrollNo = enrollNo;
  h.event = event;
  h.day = h.recorded = day;
  return test::bytesOf(h);
}
const std::string odesHolds = holdEvent(101, lib::hold::placed, {1, 1, 2020}) +
                              holdEvent(102, lib::hold::placed, {1, 1, 2020});
const Files withHolds = with(with(withLoan, "book_rec.dat", books + odes), "hold_rec.dat", odesHolds);

// What a restore puts back: another password of Ann's, no Bob, no return.
const Files restored = with(withLoan, "stu_rec.dat",
                            test::bytesOf(test::student("Ann", "ann", "AnnSecret7", 20, 3, 101)));

// Where "BACKUP" is for the folder `dir`: beside it, never in it.
std::string backupBeside(const test::TempDir& dir) { return dir.path() + ".backup"; }

// The data files in `folder`, an empty one left out: it reads as a missing one.
Files dataFilesIn(const std::string& folder) {
  Files files;
  for (const lib::DataFile& file : lib::dataFiles) {
    std::string bytes = test::readFile(folder + "/" + file.name);
    if (!bytes.empty()) files[file.name] = bytes;
  }
  return files;
}

Files withoutEmpty(Files files) {
  std::erase_if(files, [](const auto& file) { return file.second.empty(); });
  return files;
}

// What check, and a look through every file, find wrong in `dir` after
// the next start: check must find nothing, and no file but the student and
// employee files may hold a password.
std::string checkedAndLookedThrough(const test::TempDir& dir) {
  std::string problems;
  test::Result checked = test::operation(dir, {"check"});
  if (checked.status != 0) problems += "check after it: " + checked.out + checked.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (name == lib::student::fileName || name == lib::employee::fileName || !entry.is_regular_file()) continue;
    const std::string bytes = test::readFile(entry.path());
    for (const char* password : passwords)
      if (bytes.find(password) != std::string::npos) problems += name + " holds the password " + password + "\n";
  }
  return problems;
}

// The operation is whole (the data files are `after`) or absent after the
// next start, whole whenever `shown` was said.
Verdict wholeOrAbsent(const Files& after, const std::string& shown) {
  return
      [after = withoutEmpty(after), shown](const Files& before, const test::TempDir& dir, const test::Result& result) {
        test::Result start = test::library(dir);
        std::string problems = start.status == 0 ? "" : "the next start failed: " + start.err;
        const Files now = dataFilesIn(dir.path());
        const bool said = result.out.find(shown) != std::string::npos;
        if (said && now != after)
          problems += "said done, but not stored\n";
        else if (now != after && now != withoutEmpty(before))
          problems += "half done: the data files are neither those before nor those after\n";
        if (result.status == 0 && !said) problems += "exit status 0, and nothing said done\n";
        return problems + checkedAndLookedThrough(dir);
      };
}

// The data folder as it was, and a backup that restore takes holds the
// files as they are: so does every one it said made.
std::string backupVerdict(const Files& before, const test::TempDir& dir, const test::Result& result) {
  std::string problems = wholeOrAbsent(before, "backed up")(before, dir, result);
  const std::string backup = backupBeside(dir);
  test::Result taken = test::operation(dir, {"restore", backup}, "n\n");
  if (taken.status == 0) {
    if (dataFilesIn(backup) != withoutEmpty(before)) problems += "a backup restore takes holds other files\n";
  } else if (result.out.find("backed up") != std::string::npos) {
    problems += "said backed up, but restore refuses it: " + taken.err;
  }
  return problems;
}

const Scenario scenarios[] = {
    {"form on a new file", {"registerstu"}, {}, twoStudents, formVerdict},
    {"form on a file with a torn piece",
     {"registerstu"},
     {{"stu_rec.dat", ann + "torn"}},
     twoStudents,
     [](const Files& before, const test::TempDir& dir, const test::Result& result) {
       // The piece is cut by the first append that gets to it; with no
       // append it stays, and is never read as a record.
       if (test::readFile(dir.file("stu_rec.dat")) == before.at("stu_rec.dat"))
         return formVerdict(before, dir, result) == "the file is not a whole number of records\n" &&
                        result.out.find("successfully") == std::string::npos && result.status == 1
                    ? std::string()
                    : "nothing appended, yet no failure reported\n";
       return formVerdict({{"stu_rec.dat", ann}}, dir, result);
     }},
    {"book issue",
     {"bookRelease"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "101\n111\n01-02-2024\n15-02-2024\n",
     issueVerdict},
    {"renewal",
     {"renew", "101", "222", "01-06-2020"},
     withLoan,
     "",
     wholeOrAbsent(with(with(withLoan, "book_stu_map_rec.dat",
                             test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {1, 6, 2020}))),
                        "renewal_rec.dat", renewalToday),
                   "Renewed: due 01-06-2020"),
     true},
    {"restock",
     {"restock", "222", "2"},
     withLoan,
     "",
     wholeOrAbsent(with(withLoan, "book_rec.dat", withQuantity(books, 0, 6)),
                   "Restocked: 6 copies on the shelf, 1 on loan"),
     true},
    {"student's own change of name and password",
     {"stulogin"},
     accounts,
     "ann\nAnnSecret1\n2\nAnnSecret1\nAnnie\nAnnSecret8\nAnnSecret8\n3\n",
     wholeOrAbsent(with(accounts, "stu_rec.dat",
                        test::bytesOf(std::vector{test::student("Annie", "ann", "AnnSecret8", 20, 3, 101), bobsOwn})),
                   "Details saved successfully"),
     true},
    {"staff password edit",
     {"editStudent", "101"},
     accounts,
     "\n\nAnnSecret9\n\n\n",
     wholeOrAbsent(with(accounts, "stu_rec.dat",
                        test::bytesOf(std::vector{test::student("Ann", "ann", "AnnSecret9", 20, 3, 101), bobsOwn})),
                   "Student updated"),
     true},
    // The book gone and its holds ended, both or neither. The holds end
    // today, as the test's own clock has it.
    {"deletion that ends holds",
     {"deleteBook", "333"},
     withHolds,
     "y\n",
     wholeOrAbsent(with(with(withHolds, "book_rec.dat", books), "hold_rec.dat",
                        odesHolds + holdEvent(101, lib::hold::ended, lib::today()) +
                            holdEvent(102, lib::hold::ended, lib::today())),
                   "Book deleted"),
     true},
    {"backup", {"backup", "BACKUP"}, withLoan, "", backupVerdict, true},
    // Over a return the backup lacks, which it empties.
    {"restore",
     {"restore", "BACKUP"},
     withReturn,
     "y\n",
     wholeOrAbsent(with(restored, "book_return_rec.dat", ""), "data files replaced"),
     true,
     restored},
};

// strace's own notes are not the program's.
std::string withoutStraceNotes(const std::string& err) {
  std::string own;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(strace, 0) != 0) own += line + "\n";
  return own;
}

TEST(Faults, EveryFailingCallOnTheDataFilesIsReportedAndLeavesNoPartOfARecord) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const char* const calls[] = {"openat",   "newfstatat", "flock", "pread64",   "write",
                               "pwrite64", "fdatasync",  "fsync", "ftruncate", "lseek"};
  std::vector<std::string> environment{test::leaksUnchecked()};
  int failures = 0;
  for (const Scenario& scenario : scenarios) {
    if (scenario.everyCall) continue;  // tried more widely below
    for (const char* call : calls) {
      for (const char* error : {"EIO", "ENOSPC"}) {
        for (int when = 1; when <= 5 && failures < 5; ++when) {
          if (std::string(error) == "ENOSPC" && std::string(call) != "write" && std::string(call) != "fdatasync")
            continue;
          test::TempDir dir;
          for (const auto& [name, bytes] : scenario.files) test::writeFile(dir.file(name), bytes);
          std::string folder = std::filesystem::canonical(dir.path());
          std::vector<std::string> arguments = {
              "-f", "-o", "/dev/null", "-e",
              "inject=" + std::string(call) + ":error=" + error + ":when=" + std::to_string(when)};
          // Names as the program opens them, and as its descriptors resolve;
          // the folder for the sync of a new file's entry.
          for (const char* name : dataFiles) arguments.insert(arguments.end(), {"-P", name, "-P", folder + "/" + name});
          arguments.insert(arguments.end(), {"-P", folder, LIBRARY_OP_EXE});
          arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());
          test::Result result = test::run(strace, arguments, dir.path(), scenario.input, environment);
          result.err = withoutStraceNotes(result.err);
          if ((result.status == 0) != result.err.empty()) {
            ++failures;
            ADD_FAILURE() << scenario.name << ", " << call << " failing with " << error << " at use " << when
                          << ": status " << result.status << " with stderr \"" << result.err << "\"";
          }
          std::string problems = result.hung ? "hung\n" : scenario.verdict(scenario.files, dir, result);
          if (!problems.empty()) {
            ++failures;
            ADD_FAILURE() << scenario.name << ", " << call << " failing with " << error << " at use " << when << ":\n"
                          << problems << "status " << result.status << ", stderr: " << result.err;
          }
        }
      }
    }
  }
}

// The writers of passwords, a renewal, the backup and the restore, at every
// system call they make on the data folder, the backup and their standard
// input and output (as a run that fails none lists them): killed there, or
// the call failing with EIO, and with ENOSPC where a full disk can show.
// Each run is judged by its row's verdict after the next start of library:
// whole or absent, whole whenever its success was said, nothing for check
// to find, and no password in any file but the student and employee files.
class EveryCall : public ::testing::TestWithParam<std::size_t> {};

// The names the program may use in `folder` and in the backup `backup`: as
// it opens them, and as its descriptors resolve.
std::vector<std::string> tracedPaths(const std::string& folder, const std::string& backup) {
  std::vector<std::string> names{lib::journalFileName, lib::privateJournalName, lib::lockFileName};
  for (const lib::DataFile& file : lib::dataFiles)
    names.insert(names.end(), {file.name, file.newName, file.restoringName});
  std::vector<std::string> paths{"-P", folder, "-P", backup, "-P", backup + "/" + lib::manifestFileName};
  for (const std::string& name : names) paths.insert(paths.end(), {"-P", name, "-P", folder + "/" + name});
  for (const lib::DataFile& file : lib::dataFiles) paths.insert(paths.end(), {"-P", backup + "/" + file.name});
  return paths;
}

// The calls a trace (strace -o) lists, each name with how many times it ran.
std::map<std::string, int> callsIn(const std::string& trace) {
  std::map<std::string, int> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::isdigit(static_cast<unsigned char>(line[0]))) line = line.substr(line.find_first_not_of("0123456789 "));
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0 || line.rfind("<...", 0) == 0) continue;
    if (std::size_t paren = line.find('('); paren != std::string::npos) ++calls[line.substr(0, paren)];
  }
  return calls;
}

// Whether every line of `err` is a warning of library-op's: none at all included.
bool onlyWarningsIn(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("library-op: warning: ", 0) != 0) return false;
  return true;
}

// F_GETFD, the program's look at its standard streams, fails for a closed
// descriptor only: no other error is one it can meet.
bool mayFailAtAll(const std::string& call) { return call != "fcntl"; }

bool mayFindTheDiskFull(const std::string& call) {
  for (const char* filling : {"openat", "mkdir", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename",
                              "renameat", "renameat2", "copy_file_range", "fallocate"})
    if (call == filling) return true;
  return false;
}

TEST_P(EveryCall, KilledOrFailingLeavesTheOperationWholeOrAbsentAndNoPasswordOutside) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const Scenario& scenario = scenarios[GetParam()];
  test::TempDir source, made;
  const std::string backup = made.file("backup");
  if (!scenario.backedUp.empty()) {
    for (const auto& [name, bytes] : scenario.backedUp) test::writeFile(source.file(name), bytes);
    ASSERT_EQ(test::operation(source, {"backup", backup}).status, 0);
  }
  // One run in a fresh folder under strace with the options `how` (a trace
  // to write, or a fault to make), judged by the row's verdict; what is
  // wrong is added to `problems`.
  auto runOnce = [&](const std::vector<std::string>& how, std::string& problems) {
    test::TempDir dir, io;
    for (const auto& [name, bytes] : scenario.files) test::writeFile(dir.file(name), bytes);
    const std::string beside = backupBeside(dir);
    struct Removed {
      std::string path;
      ~Removed() { std::filesystem::remove_all(path); }
    } removed{beside};
    if (!scenario.backedUp.empty()) std::filesystem::copy(backup, beside, std::filesystem::copy_options::recursive);
    // Standard input and output are files, so that their reads and writes
    // are among the calls tried.
    const std::string streams = std::filesystem::canonical(io.path()), in = streams + "/in", out = streams + "/out";
    test::writeFile(in, scenario.input);
    std::vector<std::string> arguments{
        "-c", "in=$1 out=$2; shift 2; exec \"$0\" \"$@\" < \"$in\" > \"$out\"", strace, in, out, "-f"};
    arguments.insert(arguments.end(), how.begin(), how.end());
    for (const std::string& path : tracedPaths(std::filesystem::canonical(dir.path()), beside))
      arguments.push_back(path);
    arguments.insert(arguments.end(), {"-P", in, "-P", out, LIBRARY_OP_EXE});
    for (const std::string& argument : scenario.arguments)
      arguments.push_back(argument == "BACKUP" ? beside : argument);
    test::Result result = test::run("/bin/sh", arguments, dir.path(), "", {test::leaksUnchecked()});
    result.out = test::readFile(out);
    result.err = withoutStraceNotes(result.err);
    const bool killed = result.status == 128 + SIGKILL;
    // A success may come with warnings (a done mark that could not be
    // written after the change was stored), never with a failure.
    const bool onlyWarnings = onlyWarningsIn(result.err);
    if (!killed && (result.status == 0) != onlyWarnings)
      problems += "exit status " + std::to_string(result.status) + " with \"" + result.err + "\" on standard error\n";
    problems += result.hung ? "hung\n" : scenario.verdict(scenario.files, dir, result);
    return result;
  };
  test::TempDir traces;
  std::string problems;
  test::Result clean = runOnce({"-o", traces.file("trace")}, problems);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_EQ(problems, "");
  const std::map<std::string, int> calls = callsIn(test::readFile(traces.file("trace")));
  int runs = 0, failures = 0;
  for (const auto& [call, times] : calls) {
    for (int when = 1; when <= times; ++when) {
      for (const char* fault : {"signal=SIGKILL", "error=EIO", "error=ENOSPC"}) {
        const std::string kind = fault;
        if (kind != "signal=SIGKILL" && !mayFailAtAll(call)) continue;
        if (kind == "error=ENOSPC" && !mayFindTheDiskFull(call)) continue;
        const std::string inject = "inject=" + call + ":" + fault + ":when=" + std::to_string(when);
        problems.clear();
        test::Result result = runOnce({"-o", "/dev/null", "-e", inject}, problems);
        ++runs;
        if (!problems.empty() && ++failures <= 10)
          ADD_FAILURE() << scenario.name << ", " << inject << ":\n"
                        << problems << "status " << result.status << ", stderr: " << result.err;
      }
    }
  }
  std::printf("[ every call ] %s: %zu kinds of call, %d runs, %d found wrong\n", scenario.name, calls.size(), runs,
              failures);
  std::fflush(stdout);
}

std::vector<std::size_t> triedAtEveryCall() {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < std::size(scenarios); ++i)
    if (scenarios[i].everyCall) rows.push_back(i);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryCall, ::testing::ValuesIn(triedAtEveryCall()),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = scenarios[row.param].name; *c; ++c) {
                             if (*c == '\'') continue;
                             if (!std::isalnum(static_cast<unsigned char>(*c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                             upper = false;
                           }
                           return name;
                         });

// A form makes its data file before its first question, and flushes the
// folder so that the new name survives a power cut. While that flush keeps
// failing, nothing is said saved; once one succeeds, the record is.
TEST(Faults, AFormWhoseNewFileIsNotFlushedIntoItsFolderSaysNothingSaved) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::string input = "Eve\neve\npw\n1\n5-3-1990\nn\n";
  for (const char* when : {"", ":when=1"}) {
    SCOPED_TRACE(std::string("fsync failing") + (*when ? " once" : " always"));
    test::TempDir dir;
    // Another operation made the journal: the form's own flush is the only
    // flush of the folder.
    ASSERT_EQ(test::operation(dir, {"bookEntry"}, "B\nA\n1\n1\n1\nn\n").status, 0);
    test::Result result = test::run(
        strace,
        {"-f", "-o", "/dev/null", "-e", std::string("inject=fsync:error=EIO") + when, LIBRARY_OP_EXE, "registeremp"},
        dir.path(), input, {test::leaksUnchecked()});
    bool flushedLater = *when != '\0';
    EXPECT_EQ(result.out.find("registered successfully") != std::string::npos, flushedLater) << result.out;
    EXPECT_EQ(result.status, flushedLater ? 0 : 1);
    EXPECT_EQ(result.err,
              flushedLater ? "" : "library-op: could not save the record to emp_rec.dat: Input/output error\n");
    EXPECT_EQ(test::readFile(dir.file("emp_rec.dat")).size(), flushedLater ? lib::employee::size : 0u);
  }
}

// `check` on a clean folder (a book with no copies left is no problem) says
// so; with the first read of any one data file failing, it says why and
// fails, and never that it found no problems.
TEST(Faults, CheckAfterAFailedReadNeverSaysNoProblems) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const Files clean = {
      {"stu_rec.dat", ann},
      {"emp_rec.dat", test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1990}, 1))},
      {"book_rec.dat", withQuantity(books, 0, 0)},
      // A returned loan and an open one.
      {"book_stu_map_rec.dat", oneIssue + newIssue},
      {"book_return_rec.dat", test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {3, 2, 2020}))},
  };
  test::TempDir dir;
  for (const auto& [name, bytes] : clean) test::writeFile(dir.file(name), bytes);
  test::Result result = test::operation(dir, {"check"});
  EXPECT_EQ(result.out, "7 records checked, no problems found\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::string folder = std::filesystem::canonical(dir.path());
  for (const auto& [name, bytes] : clean) {
    SCOPED_TRACE(name);
    result = test::run(strace,
                       {"-f", "-o", "/dev/null", "-e", "inject=pread64:error=EIO:when=1", "-P", folder + "/" + name,
                        LIBRARY_OP_EXE, "check"},
                       dir.path(), "", {test::leaksUnchecked()});
    // Nor a problem the failed read made up: the loans checked against
    // students, books or issues it never read.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "library-op: could not read " + name + ": Input/output error\n");
    EXPECT_EQ(result.status, 1);
  }
}

// `showDue` with loans of which none is due in its days (all due in 2020)
// still reads both loan files, and says a failed read of either as it did
// when it matched every return to its issue: it never says "0 due" then.
TEST(Faults, ShowDueWithNothingDueSaysAFailedReadOfEitherLoanFile) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const Files loans = {
      {"book_stu_map_rec.dat", oneIssue + newIssue},
      {"book_return_rec.dat", test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {3, 2, 2020}))},
  };
  test::TempDir dir;
  for (const auto& [name, bytes] : loans) test::writeFile(dir.file(name), bytes);
  const std::string header = test::operation(dir, {"showDue"}).out;
  ASSERT_EQ(header.substr(header.size() - 6), "0 due\n");
  const std::string folder = std::filesystem::canonical(dir.path());
  for (const auto& [name, bytes] : loans) {
    SCOPED_TRACE(name);
    test::Result result = test::run(strace,
                                    {"-f", "-o", "/dev/null", "-e", "inject=pread64:error=EIO:when=1", "-P",
                                     folder + "/" + name, LIBRARY_OP_EXE, "showDue"},
                                    dir.path(), "", {test::leaksUnchecked()});
    EXPECT_EQ(result.out, header.substr(0, header.size() - 6));
    EXPECT_EQ(result.err, "library-op: could not read " + name + ": Input/output error\n");
    EXPECT_EQ(result.status, 1);
  }
}

// ---------------------------------------------------------------------------
// A full disk shared by two consoles.

// Whether this process's / is a mount point: not in a chroot of a folder.
// Mount points are listed as seen from the process's root, and only those
// below it.
bool rootIsAMountPoint() {
  std::istringstream mounts(test::readFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/") return true;
  }
  return false;
}

// A small filesystem of its own, mounted in a private mount namespace on a
// fresh directory; unmounted at the end. The namespace's mounts are made
// private first, so that the mount reaches no other namespace: in a chroot,
// whose / is no mount point, they cannot be.
class SmallDisk {
 public:
  SmallDisk() {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("a private mount namespace: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      const std::string failed = std::strerror(errno);
      why_ = std::string("mounting a small tmpfs where no other namespace sees it: ") +
             (rootIsAMountPoint() ? "making / private: " + failed
                                  : "this is a chroot, whose / is not a mount point to make private (" + failed + ")");
    } else if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      why_ = std::string("mounting a small tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (why_.empty()) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }  // empty when mounted
  const test::TempDir& dir() const { return dir_; }

  // Takes every free byte of the disk into one file.
  void fill() {
    int fd = ::open(dir_.file("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string chunk(4096, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    ::close(fd);
  }
  void makeRoom() { std::filesystem::remove(dir_.file("filler")); }

 private:
  test::TempDir dir_;
  std::string why_;
};

void enterStudent(test::PtySession& console, const std::string& name, int enrollNo) {
  console.readUntil("Enter student name : ");
  console.type(name + "\n" + name + "\npw\n20 3 " + std::to_string(enrollNo) + "\n");
}

TEST(Faults, FullDiskSharedByTwoConsolesKeepsEverySavedRecordAndNoPiece) {
  SmallDisk disk;
  if (!disk.why().empty()) GTEST_SKIP() << "needs " << disk.why();
  const test::TempDir& dir = disk.dir();
  std::vector<lib::student> earlier;
  // Keys of their own, as the form asks: none of the later ones.
  for (int i = 0; i < 55; ++i) earlier.push_back(test::student("S", test::numbered("s", i), "p", 1, 1, 1000 + i));
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(earlier));
  // The folder has been written to before the disk fills, so its journal is
  // there already, and the form's record is the one thing without room.
  ASSERT_EQ(test::operation(dir, {"registerstu"}, "S\ns55\np\n1 1 1055\nn\n").status, 0);
  earlier.push_back(test::student("S", "s55", "p", 1, 1, 1055));
  std::string before = test::bytesOf(earlier);  // 4032 bytes: 64 free in the page
  ASSERT_EQ(test::readFile(dir.file("stu_rec.dat")), before);
  // One page left free, which the private journal of each registration
  // takes (and gives back when it ends).
  test::writeFile(dir.file("spare"), std::string(4096, 's'));
  disk.fill();
  std::filesystem::remove(dir.file("spare"));

  test::PtySession waiting(LIBRARY_OP_EXE, {"registerstu"}, dir.path());  // its form is open throughout
  waiting.readUntil("Enter student name : ");
  {
    // Room for 64 of the 72 bytes: the write falls short.
    test::PtySession full(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
    enterStudent(full, "A", 1);
    std::string shown = full.readToEnd();
    EXPECT_EQ(shown.find("registered successfully"), std::string::npos) << shown;
    EXPECT_NE(shown.find("library-op: could not save the record to stu_rec.dat: No space left on device"),
              std::string::npos)
        << shown;
    EXPECT_EQ(full.wait(), 1);
  }
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), before);

  disk.makeRoom();
  waiting.type("B\nB\npw\n20 3 2\n");
  waiting.readUntil("Student registered successfully...");
  waiting.type("n\n");
  waiting.readToEnd();
  EXPECT_EQ(waiting.wait(), 0);
  test::PtySession later(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  enterStudent(later, "C", 3);
  later.readUntil("Student registered successfully...");
  later.type("n\n");
  later.readToEnd();
  EXPECT_EQ(later.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")),
            before + test::bytesOf(std::vector{test::student("B", "B", "pw", 20, 3, 2),
                                               test::student("C", "C", "pw", 20, 3, 3)}));
}

// An empty journal, as an operation that found the disk full leaves it,
// gets its whole page when the next operation takes the lock, before that
// one writes its intent or a byte of data: a disk that fills meanwhile still
// takes an issue that fits in its files.
TEST(Faults, AnEmptyJournalGetsItsPageBeforeTheDiskFills) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  SmallDisk disk;
  if (!disk.why().empty()) GTEST_SKIP() << "needs " << disk.why();
  const test::TempDir& dir = disk.dir();
  test::TempDir io;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  test::writeFile(dir.file("book_rec.dat"), books);
  test::writeFile(dir.file("book_stu_map_rec.dat"), oneIssue);  // room for another loan in its page
  test::writeFile(dir.file("library.journal"), "");
  test::writeFile(io.file("in"), "101\n111\n01-02-2024\n15-02-2024\n");
  // Stopped with the lock held and the recovery done, as it looks for what
  // a stopped operation left (the start looked once before, without the
  // lock): its intent not yet written.
  pid_t tracer = test::startTraced(dir.path(),
                                   {"-P", "library.journal.private", "-e", "inject=newfstatat:signal=SIGSTOP:when=2"},
                                   {"bookRelease"}, io.file("in"), io.file("out"));
  pid_t program = test::heldIn(tracer, SYS_newfstatat);
  ASSERT_GT(program, 0);
  disk.fill();
  ::kill(program, SIGCONT);
  bool hung = false;
  EXPECT_EQ(test::waitFor(tracer, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  EXPECT_NE(test::readFile(io.file("out")).find("Book issued successfully"), std::string::npos)
      << test::readFile(io.file("out"));
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), oneIssue + newIssue);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), withQuantity(books, 1, 4));
}

// ---------------------------------------------------------------------------
// Two consoles issuing the same book at the same moment: the stock falls
// exactly once for each issue record.

// One console is held up right after it has read the quantity (its second
// read of the book file is slowed down), while the other issues the same book.
TEST(Faults, IssueHeldUpAfterReadingTheStockIsNotOvertaken) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir, io;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  test::writeFile(dir.file("book_rec.dat"), books);
  const std::string input = "101\n111\n01-02-2024\n15-02-2024\n";
  test::writeFile(io.file("in"), input);
  pid_t slow = test::startTraced(dir.path(), {"-P", "book_rec.dat", "-e", "inject=pread64:delay_exit=1500000:when=2"},
                                 {"bookRelease"}, io.file("in"), "/dev/null");
  timespec pause{0, 700'000'000};
  ::nanosleep(&pause, nullptr);  // the slow one has read the quantity and waits
  test::Result fast = test::operation(dir, {"bookRelease"}, input);
  bool hung = false;
  EXPECT_EQ(test::waitFor(slow, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  EXPECT_EQ(fast.status, 0);
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), newIssue + newIssue);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), withQuantity(books, 1, 3));
}

// An ending signal while the stock update waits on its read (held up there)
// takes effect once the operation is over: the issue record and the stock
// agree.
TEST(Faults, EndingSignalDuringTheStockUpdateWaitsForItsEnd) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  test::writeFile(dir.file("book_rec.dat"), books);
  test::writeFile(io.file("in"), "101\n111\n01-02-2024\n15-02-2024\n");
  // The second read of the book file is the update's.
  pid_t tracer = test::startTraced(dir.path(), {"-P", "book_rec.dat", "-e", "inject=pread64:delay_exit=1500000:when=2"},
                                   {"bookRelease"}, io.file("in"), "/dev/null");
  // The writers' journal is made when the operation takes its lock, just
  // before the update reads the stock; then the program is in that read,
  // held up for a second and a half.
  auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
  pid_t program = 0;
  auto inUpdateRead = [&] {
    if (!test::exists(dir.file("library.journal"))) return false;
    if ((program = test::tracedProgram(tracer)) <= 0) return false;
    return test::readFile("/proc/" + std::to_string(program) + "/syscall")
               .rfind(std::to_string(SYS_pread64) + " ", 0) == 0;
  };
  while (!inUpdateRead()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never reached the update's read";
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(program, SIGTERM);
  bool hung = false;
  EXPECT_EQ(test::waitFor(tracer, std::chrono::steady_clock::now() + test::hangGuard, hung), 128 + SIGTERM);
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), newIssue);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), withQuantity(books, 1, 4));
}

// Two staff consoles issuing one book over and over.
TEST(Faults, ConcurrentIssuesOfOneBookLowerTheStockOnceEach) {
  constexpr int perConsole = 200;
  test::MemoryDir dir;
  if (!dir.made()) GTEST_SKIP() << "needs a directory in /dev/shm, where many synced issues are quick";
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee("Eve", "eve", "pw", {1, 2, 1990}, 7)));
  test::writeFile(dir.file("stu_rec.dat"), ann);
  // A copy on the shelf for every issue.
  constexpr std::int32_t stock = 2 * perConsole;
  test::writeFile(dir.file("book_rec.dat"), withQuantity(books, 1, stock));
  std::string inputs[2];
  for (int console = 0; console < 2; ++console) {
    std::string input = "eve\npw\n";
    for (int i = 0; i < perConsole; ++i) input += "2\n101\n111\n1-1-2020\n2-2-2020\n";
    inputs[console] = dir.file("input" + std::to_string(console));
    test::writeFile(inputs[console], input + "3\n");
  }
  test::runTwoAtOnce(dir.path(), "emplogin", inputs);
  std::size_t issues = test::readFile(dir.file("book_stu_map_rec.dat")).size() / lib::bookStuMap::size;
  EXPECT_EQ(issues, 2u * perConsole);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")),
            withQuantity(books, 1, stock - static_cast<std::int32_t>(issues)));
}

// ---------------------------------------------------------------------------
// Only the folder's own regular files are data files.

TEST(Faults, LinksFifosAndDirectoriesAreRefusedAndNothingGoesThroughThem) {
  const struct {
    const char* kind;
    std::function<void(const test::TempDir& dir, const test::TempDir& elsewhere)> make;
  } kinds[] = {
      {"link to a file elsewhere",
       [](const test::TempDir& dir, const test::TempDir& elsewhere) {
         test::writeFile(elsewhere.file("target"), ann + "torn");
         std::filesystem::create_symlink(elsewhere.file("target"), dir.file("stu_rec.dat"));
       }},
      {"dangling link",
       [](const test::TempDir& dir, const test::TempDir& elsewhere) {
         std::filesystem::create_symlink(elsewhere.file("target"), dir.file("stu_rec.dat"));
       }},
      {"FIFO", [](const test::TempDir& dir, const test::TempDir&) { ::mkfifo(dir.file("stu_rec.dat").c_str(), 0644); }},
      {"directory", [](const test::TempDir& dir,
                       const test::TempDir&) { std::filesystem::create_directory(dir.file("stu_rec.dat")); }},
  };
  const struct {
    std::vector<std::string> arguments;
    std::string input, out, err;
  } operations[] = {
      {{"showallstu"}, "", test::studentHeader, "library-op: could not read stu_rec.dat: not a regular file\n"},
      // Said before the first question: no one answers a form that cannot
      // be saved. DIR stands for the data folder.
      {{"registerstu"},
       "Bob\nbob\npb\n21 4 102\nn\n",
       "",
       "library-op: cannot write in the data folder DIR: stu_rec.dat is not a regular file\n"},
      {{"stulogin"},
       "ann\npw\n",
       "Enter username: Enter password: ",
       "library-op: could not read stu_rec.dat: not a regular file\n"},
      {{"bookRelease"},
       "101\n",
       "Enter student enrollment no: ",
       "library-op: could not read stu_rec.dat: not a regular file\n"},
      {{"export", "students"},
       "",
       "name,username,age,semester,enrollNo\r\n",
       "library-op: could not read stu_rec.dat: not a regular file\n"},
      {{"import", "students", "/dev/stdin"},
       "name,username,password,age,semester,enrollNo\nBob,bob,pb,21,4,102\n",
       "",
       "library-op: could not read stu_rec.dat: not a regular file\n"},
  };
  for (const auto& kind : kinds) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + operation.arguments[0]);
      test::TempDir dir, elsewhere;
      kind.make(dir, elsewhere);
      test::Result result = test::operation(dir, operation.arguments, operation.input);
      std::string err = operation.err;
      if (std::size_t at = err.find("DIR"); at != std::string::npos)
        err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
      EXPECT_FALSE(result.hung);
      EXPECT_EQ(result.out, operation.out);
      EXPECT_EQ(result.err, err);
      EXPECT_EQ(result.status, 1);
      // Nothing was cut, written or created through a link.
      if (std::string(kind.kind) == "link to a file elsewhere")
        EXPECT_EQ(test::readFile(elsewhere.file("target")), ann + "torn");
      else
        EXPECT_FALSE(test::exists(elsewhere.file("target")));
    }
  }
}

// ---------------------------------------------------------------------------
// Standard streams.

TEST(Faults, ClosedStandardStreamsNeverBecomeADataFile) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const std::string input = "Bob\nbob\npb\n21 4 102\nn\n";
  const std::string prompts =
      "Enter student name : Enter student user name : Enter student password : Enter student age : "
      "Enter student semester : Enter student enroll no : ";
  const struct {
    int closed;
    const char* output;
    int status;
    std::string stored;
    // A write to standard output failing at the given use, made by strace.
    std::string inject = {};
  } cases[] = {
      {0, "out", 0, ""},  // with its input closed the form reads nothing and saves nothing
      {1, "out", 0, bob},
      {2, "out", 0, bob},
      // The failing first prompt is reported where standard error was.
      {2, "/dev/full", 1, ""},
      // The success message fails while the journal and the data file are
      // open: its report must go to neither. The six prompts come first.
      {2, "out", 1, bob, "write:error=ENOSPC:when=7"},
  };
  // The journal a registration leaves: the same for every row that stores,
  // but for the number that tells one intent from the next.
  test::TempDir plain;
  ASSERT_EQ(test::operation(plain, {"registerstu"}, input).status, 0);
  const std::string journal = test::readFile(plain.file("library.journal"));
  ASSERT_GE(journal.size(), 32u);
  bool untried = false;
  for (const auto& c : cases) {
    SCOPED_TRACE("descriptor " + std::to_string(c.closed) + " closed, output to " + c.output + " " + c.inject);
    if (!c.inject.empty() && ::access(strace, X_OK) != 0) {
      untried = true;
      continue;
    }
    test::TempDir dir, io;
    test::writeFile(io.file("in"), input);
    const std::string output = c.output[0] == '/' ? c.output : io.file(c.output);
    std::vector<std::string> arguments = {"registerstu"};
    const char* program = LIBRARY_OP_EXE;
    if (!c.inject.empty()) {
      program = strace;
      arguments = {"-o", "/dev/null", "-P", output, "-e", "inject=" + c.inject, LIBRARY_OP_EXE, "registerstu"};
    }
    Spawned run = spawn(
        dir.path(), arguments,
        [&] {
          redirect(0, io.file("in"), O_RDONLY);
          redirect(1, output, O_WRONLY | O_CREAT);
          redirect(2, io.file("err"), O_WRONLY | O_CREAT);
          ::close(c.closed);
          ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // LeakSanitizer cannot run under ptrace
        },
        program);
    EXPECT_EQ(run.status, c.status);
    std::string stored = test::exists(dir.file("stu_rec.dat")) ? test::readFile(dir.file("stu_rec.dat")) : "";
    EXPECT_EQ(stored, c.stored);
    if (!c.inject.empty()) {
      EXPECT_EQ(test::readFile(output), prompts) << "the failure did not hit the success message";
    }
    if (c.stored.empty()) continue;
    std::string left = test::readFile(dir.file("library.journal"));
    EXPECT_TRUE(sameIntent(left, journal))
        << "the journal holds something else: " << ::testing::PrintToString(left.substr(0, 80));
  }
  if (untried) GTEST_SKIP() << "strace is not installed: a failure at the success message was not tried";
}

TEST(Faults, FailedWritesToStandardOutputAreReportedAndAClosedPipeIsQuiet) {
  test::TempDir dir, io;
  test::writeFile(dir.file("book_rec.dat"), books);
  for (const char* program : {"library", "library-op"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> arguments = {"showallbooks"};
    pid_t child = ::fork();
    if (child == 0) {
      test::defaultSignals();
      redirect(1, "/dev/full", O_WRONLY);
      redirect(2, io.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      if (std::string(program) == "library") ::execl(LIBRARY_EXE, LIBRARY_EXE, static_cast<char*>(nullptr));
      ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "showallbooks", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool hung = false;
    EXPECT_EQ(test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung), 1);
    EXPECT_EQ(test::readFile(io.file("err")), std::string(program) + ": write error: No space left on device\n");
  }

  // A reader that goes away: ended by SIGPIPE, or quietly with status 1 when
  // SIGPIPE is ignored.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += books;
  test::writeFile(dir.file("book_rec.dat"), many);
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE by default");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[0]);
    Spawned run = spawn(dir.path(), {"showallbooks"}, [&] {
      ::signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      ::dup2(pipe[1], 1);
      redirect(2, io.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
    });
    ::close(pipe[1]);
    EXPECT_EQ(run.status, ignored ? 1 : 128 + SIGPIPE);
    EXPECT_EQ(test::readFile(io.file("err")), "");
  }
}

// Input left non-blocking by another program is waited for, not taken for
// its end.
TEST(Faults, NonBlockingInputIsWaitedFor) {
  test::TempDir dir, io;
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::close(pipe[0]);
    timespec pause{0, 300'000'000};
    ::nanosleep(&pause, nullptr);  // the form is waiting by now
    std::string input = "Bob\nbob\npb\n21 4 102\nn\n";
    for (char c : input) {
      ssize_t ignored = ::write(pipe[1], &c, 1);
      (void)ignored;
      timespec gap{0, 5'000'000};
      ::nanosleep(&gap, nullptr);
    }
    ::_exit(0);
  }
  Spawned run = spawn(dir.path(), {"registerstu"}, [&] {
    ::dup2(pipe[0], 0);
    redirect(1, io.file("out"), O_WRONLY | O_CREAT);
  });
  ::close(pipe[0]);
  ::close(pipe[1]);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), bob);
  EXPECT_NE(test::readFile(io.file("out")).find("Student registered successfully..."), std::string::npos);
}

// A read of standard input that fails is no end of input: the program says
// so in one line and ends with status 1, and the answer the failure cut
// short is never taken, where the end of input would take it (a last line
// without a line break is still an answer). From a file, and at a terminal,
// through the line editor and with echo off; strace fails the read of the
// one file or terminal the program reads as its standard input.
TEST(Faults, AFailedReadOfStandardInputIsAnErrorNotItsEnd) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const std::string said = "library-op: could not read standard input: Input/output error";
  const Files accounts{{"stu_rec.dat", ann}};
  auto failingRead = [](int when) { return "inject=read:error=EIO:when=" + std::to_string(when); };
  struct FromFile {
    const char* what;
    const char* operation;
    std::string input;
    int when;  // the read of standard input that fails
    std::string success;
  };
  const FromFile fromFiles[] = {
      {"a form, its last answer without a line break", "registerstu", "Bob\nbob\npb\n21 4 102", 2,
       "Student registered successfully"},
      {"a form, its first read", "registerstu", "Bob\nbob\npb\n21 4 102\nn\n", 1, "Student registered successfully"},
      {"a login, its password without a line break", "stulogin", "ann\npw", 2, "Login successfull"},
  };
  for (const FromFile& row : fromFiles) {
    SCOPED_TRACE(row.what);
    test::TempDir dir, io;
    for (const auto& [name, bytes] : accounts) test::writeFile(dir.file(name), bytes);
    const std::string input = std::filesystem::canonical(io.path()).string() + "/input";
    test::writeFile(input, row.input);
    // At the end of input the same bytes are answers.
    test::TempDir twin;
    for (const auto& [name, bytes] : accounts) test::writeFile(twin.file(name), bytes);
    ASSERT_NE(test::operation(twin, {row.operation}, row.input).out.find(row.success), std::string::npos);

    std::vector<std::string> command{"-c",
                                     "exec \"$0\" -o /dev/null -P \"$1\" -e \"$2\" \"$3\" \"$4\" < \"$1\"",
                                     strace,
                                     input,
                                     failingRead(row.when),
                                     LIBRARY_OP_EXE,
                                     row.operation};
    test::Result result = test::run("/bin/sh", command, dir.path(), "", {test::leaksUnchecked()});
    EXPECT_EQ(result.err, said + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find(row.success), std::string::npos) << result.out;
    for (const auto& [name, bytes] : accounts) EXPECT_EQ(test::readFile(dir.file(name)), bytes) << name;
  }

  struct AtTerminal {
    const char* what;
    const char* operation;
    std::vector<std::pair<std::string, std::string>> answers;  // prompt, then the keys typed at it
    int when;
    std::string success;
    // The failing read is the last prompt's first: strace fails it as it
    // is made, so that prompt never waits with echo off long enough to see.
    bool failsAsItIsMade = false;
  };
  const AtTerminal atTerminal[] = {
      // One read a key: the third key's fails, with two of its line typed.
      {"a form, in the line editor",
       "registerstu",
       {{"Enter student name : ", "Bob"}},
       3,
       "Student registered successfully"},
      // The user name's four keys, then the password's line in one read.
      {"a login's password, with echo off",
       "stulogin",
       {{"Enter username: ", "ann\r"}, {"Enter password: ", "pw\r"}},
       5,
       "Login successfull",
       true},
  };
  for (const AtTerminal& row : atTerminal) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : accounts) test::writeFile(dir.file(name), bytes);
    const std::string command = "exec env \"$1\" \"$0\" -o /dev/null -P \"$(tty)\" -e \"$2\" \"$3\" \"$4\"";
    ::setenv("TERM", "xterm", 1);
    test::PtySession session(
        "/bin/sh",
        {"-c", command, strace, test::leaksUnchecked(), failingRead(row.when), LIBRARY_OP_EXE, row.operation},
        dir.path());
    for (const auto& [prompt, keys] : row.answers) {
      session.readUntil(prompt);
      const bool last = &prompt == &row.answers.back().first;
      if (!(last && row.failsAsItIsMade)) {  // the editor, or the password's read, waits
        ASSERT_TRUE(session.echoBecomes(false)) << "at " << prompt;
      }
      session.type(keys);
    }
    std::string shown = session.readToEnd();
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
    EXPECT_EQ(shown.find(row.success), std::string::npos) << shown;
    EXPECT_EQ(session.wait(), 1);
    EXPECT_TRUE(session.echoing());
    for (const auto& [name, bytes] : accounts) EXPECT_EQ(test::readFile(dir.file(name)), bytes) << name;
  }
}

// ---------------------------------------------------------------------------
// Endless input.

TEST(Faults, AnEndlessNumberTakesNoMoreMemoryThanAShortOne) {
  test::TempDir dir, io;
  // The cost typed is `zeros` zero digits between `before` and `after`;
  // written in pieces, so that this process never holds it either.
  auto peak = [&](const std::string& before, std::size_t zeros, const std::string& after) {
    {
      std::ofstream in(io.file("in"), std::ios::binary | std::ios::trunc);
      in << "T\nA\nI\n1\n" << before;
      std::string chunk(1 << 20, '0');
      for (std::size_t left = zeros; left > 0; left -= std::min(left, chunk.size()))
        in.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
      in << after << "\nn\n";
    }
    std::filesystem::remove(dir.file("book_rec.dat"));
    Spawned run = spawn(dir.path(), {"bookEntry"}, [&] {
      redirect(0, io.file("in"), O_RDONLY);
      redirect(1, "/dev/null", O_WRONLY);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), test::bytesOf(test::book("T", "A", "I", 1, 1.0f)));
    return run.peakKiB;
  };
  long shortPeak = peak("1.", 1, "");
  long longPeak = peak("0.", 100'000'000, "1e100000001");  // 1.0, a hundred million digits on
  EXPECT_LT(longPeak - shortPeak, 8 * 1024) << "KiB more for the long number";
}

// A sparse return file that claims a gigabyte of returns, read under
// `ulimit -v 1000000`: the counts are sized by what is read, not by what the
// file claims.
TEST(Faults, SparseReturnFileUnderAMemoryLimitIsListed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  test::TempDir dir, io;
  int fd = ::open(dir.file("book_return_rec.dat").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  Spawned run = spawn(dir.path(), {"showOverdue", "1-1-2020"}, [&] {
    rlimit limit{1000000ul * 1024, 1000000ul * 1024};
    ::setrlimit(RLIMIT_AS, &limit);
    redirect(1, io.file("out"), O_WRONLY | O_CREAT);
    redirect(2, io.file("err"), O_WRONLY | O_CREAT);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::readFile(io.file("out")), test::overdueHeader + "0 overdue\n");
  EXPECT_EQ(test::readFile(io.file("err")), "");
}

// A write past the file size limit (ulimit -f) ends the program, as SIGXFSZ
// does, but only once the import has cut back what it wrote: nothing of its
// records stays.
TEST(Faults, ImportPastTheFileSizeLimitLeavesNothing) {
  test::TempDir dir, io;
  std::string csv = "name,author,isbn,quantity,costPerUnit\n";
  for (int i = 0; i < 200; ++i) csv += "Title " + std::to_string(i) + ",A,I,1,1\n";
  test::writeFile(io.file("books.csv"), csv);
  Spawned run = spawn(dir.path(), {"import", "books", io.file("books.csv")}, [&] {
    rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    redirect(1, io.file("out"), O_WRONLY | O_CREAT);
    redirect(2, io.file("err"), O_WRONLY | O_CREAT);
  });
  EXPECT_EQ(run.status, 128 + SIGXFSZ);
  EXPECT_EQ(test::readFile(io.file("out")), "");
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), "");
}

}  // namespace

namespace {

// Running out of memory in an import, under an address-space limit (ulimit
// -v) too small for its rows, is one line on standard error and status 1,
// never an abort or a core, and the data file is as it was.
TEST(Faults, ImportOutOfMemoryIsOneLineAndLeavesTheFile) {
  constexpr rlim_t limit = 24 * 1024 * 1024;
  auto underLimit = [&](const test::TempDir& dir, const test::TempDir& io) {
    return spawn(dir.path(), {"import", "books", io.file("books.csv")}, [&] {
      rlimit space{limit, limit};
      ::setrlimit(RLIMIT_AS, &space);
      redirect(1, io.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
      redirect(2, io.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
    });
  };
  const std::string header = "name,author,isbn,quantity,costPerUnit\n";
  const std::string before = test::bytesOf(test::book("Kept", "A", "K", 1, 1));
  {
    test::TempDir dir, io;
    test::writeFile(io.file("books.csv"), header + "T,A,I,1,1\n");
    if (underLimit(dir, io).status != 0)
      GTEST_SKIP() << "library-op cannot import one row under a " << (limit >> 20)
                   << " MiB address-space limit here (a sanitized build reserves far more)";
  }
  test::TempDir dir, io;
  // 24 bytes a row for the duplicate check alone: more than the limit.
  std::string csv = header;
  for (int i = 0; i < 1'200'000; ++i) csv += "T,A,I" + std::to_string(i) + ",1,1\n";
  test::writeFile(io.file("books.csv"), csv);
  test::writeFile(dir.file("book_rec.dat"), before);
  Spawned run = underLimit(dir, io);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::readFile(io.file("out")), "");
  EXPECT_EQ(test::readFile(io.file("err")), "library-op: not enough memory\n");
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), before);
}

}  // namespace
