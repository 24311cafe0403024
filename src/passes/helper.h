// The second thread of the passes, the one place a thread is made: the
// program never forks, and every pass that shares its work with a second
// core (the ordered pass of passes/ordered_pass.h, the two name files of a
// named listing through `bothAtOnce`) hands that share to the one helper.
// On one core, or when no thread can be had, there is no helper and the
// caller does the work alone, in turn.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

namespace lib {

namespace detail {
// A moment's pause in a wait that spins, which lets the other thread of a
// shared core run.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A count one thread raises and the other waits on. The wait spins a
// moment first, since the other thread is often about to raise it, then
// sleeps in the kernel; unlike std::atomic's wait it never yields the core
// by a system call while it spins, which costs more than a block's
// hand-over. The kernel is told of a raise only when the other thread
// sleeps.
class Count {
 public:
  std::uint32_t get() const { return value_.load(); }
  void set(std::uint32_t value) {
    value_.store(value);
    if (waiting_.exchange(false)) ::syscall(SYS_futex, &value_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Until it is at least `least`, spinning `spins` pauses first.
  void waitFor(std::uint32_t least, int spins = 2000) {
    for (int spin = 0; spin < spins && get() < least; ++spin) relax();
    for (std::uint32_t now; (now = get()) < least;) {
      waiting_.store(true);
      if (get() != now) continue;  // raised meanwhile: the raise may not have seen the flag
      ::syscall(SYS_futex, &value_, FUTEX_WAIT_PRIVATE, now, nullptr, nullptr, 0);
    }
  }

 private:
  std::atomic<std::uint32_t> value_{0};
  std::atomic<bool> waiting_{false};
};
}  // namespace detail

// Whether this process may run on more than one core now: on one, the two
// threads would only take turns, and a spinning wait would hold the core
// that the other needs.
inline bool moreThanOneCore() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores) > 1;
  return std::thread::hardware_concurrency() > 1;
}

// The second thread of the passes (the program never forks), started by
// the first pass that wants one and kept for the program's life: given one pass's share at a time,
// it waits between them spinning a while before it sleeps, since the
// listings of a start come one after another, and an idle core can take a
// few milliseconds to wake where a block takes a tenth of one. It takes no
// signals.
class Helper {
 public:
  // The program's helper; null on one core, or when no thread can be had.
  static Helper* get() {
    static Helper* helper = start();
    return helper;
  }
  // Runs `share(context)` on the helper, while the caller goes on; false
  // when the helper is serving another pass (of another thread), and this
  // one must go alone.
  bool begin(void (*share)(void*), void* context) {
    if (busy_.exchange(true)) return false;
    share_ = share;
    context_ = context;
    posted_.set(posted_.get() + 1);
    return true;
  }
  // Waits until that share has returned.
  void end() {
    done_.waitFor(posted_.get());
    busy_.store(false);
  }

 private:
  Helper() = default;
  static Helper* start() {
    if (!moreThanOneCore()) return nullptr;
    auto* helper = new (std::nothrow) Helper;
    if (!helper) return nullptr;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = true;
    try {
      std::thread(&Helper::serve, helper).detach();
    } catch (const std::system_error&) {  // no thread to be had
      started = false;
    } catch (const std::bad_alloc&) {  // nor the memory to start one
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) return helper;
    delete helper;
    return nullptr;
  }
  [[noreturn]] void serve() {
    for (std::uint32_t served = 0;;) {
      posted_.waitFor(served + 1, 20000);
      share_(context_);
      done_.set(++served);
    }
  }

  std::atomic<bool> busy_{false};
  detail::Count posted_, done_;  // shares given, and shares returned
  void (*share_)(void*) = nullptr;
  void* context_ = nullptr;
};

// Runs `onHelper()` on the helper while the calling thread runs `here()`,
// and returns when both have; with no helper, or one serving another pass,
// runs the two in turn on the calling thread. Neither may throw.
template <class OnHelper, class Here> void bothAtOnce(OnHelper onHelper, Here here) {
  Helper* helper = Helper::get();
  if (helper && helper->begin([](void* share) { (*static_cast<OnHelper*>(share))(); }, &onHelper)) {
    here();
    helper->end();
    return;
  }
  onHelper();
  here();
}

}  // namespace lib
