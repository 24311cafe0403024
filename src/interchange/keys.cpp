#include "interchange/keys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <random>
#include <span>

#include "files/scanner.h"
#include "interchange/values.h"
#include "records/hash.h"

namespace lib::interchange {

// `hash` is the text key's until the text keys are marked, then `repeated`
// when a later row's `textOther` names this row's line.
struct DuplicateCheck::Entry {
  std::uint64_t hash;
  std::uint32_t line;
  std::int32_t number;
  // The line of an earlier row, or (with recordBit) the number of a record
  // counting from 1, whose key may be the same; 0 for none.
  std::uint32_t textOther = 0;
  std::uint32_t numberOther = 0;
};

namespace {

constexpr std::uint32_t recordBit = 0x80000000u;
constexpr std::uint64_t repeated = 1;

std::string_view textAt(const char* field) { return {field, TextField::measure(field)}; }

std::uint64_t hashText(std::uint64_t seed, std::string_view text) {
  std::uint64_t words[3] = {};
  static_assert(sizeof words >= TextField::size);
  std::memcpy(words, text.data(), text.size());
  std::uint64_t hash = seed ^ text.size();
  for (std::uint64_t word : words) hash = hash::finish(hash ^ word);
  return hash;
}

std::int32_t numberAt(const char* field) {
  std::int32_t value;
  codec::get(field, value);
  return value;
}

std::string describe(const Table& table, std::uint32_t other) {
  if (other & recordBit)
    return std::string("already in ") + table.fileName + " as record " + std::to_string(other & ~recordBit);
  return "also on line " + std::to_string(other);
}

}  // namespace

// The entries in one mapping that grows in place as rows come (mremap moves
// its pages, never copies them), so that the address space it takes is
// their number and a little: a growing vector, or chunks gathered into one
// array to be sorted, would need twice or three times that at their peak,
// and under a limit on it (ulimit -v) the import would fail for want of
// room it never uses.
class DuplicateCheck::Store {
 public:
  // Grown by at least this much at a time: a few hundred calls for ten
  // million rows.
  static constexpr std::size_t growBytes = 2 * 1024 * 1024;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    if (mapped_) ::munmap(mapped_, capacityBytes_);
  }

  void add(const Entry& entry) {
    if ((count_ + 1) * sizeof(Entry) > capacityBytes_) grow();
    static_cast<Entry*>(mapped_)[count_++] = entry;
  }
  std::span<Entry> all() { return {static_cast<Entry*>(mapped_), count_}; }

 private:
  void grow() {
    std::size_t bytes = capacityBytes_ + std::max(growBytes, capacityBytes_ / 8);
    void* moved = mapped_ ? ::mremap(mapped_, capacityBytes_, bytes, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    mapped_ = moved;
    capacityBytes_ = bytes;
  }

  void* mapped_ = nullptr;
  std::size_t capacityBytes_ = 0;
  std::size_t count_ = 0;
};

// Seeded afresh each run, so that no file can be made to collide on purpose.
DuplicateCheck::DuplicateCheck(const Table& table, Hash hash)
    : table_(table), store_(std::make_unique<Store>()), hash_(hash ? hash : hashText), seed_(std::random_device{}()) {
  static_assert(sizeof(Entry) <= 24);
}

DuplicateCheck::~DuplicateCheck() = default;

bool DuplicateCheck::add(std::size_t line, const char* record) {
  if (!table_.textKey && !table_.integerKey) return true;
  if (line > lineLimit) return false;
  Entry entry{};
  entry.line = static_cast<std::uint32_t>(line);
  if (table_.textKey) entry.hash = hash_(seed_, textAt(record + table_.textKey->offset));
  if (table_.integerKey) entry.number = numberAt(record + table_.integerKey->offset);
  store_->add(entry);
  return true;
}

// Calls `visit(number, record)` for each record of the data file; false,
// through `fail`, when it cannot be read or holds too many to number.
template <class Visit>
static bool forEachStored(const Table& table, const std::function<void(const std::string&)>& fail, Visit visit) {
  RawScanner file(table.fileName, table.recordSize);
  std::uint32_t number = 0;
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* record = block.data(); record != block.data() + block.size(); record += table.recordSize) {
      if (number == DuplicateCheck::lineLimit) {
        fail(std::string("could not check the keys against ") + table.fileName + ": more than " +
             std::string(limits::mostRecordsWords.view()) + " records");
        return false;
      }
      visit(++number, record);
    }
  }
  if (!file.status().ok()) fail(file.status().message("read", table.fileName));
  return file.status().ok();
}

bool DuplicateCheck::markTextKeys(const std::function<void(const std::string&)>& fail) {
  std::span<Entry> entries = store_->all();
  auto byHash = [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.line < b.line; };
  std::sort(entries.begin(), entries.end(), byHash);
  bool read = forEachStored(table_, fail, [&](std::uint32_t number, const char* record) {
    std::uint64_t hash = hash_(seed_, textAt(record + table_.textKey->offset));
    auto at = std::lower_bound(entries.begin(), entries.end(), hash,
                               [](const Entry& entry, std::uint64_t value) { return entry.hash < value; });
    for (; at != entries.end() && at->hash == hash; ++at)
      if (!at->textOther) at->textOther = recordBit | number;
  });
  if (!read) return false;
  for (std::size_t first = 0, end; first < entries.size(); first = end) {
    for (end = first + 1; end < entries.size() && entries[end].hash == entries[first].hash;) ++end;
    bool suspects = end - first > 1 && !entries[first].textOther;
    for (std::size_t at = first; at < end; ++at) {
      if (suspects && at > first) entries[at].textOther = entries[first].line;
      entries[at].hash = suspects && at == first ? repeated : 0;
    }
  }
  return true;
}

