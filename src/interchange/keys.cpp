#include "interchange/keys.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include "files/scanner.h"
#include "interchange/values.h"
#include "records/hash.h"
#include "records/isbn.h"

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

// What a text key is compared by: an ISBN by the book it names
// (records/isbn.h), so that two spellings of one are one key.
std::string keyText(const Table& table, std::string_view text) {
  const fields::Rule* rule = table.textKey->rule;
  return rule && rule->code ? isbn::sameBookKey(text) : std::string(text);
}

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

  Status add(const Entry& entry) {
    if ((count_ + 1) * sizeof(Entry) > capacityBytes_)
      if (Status status = grow(); !status.ok()) return status;
    static_cast<Entry*>(mapped_)[count_++] = entry;
    return {};
  }
  std::span<Entry> all() { return {static_cast<Entry*>(mapped_), count_}; }

 private:
  // Refused in the words the edge gives any want of memory.
  Status grow() {
    std::size_t bytes = capacityBytes_ + std::max(growBytes, capacityBytes_ / 8);
    void* moved = mapped_ ? ::mremap(mapped_, capacityBytes_, bytes, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) return Status::refusal("not enough memory");
    mapped_ = moved;
    capacityBytes_ = bytes;
    return {};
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

bool DuplicateCheck::counts(std::size_t line) const {
  return (!table_.textKey && !table_.integerKey) || line <= lineLimit;
}

Status DuplicateCheck::add(std::size_t line, const char* record) {
  if (!table_.textKey && !table_.integerKey) return {};
  Entry entry{};
  entry.line = static_cast<std::uint32_t>(line);
  if (table_.textKey) entry.hash = hash_(seed_, keyText(table_, textAt(record + table_.textKey->offset)));
  if (table_.integerKey) entry.number = numberAt(record + table_.integerKey->offset);
  return store_->add(entry);
}

// Calls `visit(number, record)` for each record of the data file; not ok
// when it cannot be read or holds too many to number.
template <class Visit> static Status forEachStored(const Table& table, Visit visit) {
  RawScanner file(table.fileName, table.recordSize);
  std::uint32_t number = 0;
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* record = block.data(); record != block.data() + block.size(); record += table.recordSize) {
      if (number == DuplicateCheck::lineLimit)
        return Status::refusal(std::string("could not check the keys against ") + table.fileName + ": more than " +
                               std::string(limits::mostRecordsWords.view()) + " records");
      visit(++number, record);
    }
  }
  return file.status().doing("read", table.fileName);
}

Status DuplicateCheck::markTextKeys() {
  std::span<Entry> entries = store_->all();
  auto byHash = [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.line < b.line; };
  std::sort(entries.begin(), entries.end(), byHash);
  Status read = forEachStored(table_, [&](std::uint32_t number, const char* record) {
    std::uint64_t hash = hash_(seed_, keyText(table_, textAt(record + table_.textKey->offset)));
    auto at = std::lower_bound(entries.begin(), entries.end(), hash,
                               [](const Entry& entry, std::uint64_t value) { return entry.hash < value; });
    for (; at != entries.end() && at->hash == hash; ++at)
      if (!at->textOther) at->textOther = recordBit | number;
  });
  if (!read.ok()) return read;
  for (std::size_t first = 0, end; first < entries.size(); first = end) {
    for (end = first + 1; end < entries.size() && entries[end].hash == entries[first].hash;) ++end;
    bool suspects = end - first > 1 && !entries[first].textOther;
    for (std::size_t at = first; at < end; ++at) {
      if (suspects && at > first) entries[at].textOther = entries[first].line;
      entries[at].hash = suspects && at == first ? repeated : 0;
    }
  }
  return {};
}

Status DuplicateCheck::markNumberKeys() {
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
  return forEachStored(table_, [&](std::uint32_t number, const char* record) {
    std::int32_t key = numberAt(record + table_.integerKey->offset);
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, std::int32_t value) { return entry.number < value; });
    for (; at != entries.end() && at->number == key; ++at)
      if (!(at->numberOther & recordBit)) at->numberOther = recordBit | number;
  });
}

Status DuplicateCheck::check(const Reread& reread, const Report& report) {
  if (!table_.textKey && !table_.integerKey) return {};
  if (table_.textKey)
    if (Status status = markTextKeys(); !status.ok()) return status;
  if (table_.integerKey)
    if (Status status = markNumberKeys(); !status.ok()) return status;
  return reportMarked(reread, report);
}

// The texts of the rows that later rows may repeat, in line order.
class DuplicateCheck::KeptTexts {
 public:
  void add(std::uint32_t line, std::string_view text) {
    Kept keep{line, {}, static_cast<std::uint8_t>(text.size())};
    std::memcpy(keep.bytes.data(), text.data(), text.size());
    kept_.push_back(keep);
  }
  // The text kept of the row on `line`; nothing when none was.
  std::optional<std::string_view> textOf(std::uint32_t line) const {
    auto at = std::lower_bound(kept_.begin(), kept_.end(), line,
                               [](const Kept& k, std::uint32_t value) { return k.line < value; });
    if (at == kept_.end() || at->line != line) return std::nullopt;
    return at->text();
  }

