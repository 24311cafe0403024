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
// had are passed by the calling thread alone. The helper is passes/helper.h's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "files/scanner.h"
#include "io/io.h"
#include "io/status.h"
#include "journal/committed.h"
#include "passes/helper.h"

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

// How many blocks may be worked and not yet finished: one state each.
inline constexpr std::size_t statesInFlight = 3;

namespace detail {

// A pass by the calling thread alone, its one state finished after each
// block: what the ordered pass makes, on one thread.
template <class State, class Work, class Finish>
Status passAlone(RawScanner& file, State& state, Work& work, Finish& finish) {
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    work(block, state);
    finish(state);
  }
  return file.status();
}

// One pass by the calling thread and the helper: each takes the next free
// block and works it into its state; the calling thread finishes the states
// in block order, and stops at a block cut short or one that failed.
template <class State, class Work, class Finish> class OrderedPass {
 public:
  OrderedPass(RawScanner& file, State (&states)[statesInFlight], Work& work, Finish& finish, OrderedBlocks blocks,
              char* buffers)
      : file_(file),
        states_(states),
        work_(work),
        finish_(finish),
        size_(blocks.size),
        blocks_(blocks.count),
        buffers_(buffers) {}

  // The helper's share, for Helper::begin.
  static void helpOn(void* pass) { static_cast<OrderedPass*>(pass)->help(); }

  // The calling thread's share, once the helper has begun its own: returns
  // when the helper is done too.
  Status finishInOrder(Helper& helper) {
    JournalMoment seen = file_.moment();
    Status failure;
    for (std::size_t done = 0; done < blocks_;) {
      Slot& slot = slots_[done % statesInFlight];
      if (slot.worked.get() <= done) {
        workOrWait(done, seen);
        continue;
      }
      // The rows of the records read, also of a block whose read then failed.
      finish_(states_[done % statesInFlight]);
      const bool cut = slot.cut;  // the slot is the helper's again once it is told so
      const Status failed = slot.failure;
      finished_.set(static_cast<std::uint32_t>(++done));
      if (!failed.ok()) {
        failure = failed;
        break;
      }
      if (cut) break;
    }
    stop(helper);
    return failure;
  }

 private:
  // Each state's last block: worked (its number plus one), and how it went.
  struct Slot {
    Count worked;
    bool cut = false;  // it came back short
    Status failure;    // it could not be read
  };

  // Takes the next block while its state is free (its block before is
  // finished); false when there is none to take now, or the pass stopped.
  // The count is read before the stop: raised only to wake the helper once
  // the pass stopped, it frees no state.
  bool take(std::size_t& block) {
    const std::size_t free = finished_.get() + statesInFlight;
    if (stop_.load()) return false;
    block = next_.load();
    while (block < blocks_ && block < free)
      if (next_.compare_exchange_weak(block, block + 1)) return true;
    return false;
  }

  // Reads `block` as committed into `into` and works it into its state.
  void workBlock(std::size_t block, char* into, JournalMoment& seen) {
    Slot& slot = slots_[block % statesInFlight];
    slot.failure = {};
    std::span<const char> records;
    try {
      records = file_.readAt(static_cast<off_t>(block * size_), size_, into, seen, slot.failure);
    } catch (const std::bad_alloc&) {  // for a pending change's intent: said by the caller, on either thread
      slot.failure = Status(Status::Code::outOfMemory);
    }
    slot.cut = records.size() < size_ && block + 1 < blocks_;
    if (!records.empty()) work_(records, states_[block % statesInFlight]);
    slot.worked.set(static_cast<std::uint32_t>(block + 1));
  }

  // While the block `done` is not worked yet: works another meanwhile, or
  // waits for the helper.
  void workOrWait(std::size_t done, JournalMoment& seen) {
    std::size_t block;
    if (take(block)) {
      workBlock(block, buffers_, seen);
    } else {
      slots_[done % statesInFlight].worked.waitFor(static_cast<std::uint32_t>(done + 1));
    }
  }

  // The helper's loop: blocks while there are any, waiting for a free state.
  void help() {
    JournalMoment seen = file_.moment();
    char* into = buffers_ + size_;
    while (!stop_.load()) {
      std::size_t block;
      const std::uint32_t finished = finished_.get();
      if (take(block)) {
        workBlock(block, into, seen);
      } else if (next_.load() >= blocks_) {
        return;
      } else {
        finished_.waitFor(finished + 1);  // until a state is free
      }
    }
  }

  // Stops the pass, wakes a helper waiting for a state, and waits for it.
  void stop(Helper& helper) {
    stop_.store(true);
    finished_.set(finished_.get() + statesInFlight);
    helper.end();
  }

  RawScanner& file_;
  State (&states_)[statesInFlight];
  Work& work_;
  Finish& finish_;
  const std::size_t size_, blocks_;
  char* const buffers_;               // the calling thread's block, then the helper's
  std::atomic<std::size_t> next_{0};  // the first block not yet taken
  Count finished_;                    // blocks finished, in order
  std::atomic<bool> stop_{false};
  Slot slots_[statesInFlight];
};

}  // namespace detail

// Calls `work(records, state)` for the whole records of each block of `file`
// (a fresh scanner), then `finish(state)` on the calling thread in block
// order. Block k is worked into `states[k % statesInFlight]`, by either
// thread; `work` must not throw. The status is ok at the end of the
// records, the first failed read's otherwise.
template <class State, class Work, class Finish>
Status forEachBlockInOrder(RawScanner& file, State (&states)[statesInFlight], Work work, Finish finish) {
  const OrderedBlocks blocks = orderedBlocksOf(file);
  Helper* helper = blocks.count >= blocksWorthAHelper ? Helper::get() : nullptr;
  io::ReadBuffer buffers;
  if (helper) buffers = io::readBuffer(2 * blocks.size, std::nothrow);
  if (!buffers) return detail::passAlone(file, states[0], work, finish);
  detail::OrderedPass<State, Work, Finish> pass(file, states, work, finish, blocks, buffers.get());
  if (!helper->begin(&decltype(pass)::helpOn, &pass)) return detail::passAlone(file, states[0], work, finish);
  return pass.finishInOrder(*helper);
}

}  // namespace lib
