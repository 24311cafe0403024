#include "loans/loans.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "files/scanner.h"
#include "passes/zeroed_array.h"
#include "records/hash.h"
#include "records/isbn.h"

namespace lib {
namespace {

// A student and an ISBN, the ISBN as its text with zeros after it, so that
// bytes a file holds after a terminator never tell two loans apart.
struct LoanKey {
  std::int32_t enrollNo = 0;
  std::array<char, TextField::size> isbn{};

  LoanKey() = default;
  explicit LoanKey(const bookStuMap& record) : enrollNo(record.enrollNo) {
    std::string_view text = record.isbn.view();
    std::memcpy(isbn.data(), text.data(), text.size());
  }
  bool operator==(const LoanKey&) const = default;

  std::uint64_t hash() const {
    static_assert(sizeof(LoanKey) == 24);
    std::uint64_t words[3];
    std::memcpy(words, this, sizeof words);
    return hash::ofWords(words[0], words[1], words[2]);
  }
};

// How many issues of each student and ISBN the returns still have to close.
// The pass over the issues looks up every one of them, millions at a time,
// so the counts sit in one open-addressed array: a lookup costs one probe
// into memory in most cases, where a node-based map costs several.
class ReturnCounts {
 public:
  // Asks for the slot of the key with `hash` to be brought from memory.
  void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    if (slots_.size() != 0) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#endif
  }
  // Makes room for `keys` keys at once, sparing the table its growth; out of
  // memory when it cannot be had. Before the first key only.
  Status reserve(std::size_t keys) {
    if (2 * keys <= slots_.size()) return {};
    return Slots::allocate(std::bit_ceil(2 * keys), slots_);
  }
  // False when the table had to grow and could not: the key is not counted.
  bool add(const LoanKey& key, std::uint64_t hash) {
    if (2 * (used_ + 1) > slots_.size() && !grow()) return false;
    Slot& slot = find(key, hash);
    if (slot.tag == 0) {
      slot = {key, tagOf(hash), 0};
      ++used_;
    }
    ++slot.left;
    return true;
  }
  // Takes one of the returns of `key` that are still to close an issue;
  // false when none is left.
  bool take(const LoanKey& key, std::uint64_t hash) {
    if (used_ == 0) return false;
    Slot& slot = find(key, hash);
    if (slot.tag == 0 || slot.left == 0) return false;
    --slot.left;
    return true;
  }

 private:
  struct alignas(32) Slot {
    LoanKey key;
    std::uint32_t tag;  // 0 for a free slot
    std::int32_t left;
  };
  static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1; }

  using Slots = ZeroedArray<Slot>;

  // The slot that holds `key`, or the free one where it belongs.
  Slot& find(const LoanKey& key, std::uint64_t hash) {
    std::size_t mask = slots_.size() - 1;
    std::uint32_t tag = tagOf(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.tag == 0 || (slot.tag == tag && slot.key == key)) return slot;
    }
  }
  // False when the larger table cannot be had; the table is then as it was.
  bool grow() {
    Slots old;
    if (!Slots::allocate(std::max<std::size_t>(1024, 2 * slots_.size()), old).ok()) return false;
    std::swap(old, slots_);
    for (std::size_t at = 0; at < old.size(); ++at)
      if (old[at].tag != 0) find(old[at].key, old[at].key.hash()) = old[at];
    return true;
  }

  Slots slots_;  // a power of two of them, at most half in use
  std::size_t used_ = 0;
};

// A record with its key and the key's hash.
template <class R> struct Keyed {
  R record;
  LoanKey key;
  std::uint64_t hash = 0;
};

// Hands each record read to `resolve` in file order, but `depth` records
// late, having asked for its slot of `counts` when it was read: the lookups
// of many records then wait for memory at once instead of one by one, which
// at a million returns is most of what a pass costs.
// Only the records that hold `only`, when there is one: returns are in the
// issue record's layout, so one key serves both files.
template <class R, class Resolve>
Status forEachKeyed(const std::optional<FieldKey>& only, const ReturnCounts& counts, Resolve resolve) {
  constexpr std::size_t depth = 16;
  std::array<Keyed<R>, depth> waiting;
  std::size_t read = 0;
  auto keep = [&](const R& record) {
    Keyed<R>& next = waiting[read++ % depth];
    if (read > depth) resolve(next);
    next = {record, LoanKey(record), 0};
    next.hash = next.key.hash();
    counts.prefetch(next.hash);
  };
  Status status = only ? forEachRecordHolding<R>(*only, keep) : forEachRecord<R>(everyRecord, keep);
  for (std::size_t at = read > depth ? read - depth : 0; at < read; ++at) resolve(waiting[at % depth]);
  return status;
}