bool DuplicateCheck::markNumberKeys(const std::function<void(const std::string&)>& fail) {
  std::span<Entry> entries = store_->all();
  auto byNumber = [](const Entry& a, const Entry& b) {
    return a.number != b.number ? a.number < b.number : a.line < b.line;
  };
  std::sort(entries.begin(), entries.end(), byNumber);
  for (std::size_t at = 1; at < entries.size(); ++at) {
    if (entries[at].number != entries[at - 1].number) continue;
    std::uint32_t first = entries[at - 1].numberOther ? entries[at - 1].numberOther : entries[at - 1].line;
    entries[at].numberOther = first;
  }
  return forEachStored(table_, fail, [&](std::uint32_t number, const char* record) {
    std::int32_t key = numberAt(record + table_.integerKey->offset);
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, std::int32_t value) { return entry.number < value; });
    for (; at != entries.end() && at->number == key; ++at)
      if (!(at->numberOther & recordBit)) at->numberOther = recordBit | number;
  });
}

bool DuplicateCheck::check(const Reread& reread, const std::function<void(std::size_t, const std::string&)>& report,
                           const std::function<void(const std::string&)>& fail) {
  if (!table_.textKey && !table_.integerKey) return true;
  if (table_.textKey && !markTextKeys(fail)) return false;
  if (table_.integerKey && !markNumberKeys(fail)) return false;
  return reportMarked(reread, report, fail);
}

bool DuplicateCheck::reportMarked(const Reread& reread,
                                  const std::function<void(std::size_t, const std::string&)>& report,
                                  const std::function<void(const std::string&)>& fail) {
  std::span<Entry> entries = store_->all();
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
  bool found = false;
  auto describeNumber = [&](const Entry& entry, std::string& what) {
    if (!entry.numberOther) return;
    if (!what.empty()) what += "; ";
    what += std::string(table_.integerKey->name) + " " + std::to_string(entry.number) + " " +
            describe(table_, entry.numberOther);
  };
  bool textSuspects = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.textOther != 0; });
  if (!textSuspects) {
    for (const Entry& entry : entries) {
      std::string what;
      describeNumber(entry, what);
      if (!what.empty()) report(entry.line, what);
      found = found || !what.empty();
    }
    return !found;
  }

  // The texts of the rows that later rows may repeat, in line order.
  struct Kept {
    std::uint32_t line;
    std::array<char, TextField::maxLength> bytes;
    std::uint8_t length;
    std::string_view text() const { return {bytes.data(), length}; }
  };
  std::vector<Kept> kept;
  io::Descriptor stored(::open(table_.fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<char> record(table_.recordSize);
  std::size_t offset = table_.textKey->offset;
  auto storedText = [&](std::uint32_t number) -> std::string_view {
    off_t at = static_cast<off_t>(number - 1) * static_cast<off_t>(table_.recordSize);
    if (!stored.open() ||
        ::pread(stored.get(), record.data(), record.size(), at) != static_cast<ssize_t>(record.size()))
      return {};
    return textAt(record.data() + offset);
  };
  // Where `text` really is first, after a suspect turned out a collision:
  // slow, and as rare as one.
  bool readAll = true;
  auto firstOf = [&](std::string_view text, std::uint32_t line) -> std::uint32_t {
    std::uint32_t other = 0;
    readAll = forEachStored(table_, fail,
                            [&](std::uint32_t number, const char* bytes) {
                              if (!other && textAt(bytes + offset) == text) other = recordBit | number;
                            }) &&
              readAll;
    if (other) return other;
    std::string wanted(text);
    readAll = reread([&](std::size_t at, const char* bytes) {
                if (!other && at < line && textAt(bytes + offset) == wanted) other = static_cast<std::uint32_t>(at);
              }) &&
              readAll;
    return other;
  };

  std::size_t next = 0;
  bool reread_ok = reread([&](std::size_t line, const char* bytes) {
    while (next < entries.size() && entries[next].line < line) ++next;
    if (next == entries.size() || entries[next].line != line) return;
    const Entry& entry = entries[next];
    std::string what;
    std::string_view text = textAt(bytes + offset);
    if (entry.hash == repeated) {
      Kept keep{entry.line, {}, static_cast<std::uint8_t>(text.size())};
      std::memcpy(keep.bytes.data(), text.data(), text.size());
      kept.push_back(keep);
    }
    if (std::uint32_t other = entry.textOther) {
      bool same;
      if (other & recordBit) {
        same = storedText(other & ~recordBit) == text;
      } else {
        auto at = std::lower_bound(kept.begin(), kept.end(), other,
                                   [](const Kept& k, std::uint32_t value) { return k.line < value; });
        same = at != kept.end() && at->line == other && at->text() == text;
      }
      if (!same) other = firstOf(text, entry.line);
      if (other)
        what = std::string(table_.textKey->name) + " " + quoted(text, fields::asAnswer) + " " + describe(table_, other);
    }
    describeNumber(entry, what);
    if (!what.empty()) report(line, what);
    found = found || !what.empty();
  });
  return reread_ok && readAll && !found;
}

}  // namespace lib::interchange
