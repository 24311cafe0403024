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
#include "index/key_index.h"
#include "listings/key_index.h"

namespace lib {
namespace detail {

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

struct StudentIndex : KeyIndex<std::int32_t, TextField> {};
struct BookIndex : KeyIndex<IsbnKey, TextField> {};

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
    for (const bookStuMap& loan : loans) wanted.add(hashOf(keyAndName.of(loan)));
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
        std::uint64_t hash = hashOf(key);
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

namespace {

// The names of a few students looked up one by one through the student
// file's key index, when it has one that describes the file: a book's
// borrowers are a handful, the file a million. False, with nothing read,
// when the pass over the file is the way: many numbers, or no such index.
bool readFewByKey(detail::StudentIndex& index, std::span<const bookStuMap> loans, Status& status) {
  constexpr std::size_t few = 32;
  if (loans.size() > few || keyindex::stateOf(dataFileOf<student>()) != keyindex::State::current) return false;
  if (!index.reserve(loans.size())) {
    status = Status(Status::Code::outOfMemory, student::fileName);
    return true;
  }
  Scanner<student> file;
  for (const bookStuMap& loan : loans) {
    if (index.of(loan.enrollNo)) continue;
    file.rewind();
    // The first record that holds the number, as the pass takes it.
    if (std::optional<student> found = file.findFirst({keyOf<&student::enrollNo>(loan.enrollNo)}))
      index.add(loan.enrollNo, hashOf(loan.enrollNo), found->name);
    if (!file.status().ok()) break;
  }
  status = index.outOfMemory() ? Status(Status::Code::outOfMemory, student::fileName)
                               : file.status().in(student::fileName);
  return true;
}

}  // namespace

Status StudentNames::read(std::span<const bookStuMap> loans) {
  if (Status status; readFewByKey(*index_, loans, status)) return status;
  struct {
    std::int32_t of(const bookStuMap& loan) const { return loan.enrollNo; }
    auto operator()(const char* bytes) const {
      return std::pair(fieldOf<&student::enrollNo>(bytes), fieldOf<&student::name>(bytes));
    }
  } keyAndName;
  return readInto<student>(*index_, loans, keyAndName);
}

void StudentNames::prefetch(std::int32_t enrollNo) const { index_->prefetch(hashOf(enrollNo)); }

const TextField* StudentNames::of(std::int32_t enrollNo) const { return index_->of(enrollNo); }

BookNames::BookNames() : index_(std::make_unique<detail::BookIndex>()) {}
BookNames::~BookNames() = default;

Status BookNames::read(std::span<const bookStuMap> loans) {
  struct {
    IsbnKey of(const bookStuMap& loan) const { return IsbnKey(loan.isbn); }
    auto operator()(const char* bytes) const {
      return std::pair(IsbnKey(fieldOf<&book::isbn>(bytes)), fieldOf<&book::name>(bytes));
    }
  } keyAndName;
  return readInto<book>(*index_, loans, keyAndName);
}

void BookNames::prefetch(const TextField& isbn) const { index_->prefetch(hashOf(IsbnKey(isbn))); }

const TextField* BookNames::of(const TextField& isbn) const { return index_->of(IsbnKey(isbn)); }

}  // namespace lib
