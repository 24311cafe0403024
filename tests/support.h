// Helpers for tests that drive the built programs as a user would: a fresh
// temporary directory, bytes typed into standard input, and standard output
// and the data files read back byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/format.h"
#include "records/records.h"

namespace test {

// The tracer the fault and crash tests inject failures and delays with.
inline constexpr const char* strace = "/usr/bin/strace";

// Why this process may not look into a running program, or "" when it may.
// The programs make themselves non-dumpable, so that only a process with the
// right to trace any other (the superuser) may read their /proc/PID/fd and
// /proc/PID/syscall: where a test sees which call a program sits in, and
// where strace's -P and -y see which file a descriptor names. Found by
// trying, once, on a child made non-dumpable as the programs make
// themselves. A test that needs it skips with this as its reason.
const std::string& programsUnwatchable();

// Kills every process in the tree under `root`, `root` included: a stopped
// one too, and the program under a tracer. All are found before any is
// killed, so that none escapes to init on the way. Returns the wait status
// of `root`, this process's child, or -1 when it was not one.
int endTree(pid_t root);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A test run with the current directory set to a fresh one, as a program
// run there would find its data folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir dir_;

 private:
  char previous_[4096];
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;    // exit status, or 128 + signal
  bool hung = false;  // killed by the guard below
};

// Runs `program` with `arguments` in `directory`, with `input` as its whole
// standard input and `extraEnvironment` ("NAME=value") added to its own.
// A guard against programs that never end, not a measure of speed: one that
// runs past 20 seconds, or writes more than 64 MiB, is killed and marked hung.
Result run(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
           const std::string& input = "", const std::vector<std::string>& extraEnvironment = {});

// In a child just forked to start a program: every signal back to its
// default action and none blocked, whatever this process set (it ignores
// SIGPIPE) or was started with (nohup ignores SIGHUP), so that the program
// starts the same however the tests are run.
void defaultSignals();

// Waits for `child` until `deadline`, killing it then and setting `hung`.
// Returns its exit status, or 128 + signal.
int waitFor(pid_t child, std::chrono::steady_clock::time_point deadline, bool& hung);
inline constexpr std::chrono::seconds hangGuard{20};

inline Result library(const TempDir& dir) { return run(LIBRARY_EXE, {}, dir.path()); }
inline Result operation(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& input = "") {
  return run(LIBRARY_OP_EXE, arguments, dir.path(), input);
}

// Starts `library-op operation` in `directory` with standard input read from
// `inputPath` and both outputs written to `outputPath`. With a `gate`, the
// program starts only once the gate's write end is closed everywhere.
pid_t startOperation(const std::string& directory, const char* operation, const std::string& inputPath,
                     const std::string& outputPath, const int* gate = nullptr);
// The same with arguments after the operation's name (`arguments[0]`).
pid_t startOperation(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::string& inputPath, const std::string& outputPath, const int* gate = nullptr);

// The environment entry that turns LeakSanitizer off, keeping any other
// sanitizer option: it cannot run under strace's ptrace.
std::string leaksUnchecked();

// As `startOperation`, with library-op run by strace, given `options` after
// "-f -o /dev/null", and leak checking off.
pid_t startTraced(const std::string& directory, const std::vector<std::string>& options,
                  const std::vector<std::string>& arguments, const std::string& inputPath,
                  const std::string& outputPath);

// The program that the strace started as `tracer` runs; 0 until it runs.
pid_t tracedProgram(pid_t tracer);

// Waits until a thread of that program (the one that reads, of a listing
// made by two) sits in the system call `call` (a SYS_ number), held there
// by a delay or stopped by a signal that strace injected: there at several
// looks in a row, not only for the moment strace takes at every call. Its
// pid, or 0 when it is not there within the hang guard.
pid_t heldIn(pid_t tracer, long call);

// Wakes `program` (stopped by strace's injected SIGSTOP, at each of its
// threads' stops) until `tracer` ends; its wait status, or -1 when it does
// not end within the hang guard (then killed).
int continueToEnd(pid_t tracer, pid_t program);

// Runs two consoles in `directory` on the inputs in `inputs` (files), started
// together, and waits for both to end by themselves with status 0.
void runTwoAtOnce(const std::string& directory, const char* operation, const std::string (&inputs)[2]);

// Another process holding locks (flock) until this is destroyed: the
// writers' lock at `path`, exclusive, as a writer holds it; or, made by
// `sharedByReader`, a shared lock on every file of `folder` (the folder
// included) that the user `uid` can open, as a reader could hold them.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  static LockHolder sharedByReader(const std::string& folder, uid_t uid);
  ~LockHolder();
  LockHolder(LockHolder&& other) noexcept;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  LockHolder& operator=(LockHolder&&) = delete;

  bool held() const { return held_; }
  // The names it holds, one a line.
  const std::string& names() const { return names_; }

 private:
  // Runs `take` in the child, which gives the names it locked, or nothing
  // when it failed.
  explicit LockHolder(const std::function<std::optional<std::string>()>& take);

  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
  std::string names_;
};

// A fresh directory in memory (/dev/shm), removed with everything in it at
// the end. There a sync costs next to nothing, so a console appends as fast
// as it can.
class MemoryDir {
 public:
  MemoryDir();
  ~MemoryDir();
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The day `days` after today as `date` gives it with TZ set to `zone`,
// "DD-MM-YYYY": a test's own clock, read the way the program reads its own.
std::string dayIn(const std::string& zone, int days = 0);

// The line a restore of the backup in `folder` starts with: when its
// manifest says it was made, in local time, as `date` gives it.
std::string whenMade(const std::string& folder);

// Which file `path` names (a link itself), as the journal names it.
lib::FileId idOf(const std::string& path);

// `prefix` followed by `n` ("I7"): the keys and names of a numbered fixture.
// Appended, not `"I" + std::to_string(n)`, which GCC 12 warns of (a false
// -Wrestrict in the inlined insert).
std::string numbered(const std::string& prefix, long long n);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

template <class R> std::string bytesOf(const R& record) {
  std::string bytes(R::size, '\0');
  lib::encode(record, bytes.data());
  return bytes;
}
template <class R> std::string bytesOf(const std::vector<R>& records) {
  std::string bytes;
  for (const R& record : records) bytes += bytesOf(record);
  return bytes;
}

inline lib::TextField text(const std::string& value) { return *lib::TextField::from(value); }

// Record builders in field order.
lib::student student(const std::string& name, const std::string& username, const std::string& password, int age,
                     int semester, int enrollNo);
lib::employee employee(const std::string& name, const std::string& username, const std::string& password, lib::date dob,
                       int empId);
lib::book book(const std::string& name, const std::string& author, const std::string& isbn, int quantity,
               float costPerUnit);
lib::bookStuMap issue(const std::string& isbn, int enrollNo, lib::date doi, lib::date dor);
// The whole text `which` of the record keyed by `number` or `isbn`.
lib::wholeText wholeText(std::int32_t which, int number, const std::string& isbn, const std::string& text);

// The fixed texts the listings start with.
extern const std::string studentHeader, bookHeader, employeeHeader, issueHeader;
// The headers of the overdue, due and borrower listings: the issued-books
// columns, then the names (and the days overdue); and of a student's history,
// the issued-books columns and the day each loan came back.
extern const std::string overdueHeader, dueHeader, borrowerHeader, historyHeader;

}  // namespace test
