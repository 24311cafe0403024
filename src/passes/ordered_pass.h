// One pass over a file whose work per record costs more than reading it (a
// listing formats every row), shared by two threads: the calling thread and
// a helper each take the next block not yet taken, read it into a buffer of
// their own and work it into that block's state, and the calling thread
// finishes each block's state in file order. The faster thread takes more
// blocks. What comes out is what a pass by one thread makes: every record
// in file order, up to the end, or up to a read that failed (the records
// read before it, then the failure).
//
// Small files, a machine of one core, and a helper or buffers that cannot be
// had are passed by the calling thread alone.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "files/scanner.h"
#include "io/io.h"
#include "io/status.h"
#include "journal/committed.h"

namespace lib {

// The blocks of a pass by two threads: a few of the scanner's, so that each
// thread goes to the kernel (to read, to look at the journal, to hand over)
// a few times a megabyte; and the number of them in `file`.
struct OrderedBlocks {
  std::size_t size = 0, count = 0;
};
inline OrderedBlocks orderedBlocksOf(const RawScanner& file) {
  const std::size_t size = 2 * file.blockSize();
  return {size, static_cast<std::size_t>(file.end() + static_cast<off_t>(size) - 1) / size};
}

// Below this many blocks a helper costs more than it saves.
inline constexpr std::size_t blocksWorthAHelper = 4;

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

// How many blocks may be worked and not yet finished: one state each.
inline constexpr std::size_t statesInFlight = 3;

// Calls `work(records, state)` for the whole records of each block of `file`
// (a fresh scanner), then `finish(state)` on the calling thread in block
// order. Block k is worked into `states[k % statesInFlight]`, by either
// thread; `work` must not throw. The status is ok at the end of the
// records, the first failed read's otherwise.
template <class State, class Work, class Finish>
Status forEachBlockInOrder(RawScanner& file, State (&states)[statesInFlight], Work work, Finish finish) {
  // Plain variables, not a structured binding: the lambdas below capture
  // them, which clang allows of a binding only from version 16.
  const OrderedBlocks ordered = orderedBlocksOf(file);
  const std::size_t size = ordered.size, blocks = ordered.count;
  io::ReadBuffer buffers;
  if (blocks >= blocksWorthAHelper && Helper::get()) buffers = io::readBuffer(2 * size, std::nothrow);

  // Each state's last block: worked (its number plus one), and how it went.
  struct Slot {
    detail::Count worked;
    bool cut = false;  // it came back short
    Status failure;    // it could not be read
  };
  struct Shared {
    std::atomic<std::size_t> next{0};  // the first block not yet taken
    detail::Count finished;            // blocks finished, in order
    std::atomic<bool> stop{false};
    Slot slots[statesInFlight];
  } shared;
  // Takes the next block while its state is free (its block before is
  // finished); false when there is none to take now, or the pass stopped.
  // The count is read before the stop: raised only to wake the helper once
  // the pass stopped, it frees no state.
  auto take = [&](std::size_t& block) {
    const std::size_t free = shared.finished.get() + statesInFlight;
    if (shared.stop.load()) return false;
    block = shared.next.load();
    while (block < blocks && block < free)
      if (shared.next.compare_exchange_weak(block, block + 1)) return true;
    return false;
  };
  auto workBlock = [&](std::size_t block, char* into, JournalMoment& seen) {
    Slot& slot = shared.slots[block % statesInFlight];
    slot.failure = {};
    std::span<const char> records;
    try {
      records = file.readAt(static_cast<off_t>(block * size), size, into, seen, slot.failure);
    } catch (const std::bad_alloc&) {  // for a pending change's intent: said by the caller, on either thread
      slot.failure = Status(Status::Code::outOfMemory);
    }
    slot.cut = records.size() < size && block + 1 < blocks;
    if (!records.empty()) work(records, states[block % statesInFlight]);
    slot.worked.set(static_cast<std::uint32_t>(block + 1));
  };
  auto helping = [&] {
    JournalMoment seen = file.moment();
    char* into = buffers.get() + size;
    while (!shared.stop.load()) {
      std::size_t block;
      const std::uint32_t finished = shared.finished.get();
      if (take(block)) {
        workBlock(block, into, seen);
      } else if (shared.next.load() >= blocks) {
        return;
      } else {
        shared.finished.waitFor(finished + 1);  // until a state is free
      }
    }
  };
  Helper* helper = buffers ? Helper::get() : nullptr;
  if (helper && !helper->begin([](void* share) { (*static_cast<decltype(helping)*>(share))(); }, &helping))
    helper = nullptr;

  if (!helper) {
    for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
      work(block, states[0]);
      finish(states[0]);
    }
    return file.status();
  }

  JournalMoment seen = file.moment();
  Status failure;
  for (std::size_t done = 0; done < blocks;) {
    Slot& slot = shared.slots[done % statesInFlight];
    std::size_t block;
    if (slot.worked.get() <= done) {
      // Not worked yet: work another meanwhile, or wait for the helper.
      if (take(block)) {
        workBlock(block, buffers.get(), seen);
      } else {
        slot.worked.waitFor(static_cast<std::uint32_t>(done + 1));
      }
      continue;
    }
    // The rows of the records read, also of a block whose read then failed.
    finish(states[done % statesInFlight]);
    const bool cut = slot.cut;  // the slot is the helper's again once it is told so
    const Status failed = slot.failure;
    shared.finished.set(static_cast<std::uint32_t>(++done));
    if (!failed.ok()) {
      failure = failed;
      break;
    }
    if (cut) break;
  }
  shared.stop.store(true);
  shared.finished.set(shared.finished.get() + statesInFlight);  // wakes a helper waiting for a state
  helper->end();
  return failure;
}

}  // namespace lib
