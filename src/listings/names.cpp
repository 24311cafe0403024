#include "listings/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/scanner.h"
#include "passes/zeroed_array.h"
#include "records/hash.h"

namespace lib {
namespace detail {
namespace {

// An ISBN as its text with zeros after it, so that bytes a file holds after
// a terminator never tell two ISBNs apart.
struct IsbnKey {
  std::array<char, TextField::size> bytes{};

  IsbnKey() = default;
  explicit IsbnKey(const TextField& isbn) {
    std::string_view text = isbn.view();
    std::memcpy(bytes.data(), text.data(), text.size());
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

std::uint64_t hashOf(std::int32_t enrollNo) {
  return hash::finish((static_cast<std::uint32_t>(enrollNo) + 1) * hash::spread[0]);
}

std::uint64_t hashOf(const IsbnKey& key) {
  std::uint64_t words[2];
  std::uint32_t last;
  std::memcpy(words, key.bytes.data(), sizeof words);
  std::memcpy(&last, key.bytes.data() + sizeof words, sizeof last);
  return hash::ofWords(words[0], words[1], last);
}

}  // namespace

// One open-addressed array of keys with their names in the slots: a lookup
// costs one probe into memory in most cases, and that probe can be asked for
// ahead of use. A node-based map costs several, and a map of strings more
// memory than the file itself. At most two thirds of the slots are in use.
template <class Key> class NameIndex {
 public:
  // False when the room cannot be had.
  bool reserve(std::size_t keys) { return keys + keys / 2 + 1 <= slots_.size() || rebuild(keys + keys / 2 + 1); }
  // The first name given for a key stays, as the lookups by key take it.
  // When the table had to grow and could not, the name is not kept and the
  // table is out of memory from then on.
  void add(const Key& key, std::uint64_t hash, const TextField& name) {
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
  // Whether a name was left out for want of memory.
  bool outOfMemory() const { return outOfMemory_; }
  void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash)]);
#endif
  }
  const TextField* of(const Key& key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[find(key, hashOf(key))];
    return slot.used ? &slot.name : nullptr;
  }

 private:
  struct Slot {
    Key key;
    std::uint32_t used;
    TextField name;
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

// The keys that may be wanted, one bit per hash: most records of a file are
// nobody's loan, and a look at a bit that sits in the cache settles them
// before they cost a slot in the table.
class HashFilter {
 public:
  explicit HashFilter(std::size_t keys) : words_(std::bit_ceil(std::max<std::size_t>(64, 8 * keys)) / 64) {}
  void add(std::uint64_t hash) { words_[wordOf(hash)] |= bitOf(hash); }
  bool mayHold(std::uint64_t hash) const { return (words_[wordOf(hash)] & bitOf(hash)) != 0; }

 private:
  // The low half of the hash; the table's slots go by the high half.
  std::size_t wordOf(std::uint64_t hash) const { return (hash >> 6) & (words_.size() - 1); }
  static std::uint64_t bitOf(std::uint64_t hash) { return std::uint64_t{1} << (hash & 63); }
  std::vector<std::uint64_t> words_;
};

struct StudentIndex : NameIndex<std::int32_t> {};
struct BookIndex : NameIndex<IsbnKey> {};

}  // namespace detail

namespace {

// Reads the key and name of the records of R whose keys are among `wanted`'s
// into `index`, in file order, each `depth` records after asking for its
// slot: the inserts of many records then wait for memory at once instead of
// one by one.
template <class R, class Index, class KeyAndName>
Status readInto(Index& index, std::span<const bookStuMap> loans, KeyAndName keyAndName) {
  auto outOfMemory = [] { return Status(Status::Code::outOfMemory, R::fileName); };
  try {
    std::size_t most = loans.size();
    detail::HashFilter wanted(loans.size());
    for (const bookStuMap& loan : loans) wanted.add(detail::hashOf(keyAndName.of(loan)));
    if (!index.reserve(std::min(recordCountHint<R>(std::size_t{1} << 24), most))) return outOfMemory();
    using Key = decltype(keyAndName(nullptr).first);
    struct Waiting {
      Key key;
      std::uint64_t hash;
      TextField name;
    };
    constexpr std::size_t depth = 16;
    std::array<Waiting, depth> waiting;
    std::size_t read = 0;
    Scanner<R> file;
    for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
      for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size) {
        auto [key, name] = keyAndName(bytes);
        std::uint64_t hash = detail::hashOf(key);
        if (!wanted.mayHold(hash)) continue;
        Waiting& next = waiting[read++ % depth];
        if (read > depth) index.add(next.key, next.hash, next.name);
        next = {key, hash, name};
        index.prefetch(hash);
      }
    }
    for (std::size_t at = read > depth ? read - depth : 0; at < read; ++at)
      index.add(waiting[at % depth].key, waiting[at % depth].hash, waiting[at % depth].name);
    if (index.outOfMemory()) return outOfMemory();
    return file.status().in(R::fileName);
  } catch (const std::bad_alloc&) {  // the standard library's: the filter's vector, or the scanner's
    return outOfMemory();
  }
}

// A field of a record's bytes, read in place: only two of each record's
// fields are wanted, so the record is not decoded whole.
template <auto member> auto fieldOf(const char* bytes) {
  using R = typename MemberOf<member>::record;
  std::remove_cvref_t<decltype(std::declval<R>().*member)> value;
  codec::get(bytes + codec::offsetOf<R, member>(), value);
  return value;
}

}  // namespace

StudentNames::StudentNames() : index_(std::make_unique<detail::StudentIndex>()) {}
StudentNames::~StudentNames() = default;

Status StudentNames::read(std::span<const bookStuMap> loans) {
  struct {
    std::int32_t of(const bookStuMap& loan) const { return loan.enrollNo; }
    auto operator()(const char* bytes) const {
      return std::pair(fieldOf<&student::enrollNo>(bytes), fieldOf<&student::name>(bytes));
    }
  } keyAndName;
  return readInto<student>(*index_, loans, keyAndName);
}

void StudentNames::prefetch(std::int32_t enrollNo) const { index_->prefetch(detail::hashOf(enrollNo)); }

const TextField* StudentNames::of(std::int32_t enrollNo) const { return index_->of(enrollNo); }

BookNames::BookNames() : index_(std::make_unique<detail::BookIndex>()) {}
BookNames::~BookNames() = default;

Status BookNames::read(std::span<const bookStuMap> loans) {
  struct {
    detail::IsbnKey of(const bookStuMap& loan) const { return detail::IsbnKey(loan.isbn); }
    auto operator()(const char* bytes) const {
      return std::pair(detail::IsbnKey(fieldOf<&book::isbn>(bytes)), fieldOf<&book::name>(bytes));
    }
  } keyAndName;
  return readInto<book>(*index_, loans, keyAndName);
}

void BookNames::prefetch(const TextField& isbn) const { index_->prefetch(detail::hashOf(detail::IsbnKey(isbn))); }

const TextField* BookNames::of(const TextField& isbn) const { return index_->of(detail::IsbnKey(isbn)); }

}  // namespace lib