// The loans among the records that hold `only` (every record when there is
// none), each with whether it is still open.
Status forEachLoanHolding(const std::optional<FieldKey>& only,
                          const std::function<void(const bookStuMap&, bool open)>& visit) {
  ReturnCounts toClose;
  auto outOfMemory = [] { return Status(Status::Code::outOfMemory, bookStuReturn::fileName); };
  // The counts are made before the first loan is passed on; what `open`
  // itself runs out of memory for is its caller's to say.
  try {
    // Everyone's returns may be millions: the size of their file, a hint
    // only (a sparse file may claim anything, so it is capped), saves
    // growing the table step by step.
    if (!only && !toClose.reserve(recordCountHint<bookStuReturn>(std::size_t{1} << 22)).ok()) return outOfMemory();
    bool counted = true;  // every return so far; once one is not, no more are
    Status status = forEachKeyed<bookStuReturn>(only, toClose, [&](const Keyed<bookStuReturn>& returned) {
      counted = counted && toClose.add(returned.key, returned.hash);
    });
    if (!counted) return outOfMemory();
    if (!status.ok()) return status.in(bookStuReturn::fileName);
  } catch (const std::bad_alloc&) {  // the standard library's, from the committed view's read of a pending intent
    return outOfMemory();
  }
  return forEachKeyed<bookStuMap>(
             only, toClose,
             [&](const Keyed<bookStuMap>& issue) { visit(issue.record, !toClose.take(issue.key, issue.hash)); })
      .in(bookStuMap::fileName);
}

Status forEachOpenLoanHolding(const std::optional<FieldKey>& only, const std::function<void(const bookStuMap&)>& open) {
  return forEachLoanHolding(only, [&](const bookStuMap& issue, bool isOpen) {
    if (isOpen) open(issue);
  });
}

// The returns of one student, by ISBN in file order, still to close a loan.
using ReturnsByIsbn = std::map<std::string, std::deque<date>, std::less<>>;

}  // namespace

Status forEachLoanOf(std::int32_t enrollNo, const std::function<void(const Loan&)>& visit) {
  const FieldKey key = keyOf<&bookStuMap::enrollNo>(enrollNo);
  ReturnsByIsbn returns;
  Status status = forEachRecordHolding<bookStuReturn>(
      key, [&](const bookStuReturn& returned) { returns[std::string(returned.isbn.view())].push_back(returned.dor); });
  if (!status.ok()) return status.in(bookStuReturn::fileName);
  RawScanner issues(bookStuMap::fileName, bookStuMap::size);
  while (const char* bytes = issues.find({&key, 1})) {
    Loan loan;
    loan.issue = decode<bookStuMap>(bytes);
    std::memcpy(loan.bytes, bytes, bookStuMap::size);
    loan.offset = issues.offsetOfLast();
    auto closing = returns.find(loan.issue.isbn.view());
    if (closing != returns.end() && !closing->second.empty()) {
      loan.returned = closing->second.front();
      closing->second.pop_front();
    }
    visit(loan);
  }
  return issues.status().in(bookStuMap::fileName);
}

Status loanToClose(std::int32_t enrollNo, const TextField& isbn, Loan& found) {
  bool open = false;
  Status status = forEachLoanOf(enrollNo, [&](const Loan& loan) {
    if (!open && !loan.returned && loan.issue.isbn.view() == isbn.view()) {
      found = loan;
      open = true;
    }
  });
  return status.ok() && !open ? Status::notFound() : status;
}

Status loanToCloseByCode(std::int32_t enrollNo, std::string_view code, Loan& found) {
  const std::string same = isbn::sameBookKey(code);
  bool exact = false, alike = false;
  Status status = forEachLoanOf(enrollNo, [&](const Loan& loan) {
    if (exact || loan.returned) return;
    std::string_view held = loan.issue.isbn.view();
    if (held == code) {
      found = loan;
      exact = true;
    } else if (!alike && !same.empty() && isbn::sameBookKey(held) == same) {
      found = loan;
      alike = true;
    }
  });
  return status.ok() && !exact && !alike ? Status::notFound() : status;
}

Status forEachOpenLoan(std::optional<std::int32_t> enrollNo, const std::function<void(const bookStuMap&)>& open) {
  std::optional<FieldKey> only;
  if (enrollNo) only = keyOf<&bookStuMap::enrollNo>(*enrollNo);
  return forEachOpenLoanHolding(only, open);
}

Status forEachOpenLoanOf(const TextField& isbn, const std::function<void(const bookStuMap&)>& open) {
  return forEachOpenLoanHolding(keyOf<&bookStuMap::isbn>(isbn), open);
}

Status forEachLoan(const std::function<void(const bookStuMap&, bool open)>& visit) {
  return forEachLoanHolding(std::nullopt, visit);
}

}  // namespace lib