 private:
  struct Kept {
    std::uint32_t line;
    std::array<char, TextField::maxLength> bytes;
    std::uint8_t length;
    std::string_view text() const { return {bytes.data(), length}; }
  };
  std::vector<Kept> kept_;
};

// The key texts of records of the data file, by number, read as committed
// through one scanner, opened when the first is asked for.
class DuplicateCheck::StoredTexts {
 public:
  explicit StoredTexts(const Table& table) : table_(table), record_(table.recordSize) {}
  // Empty when the record cannot be read: its text then seems to differ,
  // and `firstHolder`, which reads the whole file, says why.
  std::string_view textOf(std::uint32_t number) {
    if (!scanner_) {
      scanner_.emplace(table_.fileName, table_.recordSize);
      seen_ = scanner_->moment();
    }
    off_t at = static_cast<off_t>(number - 1) * static_cast<off_t>(table_.recordSize);
    Status failure;  // said by `firstHolder`, as above
    std::span<const char> got = scanner_->readAt(at, record_.size(), record_.data(), seen_, failure);
    if (got.size() != record_.size()) return {};
    return textAt(record_.data() + table_.textKey->offset);
  }

 private:
  const Table& table_;
  std::vector<char> record_;
  std::optional<RawScanner> scanner_;
  JournalMoment seen_;
};

// What the row `entry` repeats of its whole-number key; empty for nothing.
std::string DuplicateCheck::numberPart(const Entry& entry) const {
  if (!entry.numberOther) return {};
  return std::string(table_.integerKey->name) + " " + std::to_string(entry.number) + " " +
         describe(table_, entry.numberOther);
}

// Adds `part` to the description `what` of a row.
static void addPart(std::string& what, const std::string& part) {
  if (part.empty()) return;
  if (!what.empty()) what += "; ";
  what += part;
}

// The report when no text key is suspected: numbers alone.
Status DuplicateCheck::reportNumbers(std::span<const Entry> entries, const Report& report) const {
  bool found = false;
  for (const Entry& entry : entries) {
    std::string what = numberPart(entry);
    if (!what.empty()) report(entry.line, what);
    found = found || !what.empty();
  }
  return found ? Status::told() : Status{};
}

// Where `text` really is first, for the row on `line` whose suspect turned
// out a collision: slow, and as rare as one. `other` is 0 for nowhere.
Status DuplicateCheck::firstHolder(std::string_view text, std::uint32_t line, const Reread& reread,
                                   std::uint32_t& other) const {
  other = 0;
  std::size_t offset = table_.textKey->offset;
  // `text` is in the buffer the reread fills again.
  const std::string wanted = keyText(table_, text);
  Status status = forEachStored(table_, [&](std::uint32_t number, const char* bytes) {
    if (!other && keyText(table_, textAt(bytes + offset)) == wanted) other = recordBit | number;
  });
  if (!status.ok() || other) return status;
  return reread([&](std::size_t at, const char* bytes) {
    if (!other && at < line && keyText(table_, textAt(bytes + offset)) == wanted)
      other = static_cast<std::uint32_t>(at);
  });
}

// Confirms the suspect of the row `entry`, whose text key is `text`, and
// puts into `what` what it repeats.
Status DuplicateCheck::textPart(const Entry& entry, std::string_view text, const KeptTexts& kept, StoredTexts& stored,
                                const Reread& reread, std::string& what) const {
  std::uint32_t other = entry.textOther;
  if (!other) return {};
  std::string key = keyText(table_, text);
  std::optional<std::string_view> earlier = (other & recordBit) ? std::optional(stored.textOf(other & ~recordBit))
                                                                : kept.textOf(other);
  bool same = earlier && keyText(table_, *earlier) == key;
  if (!same)
    if (Status status = firstHolder(text, entry.line, reread, other); !status.ok()) return status;
  if (other)
    what = std::string(table_.textKey->name) + " " + quoted(text, fields::asAnswer) + " " + describe(table_, other);
  return {};
}

Status DuplicateCheck::reportMarked(const Reread& reread, const Report& report) {
  std::span<Entry> entries = store_->all();
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
  if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.textOther != 0; }))
    return reportNumbers(entries, report);
  KeptTexts kept;
  StoredTexts stored(table_);
  std::size_t next = 0;
  bool found = false;
  Status failed;
  Status read = reread([&](std::size_t line, const char* bytes) {
    while (next < entries.size() && entries[next].line < line) ++next;
    if (!failed.ok() || next == entries.size() || entries[next].line != line) return;
    const Entry& entry = entries[next];
    std::string_view text = textAt(bytes + table_.textKey->offset);
    if (entry.hash == repeated) kept.add(entry.line, text);
    std::string what;
    if (failed = textPart(entry, text, kept, stored, reread, what); !failed.ok()) return;
    addPart(what, numberPart(entry));
    if (!what.empty()) report(line, what);
    found = found || !what.empty();
  });
  if (!failed.ok()) return failed;
  if (!read.ok()) return read;
  return found ? Status::told() : Status{};
}

}  // namespace lib::interchange
