// Tables in memory from a record's key to what a pass keeps of it: an
// ISBN or an enrolment number to a name, a count, a record's place. Open
// addressing in fresh zeroed pages, so that a lookup costs one probe into
// memory in most cases and that probe can be asked for ahead of use.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "passes/zeroed_array.h"
#include "records/hash.h"
#include "records/records.h"

namespace lib {

// An ISBN as its text with zeros after it, so that bytes a file holds after
// a terminator never tell two ISBNs apart.
struct IsbnKey {
  std::array<char, TextField::size> bytes{};

  IsbnKey() = default;
  explicit IsbnKey(const TextField& isbn) {
    std::string_view text = isbn.view();
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  // A text made from a field's (a normal form of it), cut to a field's bytes.
  explicit IsbnKey(std::string_view text) {
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  }
  // Three loads and compares; a call to memcmp costs more at this size.
  bool operator==(const IsbnKey& other) const {
    std::uint64_t a[2], b[2];
    std::uint32_t c, d;
    std::memcpy(a, bytes.data(), sizeof a);
    std::memcpy(b, other.bytes.data(), sizeof b);
    std::memcpy(&c, bytes.data() + sizeof a, sizeof c);
    std::memcpy(&d, other.bytes.data() + sizeof b, sizeof d);
    return a[0] == b[0] && a[1] == b[1] && c == d;
  }
};

inline std::uint64_t hashOf(std::int32_t enrollNo) {
  return hash::finish((static_cast<std::uint32_t>(enrollNo) + 1) * hash::spread[0]);
}

inline std::uint64_t hashOf(const IsbnKey& key) {
  std::uint64_t words[2];
  std::uint32_t last;
  std::memcpy(words, key.bytes.data(), sizeof words);
  std::memcpy(&last, key.bytes.data() + sizeof words, sizeof last);
  return hash::ofWords(words[0], words[1], last);
}

// One open-addressed array of keys with their values in the slots: a lookup
// costs one probe into memory in most cases, and that probe can be asked for
// ahead of use. A node-based map costs several, and a map of strings more
// memory than the file itself. At most two thirds of the slots are in use.
template <class Key, class Value> class KeyIndex {
 public:
  // False when the room cannot be had.
  bool reserve(std::size_t keys) { return keys + keys / 2 + 1 <= slots_.size() || rebuild(keys + keys / 2 + 1); }
  // The first value given for a key stays, as the lookups by key take it.
  // When the table had to grow and could not, the value is not kept and the
  // table is out of memory from then on.
  void add(const Key& key, std::uint64_t hash, const Value& name) {
    if (3 * (used_ + 1) > 2 * slots_.size()) [[unlikely]] {
      if (!rebuild(std::max<std::size_t>(64, 2 * slots_.size()))) {
        outOfMemory_ = true;
        return;
      }
      hash = hashOf(key);
    }
    Slot& slot = slots_[find(key, hash)];
    if (slot.used) return;
    slot = {key, 1, name};
    ++used_;
  }
  // Whether a value was left out for want of memory.
  bool outOfMemory() const { return outOfMemory_; }
  void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    if (slots_.empty()) return;
    // Both ends: a slot may straddle two cache lines.
    const Slot* slot = &slots_[home(hash)];
    __builtin_prefetch(slot);
    __builtin_prefetch(reinterpret_cast<const char*>(slot + 1) - 1);
#endif
  }
  const Value* of(const Key& key) const { return of(key, hashOf(key)); }
  const Value* of(const Key& key, std::uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[find(key, hash)];
    return slot.used ? &slot.name : nullptr;
  }
  // Calls `visit(key, value)` with each key the table holds, in the order
  // of its slots: a walk through memory in order, with no lookup.
  template <class Visit> void forEach(Visit visit) const {
    for (std::size_t at = 0; at < slots_.size(); ++at)
      if (slots_[at].used) visit(slots_[at].key, slots_[at].name);
  }
  // The value to change in place (a count kept beside the key).
  Value* of(const Key& key, std::uint64_t hash) {
    return const_cast<Value*>(static_cast<const KeyIndex&>(*this).of(key, hash));
  }

 private:
  struct Slot {
    Key key;
    std::uint32_t used;
    Value name;
  };

  // The first slot to look in, by the hash's top half spread over the slots
  // (any count of slots, not only a power of two).
  std::size_t home(std::uint64_t hash) const { return ((hash >> 32) * slots_.size()) >> 32; }

  // Where the key is, or the free slot where it belongs.
  std::size_t find(const Key& key, std::uint64_t hash) const {
    for (std::size_t at = home(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
      const Slot& slot = slots_[at];
      if (!slot.used || slot.key == key) return at;
    }
  }

  // False when the new slots cannot be had; the table is then as it was.
  // Out of line: the inserts' loop stays small.
  [[gnu::noinline]] bool rebuild(std::size_t count) {
    ZeroedArray<Slot> old;
    if (!ZeroedArray<Slot>::allocate(count, old).ok()) return false;
    std::swap(old, slots_);
    for (std::size_t at = 0; at < old.size(); ++at)
      if (old[at].used) slots_[find(old[at].key, hashOf(old[at].key))] = old[at];
    return true;
  }

  ZeroedArray<Slot> slots_;
  std::size_t used_ = 0;
  bool outOfMemory_ = false;
};

// Lookups in a KeyIndex made `depth` keys after their slot is asked for, so
// that a pass over millions of records waits for memory at many lookups at
// once instead of one by one. `found(key, value)` is called in the order the
// keys were given, with null for a key the index lacks; `finish` does the
// last ones.
template <class Index, class Key, class Found> class PrefetchedLookups {
 public:
  PrefetchedLookups(Index& index, Found found) : index_(index), found_(found) {}
  void look(const Key& key) {
    Waiting& next = waiting_[given_++ % depth];
    if (given_ > depth) found_(next.key, index_.of(next.key, next.hash));
    next = {key, hashOf(key)};
    index_.prefetch(next.hash);
  }
  void finish() {
    for (std::size_t at = given_ > depth ? given_ - depth : 0; at < given_; ++at)
      found_(waiting_[at % depth].key, index_.of(waiting_[at % depth].key, waiting_[at % depth].hash));
    given_ = 0;
  }

 private:
  static constexpr std::size_t depth = 16;
  struct Waiting {
    Key key;
    std::uint64_t hash;
  };
  Index& index_;
  Found found_;
  std::array<Waiting, depth> waiting_{};
  std::size_t given_ = 0;
};

}  // namespace lib
