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
// when a later row's `textOther` names this row's line; once the check has
// reported, the row's target (with recordBit) when it updates one,
// `reported` when it was reported, 0 when it adds a record.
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
// What `hash` holds once a row is reported: no target.
constexpr std::uint64_t reported = 2;

std::string_view textAt(const char* field) { return {field, TextField::measure(field)}; }

// The one place that says when two text keys name one record, for the hash
// and for every confirmation alike, and so for what the dry run reports and
// what an update finds: an ISBN by the book it names (records/isbn.h), so
// that two spellings of one are one key; any other text by its bytes.
std::string keyForm(const Table& table, std::string_view key) {
  const fields::Rule* rule = table.textKey->rule;
  return rule && rule->code ? isbn::sameBookKey(key) : std::string(key);
}
bool sameKey(const Table& table, std::string_view a, std::string_view b) {
  return keyForm(table, a) == keyForm(table, b);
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
DuplicateCheck::DuplicateCheck(const Table& table, Hash hash, Stored stored)
    : table_(table),
      store_(std::make_unique<Store>()),
      hash_(hash ? hash : hashText),
      seed_(std::random_device{}()),
      stored_(stored) {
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
  if (table_.textKey) entry.hash = hash_(seed_, keyForm(table_, textAt(record + table_.textKey->offset)));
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
    std::uint64_t hash = hash_(seed_, keyForm(table_, textAt(record + table_.textKey->offset)));
    auto at = std::lower_bound(entries.begin(), entries.end(), hash,
                               [](const Entry& entry, std::uint64_t value) { return entry.hash < value; });
    for (; at != entries.end() && at->hash == hash; ++at)
      if (!at->textOther) at->textOther = recordBit | number;
  });
  if (!read.ok()) return read;
  for (std::size_t first = 0, end; first < entries.size(); first = end) {
    for (end = first + 1; end < entries.size() && entries[end].hash == entries[first].hash;) ++end;
    // A stored record the first row has stands for every later one, but not
    // when the text is what an update finds its record by: only the first
    // row of the file can be the update, and later rows repeat that one.
    bool linked = updating() && table_.updateKey() == table_.textKey;
    bool suspects = end - first > 1 && (linked || !entries[first].textOther);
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
    // An update's record is the first row's: later rows repeat that row.
    for (; at != entries.end() && at->number == key; ++at)
      if (!(at->numberOther & recordBit) && !(updating() && at->numberOther)) at->numberOther = recordBit | number;
  });
}

Status DuplicateCheck::check(const Reread& reread, const Report& report) {
  if (!table_.textKey && !table_.integerKey) return {};
  if (table_.textKey)
    if (Status status = markTextKeys(); !status.ok()) return status;
  if (table_.integerKey)
    if (Status status = markNumberKeys(); !status.ok()) return status;
  Status status = reportMarked(reread, report);
  settled_ = status.ok() || status.code() == Status::Code::told;
  return status;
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

// Adds `part` to the description `what` of a row.
static void addPart(std::string& what, const std::string& part) {
  if (part.empty()) return;
  if (!what.empty()) what += "; ";
  what += part;
}

// What the row `entry`, whose text key is `text` and repeats `textOther`
// (confirmed), repeats of its keys; empty for nothing. An update's target
// is no duplicate, and neither is its own other key: the target is noted
// in the entry.
std::string DuplicateCheck::settle(Entry& entry, std::uint32_t textOther, std::string_view text) const {
  std::uint32_t numberOther = entry.numberOther;
  std::uint32_t target = 0;
  if (updating()) {
    std::uint32_t& byKey = table_.updateKey() == table_.textKey ? textOther : numberOther;
    if (byKey & recordBit) target = std::exchange(byKey, 0);
    if (target && textOther == target) textOther = 0;
  }
  std::string what;
  if (textOther)
    what = std::string(table_.textKey->name) + " " + quoted(text, fields::asAnswer) + " " + describe(table_, textOther);
  if (numberOther)
    addPart(what, std::string(table_.integerKey->name) + " " + std::to_string(entry.number) + " " +
                      describe(table_, numberOther));
  entry.hash = what.empty() ? target : reported;
  return what;
}

// The report when no text key is suspected: numbers alone.
Status DuplicateCheck::reportNumbers(std::span<Entry> entries, const Report& report) const {
  bool found = false;
  for (Entry& entry : entries) {
    std::string what = settle(entry, 0, {});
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
  std::string wanted(text);  // `text` is in the buffer the reread fills again
  auto inStored = [&] {
    return forEachStored(table_, [&](std::uint32_t number, const char* bytes) {
      if (!other && sameKey(table_, textAt(bytes + offset), wanted)) other = recordBit | number;
    });
  };
  auto onEarlierLine = [&] {
    return reread([&](std::size_t at, const char* bytes) {
      if (!other && at < line && sameKey(table_, textAt(bytes + offset), wanted))
        other = static_cast<std::uint32_t>(at);
    });
  };
  // As the marks have it: a stored record first, but an earlier row first
  // when the text finds an update's record (markTextKeys).
  bool linesFirst = updating() && table_.updateKey() == table_.textKey;
  Status status = linesFirst ? onEarlierLine() : inStored();
  if (!status.ok() || other) return status;
  return linesFirst ? inStored() : onEarlierLine();
}

// Confirms the suspect of the row `entry`, whose text key is `text`: puts
// into `other` the earlier line or the record it repeats, 0 for none.
Status DuplicateCheck::confirmText(const Entry& entry, std::string_view text, const KeptTexts& kept,
                                   StoredTexts& stored, const Reread& reread, std::uint32_t& other) const {
  other = entry.textOther;
  if (!other) return {};
  std::optional<std::string_view> first = (other & recordBit) ? std::optional(stored.textOf(other & ~recordBit))
                                                              : kept.textOf(other);
  bool same = first && sameKey(table_, *first, text);
  if (!same) return firstHolder(text, entry.line, reread, other);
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
    Entry& entry = entries[next];
    std::string_view text = textAt(bytes + table_.textKey->offset);
    if (entry.hash == repeated) kept.add(entry.line, text);
    std::uint32_t textOther = 0;
    if (failed = confirmText(entry, text, kept, stored, reread, textOther); !failed.ok()) return;
    std::string what = settle(entry, textOther, text);
    if (!what.empty()) report(line, what);
    found = found || !what.empty();
  });
  if (!failed.ok()) return failed;
  if (!read.ok()) return read;
  return found ? Status::told() : Status{};
}

std::uint32_t DuplicateCheck::targetOf(std::size_t line) const {
  if (!settled_) return 0;
  std::span<const Entry> entries = store_->all();
  auto at = std::lower_bound(entries.begin(), entries.end(), line,
                             [](const Entry& entry, std::size_t value) { return entry.line < value; });
  if (at == entries.end() || at->line != line || !(at->hash & recordBit)) return 0;
  return static_cast<std::uint32_t>(at->hash & ~recordBit);
}

bool DuplicateCheck::repeats(std::size_t line) const {
  if (!settled_) return false;
  std::span<const Entry> entries = store_->all();
  auto at = std::lower_bound(entries.begin(), entries.end(), line,
                             [](const Entry& entry, std::size_t value) { return entry.line < value; });
  return at != entries.end() && at->line == line && at->hash == reported;
}

std::size_t DuplicateCheck::updates() const {
  if (!settled_) return 0;
  std::span<const Entry> entries = store_->all();
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& entry) { return (entry.hash & recordBit) != 0; }));
}

}  // namespace lib::interchange
