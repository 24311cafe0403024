/*
 * Starts the programs under test as child processes, feeds and watches them, and gives tests the
 * files, records and expected header texts to compare with. run builds the argument and
 * environment arrays, forks, pumps the three pipes with poll and leaves the last wait to waitFor,
 * which ends an overdue child through endTree. The background starters share start, and heldIn and
 * continueToEnd take the strace pid that startTraced returns. Process states are read from /proc
 * through readFile, whose empty result for a missing file stands for "no such process". LockHolder
 * keeps locks in a forked child and talks to it over two pipes, one to report and one to release.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "journal/committed.h"
#include "records/registry.h"

extern char** environ;

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace test {

TempDir::TempDir() {
  // mkdtemp writes the chosen letters over the X's in place, so the buffer must be writable, and
  // path_ may be set only after the call.
  std::string pattern = std::filesystem::temp_directory_path() / "library-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

namespace {

using Clock = std::chrono::steady_clock;
// 67,108,864 bytes, counted over standard output and standard error together.
constexpr std::size_t outputGuard = 64u << 20;

// Builds the null-ended array that exec expects. The pointers lead into the strings' own buffers,
// so `strings` must outlive the list and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// The current environment with `extra` entries in place of those of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> entries = extra;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view current = *entry;
    bool replaced = false;
    // Whole names are compared, up to the '='. With "TZ=UTC" in `extra`, an inherited "TZ=CET" is
    // dropped, while "TZDIR=/x" stays.
    for (const std::string& e : extra)
      replaced = replaced || current.substr(0, current.find('=')) == e.substr(0, e.find('='));
    if (!replaced) entries.emplace_back(current);
  }
  return entries;
}

}  // namespace

void defaultSignals() {
  // Ignored signals and the blocked mask both survive an exec, so they have to be reset in the
  // child before it. The two signals skipped here cannot have their action changed.
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// The children of `pid`, of all its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code failed;
  // The kernel lists children under the thread that forked them, so every task is visited. For a
  // process that is already gone, `failed` is set and the loop has nothing to visit.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
    std::istringstream list(readFile(task.path().string() + "/children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

// Lists a parent before its children, so endTree signals from the root downwards.
void addTree(pid_t root, std::vector<pid_t>& tree) {
  tree.push_back(root);
  for (pid_t child : childrenOf(root)) addTree(child, tree);
}

bool isZombie(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and ')'. In "12 (a) b) Z 1" the last ')' is the
  // one before the state, which stands two characters on. An empty text, from a process that has
  // gone, counts as not a zombie.
  std::size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z';
}

// A test that fails part-way (an ASSERT, a throw) may leave running what it
// started: a program stopped by strace's injected SIGSTOP stays stopped
// forever, and the next runs meet its locks. So whatever a test leaves is
// ended as it ends, and named, since it is a fault to leave it.
class EndsWhatATestLeaves : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    // Only direct children are looked up here; endTree finds their descendants. A zombie is not
    // reported, having ended by itself, but it still goes through endTree, which reaps it.
    for (pid_t child : childrenOf(::getpid())) {
      if (!isZombie(child))
        std::fprintf(stderr, "%s.%s left process %d running: ended\n", info.test_suite_name(), info.name(),
                     static_cast<int>(child));
      endTree(child);
    }
  }
};

// The initializer runs before main, so the listener is in place before the first test without any
// call from a test program. The listener list takes ownership of the object.
[[maybe_unused]] const bool endingWhatTestsLeave = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new EndsWhatATestLeaves);
  return true;
}();

}  // namespace

int endTree(pid_t root) {
  std::vector<pid_t> tree;
  addTree(root, tree);
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t done;
  // Only a direct child can be waited for, so the descendants are killed but not reaped here. A
  // signal that interrupts the wait must not be taken for a failure.
  while ((done = ::waitpid(root, &status, 0)) < 0 && errno == EINTR) {
  }
  return done == root ? status : -1;
}

const std::string& programsUnwatchable() {
  // The probe runs at the first call, and later calls return the same string.
  static const std::string reason = []() -> std::string {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return "could not try whether the programs' /proc may be read: no pipe";
    pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_DUMPABLE, 0);
      ::close(ready[1]);  // keeps its read end: a descriptor to look up
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // Nothing is ever written to this pipe. The read returns 0 when the child closes its write
    // end, which it does after the prctl, so the look into /proc below cannot come too early. The
    // parent's own write end has to be closed first, or the read would not end.
    while (child > 0 && ::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const std::string proc = "/proc/" + std::to_string(child);
    char target[256];
    // The child inherited the read end under the same number, so that entry must exist in its fd
    // folder. Failing to read it therefore means no permission, not a missing descriptor.
    bool seen = child > 0 &&
                ::readlink((proc + "/fd/" + std::to_string(ready[0])).c_str(), target, sizeof target) > 0 &&
                !readFile(proc + "/syscall").empty();
    ::close(ready[0]);
    if (child > 0) endTree(child);
    if (seen) return "";
    return "needs the superuser: the programs make themselves non-dumpable, so only root may read their "
           "/proc/PID/fd and /proc/PID/syscall, where this test, or strace's -P and -y, looks";
  }();
  return reason;
}

// Polls about every millisecond instead of blocking, so that the deadline can be applied. Returns
// -1 when `child` cannot be waited for. A child that ends just before the kill keeps its own exit
// status, though `hung` is set.
int waitFor(pid_t child, Clock::time_point deadline, bool& hung) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0) return -1;
    if (Clock::now() >= deadline) {
      hung = true;
      status = endTree(child);
      break;
    }
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGPIPE is ignored, and stays so after the return, because a program may close its input early.
// The write then fails with EPIPE instead of ending the test runner.
Result run(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
           const std::string& input, const std::vector<std::string>& extraEnvironment) {
  ::signal(SIGPIPE, SIG_IGN);
  // Everything that allocates is prepared before the fork, which leaves the child only system
  // calls to make before the exec.
  std::vector<std::string> argumentStrings{program};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argumentStrings);
  std::vector<std::string> environmentStrings = environmentWith(extraEnvironment);
  std::vector<char*> envp = pointers(environmentStrings);

  // The pipe ends close at the exec, while the copies dup2 makes on 0, 1 and 2 stay open. If the
  // program inherited in[1], its own copy would keep its standard input from ever reaching the
  // end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // One deadline covers feeding, draining and the final wait together.
  auto deadline = Clock::now() + hangGuard;
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    defaultSignals();  // the program gets the defaults, not the runner's
    // 126 and 127 follow the shell's convention: the folder could not be entered, or the program
    // could not be started. A test sees them as the status.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);  // a full pipe must not stall the guard

  // Feed the input and drain both outputs together, so no pipe fills up.
  Result result;
  std::size_t fed = 0;
  int fds[3] = {in[1], out[0], err[0]};
  // With nothing to feed, closing the write end at once gives the program end of input. poll skips
  // an entry whose descriptor is -1.
  if (input.empty()) {
    ::close(fds[0]);
    fds[0] = -1;
  }
  while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
    // Worked out afresh each round, so the poll timeout cannot reach past the deadline. Less than
    // a whole millisecond counts as 0 and ends the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || result.out.size() + result.err.size() > outputGuard) break;
    pollfd polled[3] = {{fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    // After EINTR the revents are still the zeros set above, so the round does nothing and the
    // loop tries again.
    if (::poll(polled, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (fds[0] >= 0 && polled[0].revents) {
      // A write may take only part of the input: if 65,536 of 200,000 bytes go in, `fed` makes the
      // next write start at byte 65,536.
      ssize_t wrote = ::write(fds[0], input.data() + fed, input.size() - fed);
      if (wrote > 0) fed += static_cast<std::size_t>(wrote);
      // EAGAIN only means the pipe is full for now. Other errors, such as EPIPE from a program
      // that stopped reading, end the feeding, and the outputs are still drained.
      if ((wrote < 0 && errno != EAGAIN) || fed == input.size()) {
        ::close(fds[0]);
        fds[0] = -1;
      }
    }
    for (int i : {1, 2}) {
      // A hang-up also sets revents, without POLLIN; the read then returns 0 and the descriptor is
      // closed below.
      if (fds[i] < 0 || !polled[i].revents) continue;
      char chunk[65536];
      ssize_t got = ::read(fds[i], chunk, sizeof chunk);
      if (got > 0) {
        (i == 1 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  // Moving the deadline to now makes waitFor kill a program that is still running at its first
  // look, rather than wait out the remaining time.
  if (result.out.size() + result.err.size() > outputGuard) deadline = Clock::now();
  result.status = waitFor(child, deadline, result.hung);
  return result;
}

pid_t startOperation(const std::string& directory, const char* operation, const std::string& inputPath,
                     const std::string& outputPath, const int* gate) {
  return startOperation(directory, std::vector<std::string>{operation}, inputPath, outputPath, gate);
}

namespace {

// Starts `argv[0]` with `argv` in `directory`, standard input from
// `inputPath`, both outputs to `outputPath`, and `environment` entries put in
// place; with a `gate`, only once the gate's write end is closed everywhere.
pid_t start(std::vector<std::string> argv, const std::string& directory, const std::string& inputPath,
            const std::string& outputPath, const int* gate, std::vector<std::string> environment = {}) {
  // Made before the fork: the child only opens, waits and starts the program.
  std::vector<char*> argPointers = pointers(argv), environmentPointers = pointers(environment);
  pid_t child = ::fork();
  // The parent also leaves here when the fork failed, with -1 for the caller to check.
  if (child != 0) return child;
  defaultSignals();
  int input = ::open(inputPath.c_str(), O_RDONLY);
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(output, 2);
  // putenv replaces an entry of the same name and keeps the pointer itself; the strings live in
  // the child's memory until the exec. The null that ends the list is skipped.
  for (char* entry : environmentPointers)
    if (entry) ::putenv(entry);
  // The child must drop its own copy of the write end, or its read would wait for itself. No byte
  // is sent: the read returns 0 once the last write end is closed.
  if (gate) {
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // Comes after the opens, so relative input and output paths are taken from the test's current
  // directory, not from `directory`.
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  ::execv(argPointers[0], argPointers.data());
  ::_exit(127);
}

}  // namespace

pid_t startOperation(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::string& inputPath, const std::string& outputPath, const int* gate) {
  std::vector<std::string> argv{LIBRARY_OP_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return start(argv, directory, inputPath, outputPath, gate);
}

pid_t tracedProgram(pid_t tracer) {
  std::string children = readFile("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
  // atoi stops at the first space, so "4711 4712 " gives 4711, and an empty list gives 0.
  return static_cast<pid_t>(std::atoi(children.c_str()));
}

namespace {
// Whether a thread of `proc` (a process's /proc folder) is stopped in the
// system call that `inCall` begins.
bool aThreadStoppedIn(const std::string& proc, const std::string& inCall) {
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", failed)) {
    // The state follows the name, which ends at the last ')'.
    std::string stat = readFile(task.path().string() + "/stat");
    std::size_t name = stat.rfind(')');
    // 't' is a stop by the tracer, 'T' a stop by a signal.
    bool stopped = name != std::string::npos && name + 2 < stat.size() &&
                   (stat[name + 2] == 't' || stat[name + 2] == 'T');
    if (stopped && readFile(task.path().string() + "/syscall").rfind(inCall, 0) == 0) return true;
  }
  return false;
}
}  // namespace

// Returns the raw wait status, unlike waitFor: an exit with 3 comes back as 768. SIGCONT is sent
// again every 20 ms because the program may stop more than once.
int continueToEnd(pid_t tracer, pid_t program) {
  int raw = 0;
  for (auto deadline = Clock::now() + hangGuard; ::waitpid(tracer, &raw, WNOHANG) == 0;) {
    if (Clock::now() > deadline) {
      endTree(tracer);
      return -1;
    }
    ::kill(program, SIGCONT);
    timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return raw;
}

pid_t heldIn(pid_t tracer, long call) {
  // The space ends the number, so that call 1 does not match a line starting with "10 ".
  const std::string inCall = std::to_string(call) + " ";
  int steady = 0;
  for (auto deadline = Clock::now() + hangGuard; Clock::now() < deadline;) {
    pid_t program = tracedProgram(tracer);
    // One look that fails sets the count back to 0. Ten good looks with 5 ms pauses between them
    // mean the thread was found there over at least 45 ms.
    steady = program > 0 && aThreadStoppedIn("/proc/" + std::to_string(program), inCall) ? steady + 1 : 0;
    if (steady == 10) return program;
    timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return 0;
}

std::string leaksUnchecked() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // With ASAN_OPTIONS set to "abort_on_error=1" this gives
  // "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0". The addition goes last so that it overrides an
  // earlier detect_leaks.
  return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
}

pid_t startTraced(const std::string& directory, const std::vector<std::string>& options,
                  const std::vector<std::string>& arguments, const std::string& inputPath,
                  const std::string& outputPath) {
  // The trace goes to /dev/null because strace's standard error shares `outputPath` with the
  // program's output. The pid returned is strace's, which is what heldIn and continueToEnd expect
  // as `tracer`.
  std::vector<std::string> argv{strace, "-f", "-o", "/dev/null"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(LIBRARY_OP_EXE);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return start(argv, directory, inputPath, outputPath, nullptr, {leaksUnchecked()});
}

LockHolder::LockHolder(const std::function<std::optional<std::string>()>& take) {
  int ready[2], release[2];
  // On a failure here child_ and release_ stay -1 and held() is false, so the destructor has
  // nothing to do.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    std::optional<std::string> names = take();
    if (!names) ::_exit(1);
    // The '+' tells success with no names from failure: a child that locked nothing still sends
    // "+", one that failed sends nothing.
    std::string said = "+" + *names;
    if (::write(ready[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(1);
    ::close(ready[1]);
    char byte;
    // Keeps the process, and with it the locks, until no write end of the release pipe is left
    // open.
    while (::read(release[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  std::string said;
  char bytes[4096];
  // Reads to the end of the pipe, which comes when the child has reported or exited. The locks are
  // therefore settled before the constructor returns.
  for (ssize_t got; (got = ::read(ready[0], bytes, sizeof bytes)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(ready[0]);
  held_ = !said.empty() && said[0] == '+';
  if (held_) names_ = said.substr(1);
}

LockHolder::LockHolder(const std::string& path)
    : LockHolder([&]() -> std::optional<std::string> {
        // The descriptor is left open on purpose, since closing it would drop the lock. LOCK_EX
        // waits for any present holder, and the constructor waits with it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return std::nullopt;
        return path + "\n";
      }) {}

LockHolder LockHolder::sharedByReader(const std::string& folder, uid_t uid) {
  return LockHolder([&]() -> std::optional<std::string> {
    // The groups go first, because once the user id is given up the process may no longer change
    // them. `uid` serves as the group id too. This happens in the child, so the test process keeps
    // its own identity; without the right to switch, held() is false.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
      return std::nullopt;
    // The directory iterator leaves out ".", so the folder itself is added by hand.
    std::vector<std::string> names{"."};
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed))
      names.push_back(entry.path().filename());
    std::string held;
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      // A file's mode may allow only one of these, and a directory opens only with O_RDONLY. A
      // shared flock can be taken whichever way the file was opened.
      for (int flags : {O_RDWR, O_RDONLY, O_WRONLY}) {
        int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        // A file that another process has locked exclusively is passed over, not waited for, and
        // is missing from names().
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) held += name + "\n";
        break;  // left open, and so locked, until the end
      }
    }
    return held;
  });
}

// The source is left with -1 in both, so its destructor neither releases nor waits for the child
// that now belongs to this object.
LockHolder::LockHolder(LockHolder&& other) noexcept
    : child_(std::exchange(other.child_, -1)),
      release_(std::exchange(other.release_, -1)),
      held_(other.held_),
      names_(std::move(other.names_)) {}

LockHolder::~LockHolder() {
  // Must come before the wait: the child ends only after this close, so the other order would
  // block forever.
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
}

void runTwoAtOnce(const std::string& directory, const char* operation, const std::string (&inputs)[2]) {
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  pid_t children[2];
  for (int console = 0; console < 2; ++console) {
    // Each child stops at the gate until the parent closes its write end below, after both forks,
    // so the first gets no head start.
    children[console] = startOperation(directory, operation, inputs[console], "/dev/null", gate);
    ASSERT_GE(children[console], 0);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // A guard against a hang, not a measure: two consoles of a hundred
  // thousand entries each, sanitized, on two busy cores, take a minute.
  constexpr auto guard = 9 * hangGuard;
  // 180 seconds, shared by both consoles rather than given to each in turn.
  auto deadline = Clock::now() + guard;
  for (int console = 0; console < 2; ++console) {
    bool hung = false;
    EXPECT_EQ(waitFor(children[console], deadline, hung), 0) << "console " << console;
    EXPECT_FALSE(hung) << "console " << console << " was still running after " << guard.count() << " s";
  }
}

MemoryDir::MemoryDir() : path_("/dev/shm/library-test-XXXXXX") {
  // Unlike TempDir, a failure does not throw: it empties the path, which made() reports and the
  // destructor checks before removing anything.
  if (!::mkdtemp(path_.data())) path_.clear();
}

MemoryDir::~MemoryDir() {
  if (made()) std::filesystem::remove_all(path_);
}

std::string dayIn(const std::string& zone, int days) {
  TempDir dir;
  // TZ is set for the child alone, so the test process keeps its own zone. A negative `days` works
  // too: -1 asks date for "-1 days", which is yesterday.
  std::string out = run("/bin/sh", {"-c", "date -d \"" + std::to_string(days) + " days\" +%d-%m-%Y"}, dir.path(), "",
                        {"TZ=" + zone})
                        .out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string numbered(const std::string& prefix, long long n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

std::string whenMade(const std::string& folder) {
  std::string manifest = readFile(folder + "/library.manifest");
  // The newline in the pattern ties "made " to the start of a line.
  std::string::size_type at = manifest.find("\nmade ");
  if (at == std::string::npos) return "the backup does not say when it was made: an older backup\n";
  // The pattern is 6 characters long. With `at` 10 and "\nmade 1700\n", the digits start at 16 and
  // the next newline is at 20, so the length is 20 - 10 - 6 = 4.
  std::string seconds = manifest.substr(at + 6, manifest.find('\n', at + 1) - at - 6);
  TempDir dir;
  return run("/bin/sh", {"-c", "date -d @" + seconds + " +'backup made on %d-%m-%Y at %H:%M'"}, dir.path()).out;
}

// A file that cannot be opened gives "" and no error, which the /proc readers above count on.
// Reading to the end instead of asking for the size matters there as well, since /proc files
// report a size of 0.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

lib::FileId idOf(const std::string& path) { return lib::fileIdOf(path.c_str()); }

void writeFile(const std::string& path, const std::string& bytes) {
  {
    // The inner block closes the stream, so the bytes are written out before the mode is changed
    // and before the caller starts a program on the file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Files of passwords get the mode the programs give them, so that a
  // writer does not warn about them (a test of the warning sets another),
  // and a private journal is its owner's alone, as recovery requires.
  std::string name = std::filesystem::path(path).filename().string();
  if ((lib::dataFileNamed(name) && lib::dataFileNamed(name)->holdsPasswords()) || name == lib::privateJournalName)
    ::chmod(path.c_str(), 0600);
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// In these builders text() unwraps the optional from TextField::from without a check, so each
// string passed must be one that it accepts.
lib::student student(const std::string& name, const std::string& username, const std::string& password, int age,
                     int semester, int enrollNo) {
  lib::student s;
  s.name = text(name);
  s.username = text(username);
  s.password = text(password);
  s.age = age;
  s.semester = semester;
  s.enrollNo = enrollNo;
  return s;
}

lib::employee employee(const std::string& name, const std::string& username, const std::string& password, lib::date dob,
                       int empId) {
  lib::employee e;
  e.name = text(name);
  e.username = text(username);
  e.password = text(password);
  e.dob = dob;
  e.empId = empId;
  return e;
}

lib::wholeText wholeText(std::int32_t which, int number, const std::string& isbn, const std::string& text) {
  lib::wholeText whole;
  whole.which = which;
  whole.number = number;
  // Qualified because the parameter `text` hides the function of that name.
  whole.isbn = test::text(isbn);
  whole.text = *lib::WholeTextBytes::from(text);
  return whole;
}

lib::book book(const std::string& name, const std::string& author, const std::string& isbn, int quantity,
               float costPerUnit) {
  lib::book b;
  b.name = text(name);
  b.author = text(author);
  b.isbn = text(isbn);
  b.quantity = quantity;
  b.costPerUnit = costPerUnit;
  return b;
}

lib::bookStuMap issue(const std::string& isbn, int enrollNo, lib::date doi, lib::date dor) {
  lib::bookStuMap m;
  m.isbn = text(isbn);
  m.enrollNo = enrollNo;
  m.doi = doi;
  m.dor = dor;
  return m;
}

// These texts match listings byte for byte, so each tab, space and dash counts. A const at
// namespace scope is normally private to its file; the extern declarations in the header make
// these visible to the tests.
const std::string studentHeader = "\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string bookHeader = "Name \t\t author \t ISBN \t Quantity \t Unit price\n" + std::string(55, '-') + "\n";
const std::string employeeHeader = "\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string issueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') + "\n";
const std::string dueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student \t Book\n" + std::string(76, '-') + "\n";
const std::string overdueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student \t Book \t Days\n" +
                                  std::string(84, '-') + "\n";
const std::string historyHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Returned\n" + std::string(66, '-') + "\n";
const std::string borrowerHeader = "ISBN \t Enroll # \t DOI \t\t DOR \t Student\n" + std::string(66, '-') + "\n";

void InTempDir::SetUp() {
  // The old directory must be recorded before the change, as TearDown goes back to it.
  ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
}

// Runs before dir_ is destroyed, so the process has left the directory by the time it is removed.
void InTempDir::TearDown() { ASSERT_EQ(::chdir(previous_), 0); }

}  // namespace test
