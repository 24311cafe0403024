// What the reports read their files with: a pass that asks for each
// record's slot in a table of keys ahead of its use, for a report that
// keeps only the keys it met, and those tables (ISBNs that are digits and
// hyphens as numbers, enrolment numbers as bits); the data files a report
// keeps whole, by key: the students by enrolment number and the books by
// ISBN, each record found through one table lookup that can be asked for
// ahead, as the lookups by key take it (the first record with a key is the
// one it names); and the names and days a sort of millions of rows
// compares in place.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "files/scanner.h"
#include "io/status.h"
#include "listings/key_index.h"
#include "passes/helper.h"
#include "passes/zeroed_array.h"
#include "records/hash.h"
#include "records/records.h"

namespace lib::reports {

// Every record of the file, in file order.
template <class R> Status readAll(std::vector<R>& into) {
  try {
    into.reserve(recordCountHint<R>(std::size_t{1} << 24));
    return forEachRecord<R>(everyRecord, [&](const R& record) { into.push_back(record); }).in(R::fileName);
  } catch (const std::bad_alloc&) {  // the vector's room
    return Status(Status::Code::outOfMemory).doing("read", R::fileName);
  }
}

// One pass over the records of R that `wanted` takes, in file order, each
// handed to `visit(record, key, hash)` some records after its key's slot in
// `index` was asked for: a report that keeps only a table of keys waits for
// memory at many records at once, as the lookups of a kept file do.
// The status names the file when it is not ok. `file` is a fresh scanner of
// R's file, for a report that says it cannot open it before it writes.
template <class R, class Index, class Wanted, class KeyOf, class Visit>
Status forEachRecordAhead(RawScanner& file, const Index& index, Wanted wanted, KeyOf keyOf, Visit visit) {
  using Key = decltype(keyOf(std::declval<const R&>()));
  struct Waiting {
    R record;
    Key key;
    std::uint64_t hash;
  };
  constexpr std::size_t depth = 16;
  std::array<Waiting, depth> waiting{};
  std::size_t read = 0;
  Status status = forEachRecord<R>(file, everyRecord, [&](const R& record) {
    if (!wanted(record)) return;
    Waiting& next = waiting[read++ % depth];
    if (read > depth) visit(std::as_const(next.record), std::as_const(next.key), next.hash);
    next.record = record;
    next.key = keyOf(record);
    next.hash = hashOf(next.key);
    index.prefetch(next.hash);
  });
  for (std::size_t at = read > depth ? read - depth : 0; at < read; ++at) {
    const Waiting& last = waiting[at % depth];
    visit(last.record, last.key, last.hash);
  }
  return status.in(R::fileName);
}
template <class R, class Index, class Wanted, class KeyOf, class Visit>
Status forEachRecordAhead(const Index& index, Wanted wanted, KeyOf keyOf, Visit visit) {
  RawScanner file(R::fileName, R::size);
  return forEachRecordAhead<R>(file, index, wanted, keyOf, visit);
}
inline constexpr auto everyOne = [](const auto&) { return true; };

// An ISBN as most are spelt, at most 13 digits with hyphens among them, as
// one number: the digits after a leading 1, and a bit for the place of
// each hyphen. Two spellings never share a number; 0 for any other
// spelling (a letter, a blank, more digits, none).
inline std::uint64_t packedIsbn(const IsbnKey& isbn) {
  constexpr int mostDigits = 13, hyphensFrom = 45;  // 2 * 10^13 < 2^45
  std::uint64_t digits = 1, hyphens = 0;
  int count = 0;
  for (std::size_t at = 0; at < isbn.bytes.size() && isbn.bytes[at] != 0; ++at) {
    const char c = isbn.bytes[at];
    if (c >= '0' && c <= '9' && count < mostDigits) {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++count;
    } else if (c == '-' && at < 64 - hyphensFrom) {
      hyphens |= std::uint64_t{1} << at;
    } else {
      return 0;
    }
  }
  return count == 0 ? 0 : digits | hyphens << hyphensFrom;
}
// The ISBN a number of packedIsbn's stands for.
inline IsbnKey unpackedIsbn(std::uint64_t packed) {
  constexpr int hyphensFrom = 45;
  std::uint64_t digits = packed & ((std::uint64_t{1} << hyphensFrom) - 1), hyphens = packed >> hyphensFrom;
  std::array<char, 20> text{};
  int count = 0;
  for (std::uint64_t rest = digits; rest >= 10; rest /= 10) ++count;
  const std::size_t length = static_cast<std::size_t>(count + std::popcount(hyphens));
  for (std::size_t at = length; at-- > 0;) {
    if (hyphens >> at & 1) {
      text[at] = '-';
    } else {
      text[at] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
  }
  return IsbnKey(std::string_view(text.data(), length));
}

// An ISBN with its packed number, for the tables below.
struct IsbnOf {
  IsbnKey isbn;
  std::uint64_t packed = 0;
  IsbnOf() = default;
  explicit IsbnOf(const TextField& field) : isbn(field), packed(packedIsbn(isbn)) {}
};
using lib::hashOf;
inline std::uint64_t hashOf(const IsbnOf& key) {
  return key.packed != 0 ? hash::finish(key.packed * hash::spread[0]) : hashOf(key.isbn);
}

// A table from the ISBNs a report meets to what it keeps of each: those
// packedIsbn spells as a number in slots of that number and the value,
// a third the size of a text's, so that more of the table stays in the
// cache while millions of loans look in it; any other in a table of texts.
template <class Value> class IsbnTable {
 public:
  // False when the room cannot be had.
  bool reserve(std::size_t keys) {
    return ZeroedArray<Slot>::allocate(std::bit_ceil(keys + keys / 2 + 1), slots_).ok() && others_.reserve(64);
  }
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // The value kept for `key`, null when none is.
  Value* of(const IsbnOf& key, std::uint64_t hash) {
    if (key.packed == 0) return others_.of(key.isbn, hash);
    Slot& slot = find(key.packed, hash);
    return slot.packed != 0 ? &slot.value : nullptr;
  }
  // Keeps `value` for `key` when nothing is kept for it yet; the value kept,
  // null when the table could not grow.
  Value* add(const IsbnOf& key, std::uint64_t hash, const Value& value) {
    if (key.packed == 0) {
      others_.add(key.isbn, hash, value);
      return others_.of(key.isbn, hash);
    }
    if (3 * (used_ + 1) > 2 * slots_.size() && !grow()) {
      outOfMemory_ = true;
      return nullptr;
    }
    Slot& slot = find(key.packed, hash);
    if (slot.packed == 0) {
      slot = {key.packed, value};
      ++used_;
    }
    return &slot.value;
  }
  bool outOfMemory() const { return outOfMemory_ || others_.outOfMemory(); }
  // Calls `visit(isbn, value)` with each ISBN kept.
  template <class Visit> void forEach(Visit visit) const {
    for (std::size_t at = 0; at < slots_.size(); ++at)
      if (slots_[at].packed != 0) visit(unpackedIsbn(slots_[at].packed), slots_[at].value);
    others_.forEach(visit);
  }

 private:
  struct Slot {
    std::uint64_t packed;  // 0 in a free slot
    [[no_unique_address]] Value value;
  };
  Slot& find(std::uint64_t packed, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask)
      if (slots_[at].packed == packed || slots_[at].packed == 0) return slots_[at];
  }
  [[gnu::noinline]] bool grow() {
    ZeroedArray<Slot> old;
    if (!ZeroedArray<Slot>::allocate(std::max<std::size_t>(64, 2 * slots_.size()), old).ok()) return false;
    std::swap(old, slots_);
    for (std::size_t at = 0; at < old.size(); ++at)
      if (old[at].packed != 0) {
        IsbnOf key;
        key.packed = old[at].packed;
        find(key.packed, hashOf(key)) = old[at];
      }
    return true;
  }

  ZeroedArray<Slot> slots_;  // a power of two of them, at most two thirds in use
  std::size_t used_ = 0;
  bool outOfMemory_ = false;
  KeyIndex<IsbnKey, Value> others_;
};

// A set of enrolment numbers: a bit for each number a school gives (0 to
// 2^24 - 1) in zeroed pages, of which only those the numbers fall in are
// touched, so that a million numbers take some 128 KB and most of a pass's
// looks stay in the cache; any other number in a table.
class NumberSet {
 public:
  // False when the room cannot be had.
  bool reserve() { return ZeroedArray<std::uint64_t>::allocate(std::size_t{1} << (bitsFor - 6), bits_).ok(); }
  // Adds `number`; false when it was in the set already.
  bool add(std::int32_t number) {
    const auto n = static_cast<std::uint32_t>(number);
    if (n >> bitsFor != 0) return addOther(number);
    std::uint64_t& word = bits_[n >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (n & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  // Whether a number was left out for want of memory.
  bool outOfMemory() const { return others_.outOfMemory(); }

 private:
  static constexpr unsigned bitsFor = 24;
  bool addOther(std::int32_t number) {
    const std::uint64_t hash = hashOf(number);
    if (others_.of(number, hash)) return false;
    others_.add(number, hash, 1);
    return true;
  }
  ZeroedArray<std::uint64_t> bits_;
  KeyIndex<std::int32_t, std::uint8_t> others_;
};

// The records of a file by their key, as the lookups by key take it: the
// first record with a key is the one that key names.
template <class R, class Key, Key (*keyOf)(const R&)> class Keyed {
 public:
  Status read() {
    Status status = readAll(records_);
    if (!status.ok()) return status;
    if (!index_.reserve(records_.size())) return Status(Status::Code::outOfMemory).doing("read", R::fileName);
    // Each slot asked for some records ahead of its insert.
    constexpr std::size_t ahead = 16;
    for (std::size_t at = 0; at < records_.size(); ++at) {
      if (at + ahead < records_.size()) index_.prefetch(hashOf(keyOf(records_[at + ahead])));
      const Key key = keyOf(records_[at]);
      index_.add(key, hashOf(key), Entry{static_cast<std::uint32_t>(at)});
    }
    if (index_.outOfMemory()) return Status(Status::Code::outOfMemory).doing("read", R::fileName);
    return {};
  }
  const std::vector<R>& records() const { return records_; }
  // The index of the record with that key; records().size() when none has it.
  std::size_t indexOf(const Key& key) const {
    const Entry* entry = index_.of(key);
    return entry ? entry->at : records_.size();
  }
  const R* of(const Key& key) const {
    std::size_t at = indexOf(key);
    return at < records_.size() ? &records_[at] : nullptr;
  }
  // What the index keeps of a record: where it is in records().
  struct Entry {
    std::uint32_t at;
  };
  // Lookups of many keys, each made some keys after its slot was asked for:
  // `found(key, entry)` is called in order, with null for a key no record has.
  template <class Found> auto lookups(Found found) { return PrefetchedLookups<Index, Key, Found>(index_, found); }

 private:
  using Index = KeyIndex<Key, Entry>;
  std::vector<R> records_;
  Index index_;
};

// A name of at most a field's bytes as three numbers in their order, zeros
// after its end: a sort of millions of rows compares these, held in the
// row, and never reads a name from the records (the generated names, and
// a school's, share their first eight bytes often).
struct NameKey {
  std::uint64_t head = 0, middle = 0, tail = 0;

  explicit NameKey(std::string_view name) {
    auto word = [&](std::size_t from, std::size_t bytes) {
      std::uint64_t value = 0;
      for (std::size_t i = from; i < from + bytes; ++i)
        value = value << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
      return value;
    };
    head = word(0, 8);
    middle = word(8, 8);
    tail = word(16, TextField::size - 16);
  }
  auto operator<=>(const NameKey&) const = default;
};

// A day as numbers in the order isBefore gives (each field moved by half
// the range, so that any value a file holds keeps its place), for sorts
// that compare it beside a name.
struct DayKey {
  std::uint64_t yearMonth = 0;
  std::uint32_t day = 0;

  explicit DayKey(const date& d)
      : yearMonth(std::uint64_t{biased(d.year)} << 32 | biased(d.month)), day(biased(d.day)) {}
  auto operator<=>(const DayKey&) const = default;

 private:
  static std::uint32_t biased(std::int32_t value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }
};

inline IsbnKey isbnOf(const book& b) { return IsbnKey(b.isbn); }
inline std::int32_t numberOf(const student& s) { return s.enrollNo; }

class Catalogue : public Keyed<book, IsbnKey, isbnOf> {
 public:
  const std::vector<book>& books() const { return records(); }
  std::size_t indexOf(const TextField& isbn) const { return Keyed::indexOf(IsbnKey(isbn)); }
};
using Roll = Keyed<student, std::int32_t, numberOf>;

// Reads both files, one on each core when there are two (passes/helper.h):
// each is read whole, and neither read waits on the other's. The student
// file's failure is said before the book file's, as when read in turn.
inline Status readBoth(Roll& roll, Catalogue& catalogue) {
  Status rolled, catalogued;
  bothAtOnce([&] { catalogued = catalogue.read(); }, [&] { rolled = roll.read(); });
  return rolled.ok() ? catalogued : rolled;
}

}  // namespace lib::reports
