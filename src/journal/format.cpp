#include "journal/format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "records/hash.h"
#include "records/limits.h"
#include "records/quoting.h"
#include "records/registry.h"

namespace lib {
namespace {

// The header, at these offsets, little-endian:
//
//   0  magic "LIBJRNL3"
//   8  state, 4 bytes: 1 pending, 0 done (the one field written on its own)
//  12  length of the entries, 4 bytes
//  16  checksum of the entries, 8 bytes
//  24  generation, 8 bytes: differs from one intent to the next
constexpr char magic[8] = {'L', 'I', 'B', 'J', 'R', 'N', 'L', '3'};
// The journals of the versions before, whose done intents are no intent
// now (and whose pending ones are in a layout this one does not read).
constexpr char earlierMagics[][8] = {{'L', 'I', 'B', 'J', 'R', 'N', 'L', '1'},
                                     {'L', 'I', 'B', 'J', 'R', 'N', 'L', '2'}};
constexpr std::size_t lengthOffset = 12, checksumOffset = 16, generationOffset = 24;
constexpr std::uint32_t pendingState = 1;

constexpr char privateMagic[8] = {'L', 'I', 'B', 'P', 'R', 'I', 'V', '2'};

using limits::mostRecords;

void putNumber(std::string& out, std::uint64_t value, std::size_t width = 8) {
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}

std::uint64_t numberAt(const char* bytes, std::size_t width = 8) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

// A name or a record's bytes: a length byte, then the bytes.
bool putText(std::string& out, std::string_view text) {
  if (text.size() > 0xff) return false;
  out += static_cast<char>(text.size());
  out += text;
  return true;
}

void putId(std::string& out, const FileId& id) {
  putNumber(out, id.device);
  putNumber(out, id.inode);
  putNumber(out, id.birth);
}

// Each entry: a kind byte, then its fields; an id is the device, the inode
// and the birth of the file.
//   'A' append: file, id, size before, length, open checksum, open checksum
//       of the record before (of a file of passwords, the whole checksum,
//       which would help to guess a password, is in the private journal)
//   'C' change: file, id, offset, bytes before, bytes after
//   'S' change of a record with a password: file, id, offset, length; its
//       bytes are in the private journal
//   'R' rename: from, to, id of from, id of to (all 0 when there was none),
//       the size of to and when it last changed
std::optional<std::string> encodeEntries(const Intent& intent) {
  std::string out;
  bool fits = true;
  for (const Intent::Append& append : intent.appends) {
    out += 'A';
    fits = putText(out, append.file) && fits;
    putId(out, append.id);
    putNumber(out, append.before);
    putNumber(out, append.length);
    putNumber(out, append.checksum);
    putNumber(out, append.lastRecord);
  }
  for (const Intent::Change& change : intent.changes) {
    out += change.secret ? 'S' : 'C';
    fits = putText(out, change.file) && fits;
    putId(out, change.id);
    putNumber(out, change.offset);
    if (change.secret) {
      putNumber(out, change.length);
    } else {
      fits = putText(out, change.before) && putText(out, change.after) && fits;
    }
  }
  for (const Intent::Rename& rename : intent.renames) {
    out += 'R';
    fits = putText(out, rename.from) && putText(out, rename.to) && fits;
    putId(out, rename.fromId);
    putId(out, rename.toId);
    putNumber(out, rename.toSize);
    putNumber(out, rename.toChanged);
  }
  if (!fits) return std::nullopt;
  return out;
}

// Reads the entries back; false when they do not parse.
class EntryReader {
 public:
  explicit EntryReader(std::string_view bytes) : rest_(bytes) {}
  bool atEnd() const { return rest_.empty(); }
  bool kind(char& into) {
    return take(1, [&](std::string_view b) { into = b[0]; });
  }
  bool number(std::uint64_t& into) {
    return take(8, [&](std::string_view b) { into = numberAt(b.data()); });
  }
  bool id(FileId& into) { return number(into.device) && number(into.inode) && number(into.birth); }
  bool text(std::string& into) {
    if (rest_.empty()) return false;
    std::size_t length = static_cast<unsigned char>(rest_[0]);
    rest_.remove_prefix(1);
    return take(length, [&](std::string_view b) { into = b; });
  }

 private:
  template <class Use> bool take(std::size_t count, Use use) {
    if (rest_.size() < count) return false;
    use(rest_.substr(0, count));
    rest_.remove_prefix(count);
    return true;
  }
  std::string_view rest_;
};

std::optional<Intent> decodeEntries(std::string_view bytes) {
  Intent intent;
  EntryReader in(bytes);
  // The entries come in the order they are written (appends, changes,
  // renames), so that one intent has one spelling.
  int earliest = 0;
  while (!in.atEnd()) {
    char kind = 0;
    in.kind(kind);
    int rank = kind == 'A' ? 0 : kind == 'C' || kind == 'S' ? 1 : 2;
    if (rank < earliest) return std::nullopt;
    earliest = rank;
    bool whole = false;
    if (kind == 'A') {
      Intent::Append& append = intent.appends.emplace_back();
      whole = in.text(append.file) && in.id(append.id) && in.number(append.before) && in.number(append.length) &&
              in.number(append.checksum) && in.number(append.lastRecord);
      if (!append.secret()) append.wholeChecksum = append.checksum;
    } else if (kind == 'C') {
      Intent::Change& change = intent.changes.emplace_back();
      whole = in.text(change.file) && in.id(change.id) && in.number(change.offset) && in.text(change.before) &&
              in.text(change.after);
      change.length = change.before.size();
    } else if (kind == 'S') {
      Intent::Change& change = intent.changes.emplace_back();
      change.secret = true;
      whole = in.text(change.file) && in.id(change.id) && in.number(change.offset) && in.number(change.length);
    } else if (kind == 'R') {
      Intent::Rename& rename = intent.renames.emplace_back();
      whole = in.text(rename.from) && in.text(rename.to) && in.id(rename.fromId) && in.id(rename.toId) &&
              in.number(rename.toSize) && in.number(rename.toChanged);
    }
    if (!whole) return std::nullopt;
  }
  return intent;
}

// Why no operation of this program could have written `intent`; empty when
// one could.
std::string refusalOf(const Intent& intent) {
  auto dataFile = [](const std::string& name) { return dataFileNamed(name); };
  auto notOurs = [](const std::string& name) {
    return "it names " + quoted(name, {'"', maskControlBytes}) + ", not a data file of the library";
  };
  for (const Intent::Append& append : intent.appends) {
    const DataFile* file = dataFile(append.file);
    if (!file) return notOurs(append.file);
    std::uint64_t size = file->recordSize;
    if (append.before % size != 0 || append.length % size != 0 || append.length == 0 ||
        append.before / size > mostRecords || append.length / size > mostRecords - append.before / size)
      return "its append to " + append.file + " has a size no operation writes";
  }
  for (const Intent::Change& change : intent.changes) {
    const DataFile* file = dataFile(change.file);
    if (!file) return notOurs(change.file);
    if (change.offset % file->recordSize != 0 || change.offset / file->recordSize >= mostRecords ||
        change.length != file->recordSize)
      return "its change of " + change.file + " has an offset or length no operation writes";
    if (change.secret != file->holdsPasswords())
      return "its change of " + change.file + (change.secret ? " is kept privately" : " holds a password");
  }
  for (const Intent::Rename& rename : intent.renames) {
    const DataFile* file = dataFile(rename.to);
    if (!file) return notOurs(rename.to);
    if (replacedBy(rename.from) != file) return notOurs(rename.from);
  }
  return {};
}

}  // namespace

RecordsChecksum::RecordsChecksum(std::string_view fileName) {
  const DataFile* file = dataFileNamed(fileName);
  if (!file || !file->holdsPasswords()) return;
  recordSize_ = file->recordSize;
  secretOffset_ = file->secretOffset;
  secretLength_ = file->secretLength;
}

void RecordsChecksum::add(std::span<const char> bytes) {
  whole_.add(bytes);
  if (secretLength_ == 0) return;
  const std::size_t secretEnd = secretOffset_ + secretLength_;
  while (!bytes.empty()) {
    // The run of bytes up to the next edge of the password field.
    bool secret = at_ >= secretOffset_ && at_ < secretEnd;
    std::size_t edge = at_ < secretOffset_ ? secretOffset_ : secret ? secretEnd : recordSize_;
    std::size_t taken = std::min(edge - at_, bytes.size());
    if (!secret) open_.add(bytes.first(taken));
    bytes = bytes.subspan(taken);
    at_ = (at_ + taken) % recordSize_;
  }
}

std::uint64_t RecordsChecksum::openOf(std::string_view fileName, std::string_view records) {
  RecordsChecksum sum(fileName);
  sum.add(records);
  return sum.open();
}

void Checksum::mix(std::uint64_t word) {
  state_ = std::rotl((state_ ^ word) * 0x9e3779b97f4a7c15u, 29) * 0xbf58476d1ce4e5b9u;
}

void Checksum::add(std::span<const char> bytes) {
  if (bytes.empty()) return;  // its data may be null, which memcpy may not take
  length_ += bytes.size();
  std::size_t at = 0;
  if (pendingBytes_ != 0) {  // complete the word the last piece began
    std::size_t taken = std::min(sizeof pending_ - pendingBytes_, bytes.size());
    std::memcpy(pending_ + pendingBytes_, bytes.data(), taken);
    pendingBytes_ += taken;
    at = taken;
    if (pendingBytes_ < sizeof pending_) return;
    std::uint64_t word;
    std::memcpy(&word, pending_, sizeof word);
    mix(word);
    pendingBytes_ = 0;
  }
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::memcpy(pending_, bytes.data() + at, bytes.size() - at);
  pendingBytes_ = bytes.size() - at;
}

std::uint64_t Checksum::value() const {
  Checksum last = *this;
  std::uint64_t word = 0;
  std::memcpy(&word, pending_, pendingBytes_);
  last.mix(word);
  last.mix(length_);
  return hash::finish(last.state_);
}

std::uint64_t Checksum::of(std::string_view bytes) {
  Checksum sum;
  sum.add(bytes);
  return sum.value();
}

bool Intent::Append::secret() const {
  const DataFile* data = dataFileNamed(file);
  return data && data->holdsPasswords();
}

bool Intent::hasSecrets() const {
  return std::any_of(appends.begin(), appends.end(), [](const Append& append) { return append.secret(); }) ||
         std::any_of(changes.begin(), changes.end(), [](const Change& change) { return change.secret; });
}

std::string Intent::firstFile() const {
  if (!appends.empty()) return appends.front().file;
  if (!changes.empty()) return changes.front().file;
  if (!renames.empty()) return renames.front().to;
  return journalFileName;
}

std::vector<std::string> Intent::files() const {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const Append& append : appends) add(append.file);
  for (const Change& change : changes) add(change.file);
  for (const Rename& rename : renames) add(rename.to);
  return names;
}

void JournalHeader::encodeTo(char (&bytes)[size]) const {
  std::string out(magic, sizeof magic);
  putNumber(out, pending ? pendingState : 0, 4);
  putNumber(out, length, 4);
  putNumber(out, checksum);
  putNumber(out, generation);
  std::memcpy(bytes, out.data(), size);
}

JournalHeader::Read JournalHeader::decodeFrom(std::span<const char> bytes, JournalHeader& into) {
  if (bytes.size() < size)
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }) ? Read::blank : Read::foreign;
  const char* at = bytes.data();
  bool ours = std::memcmp(at, magic, sizeof magic) == 0;
  bool earlier = std::any_of(std::begin(earlierMagics), std::end(earlierMagics),
                             [&](const char(&earlierMagic)[8]) { return std::memcmp(at, earlierMagic, 8) == 0; });
  if (earlier && numberAt(at + stateOffset, 4) == 0) {
    into = {};  // an earlier version's finished intent: nothing to do
    return Read::ours;
  }
  if (!ours) return std::all_of(at, at + size, [](char c) { return c == 0; }) ? Read::blank : Read::foreign;
  std::uint64_t state = numberAt(at + stateOffset, 4);
  into.pending = state == pendingState;
  into.length = static_cast<std::uint32_t>(numberAt(at + lengthOffset, 4));
  into.checksum = numberAt(at + checksumOffset);
  into.generation = numberAt(at + generationOffset);
  return state == pendingState || state == 0 ? Read::ours : Read::foreign;
}

std::optional<std::string> encodeJournal(const Intent& intent, std::uint64_t generation) {
  std::optional<std::string> entries = encodeEntries(intent);
  if (!entries || entries->size() > JournalHeader::mostBytes - JournalHeader::size) return std::nullopt;
  JournalHeader header;
  header.pending = true;
  header.length = static_cast<std::uint32_t>(entries->size());
  header.checksum = Checksum::of(*entries);
  header.generation = generation;
  char bytes[JournalHeader::size];
  header.encodeTo(bytes);
  std::string page(bytes, sizeof bytes);
  page += *entries;
  // The whole page, so that nothing of an earlier intent stays behind it.
  page.resize(JournalHeader::mostBytes, '\0');
  return page;
}

JournalContents decodeJournal(std::span<const char> bytes) {
  JournalContents contents;
  JournalHeader::Read read = JournalHeader::decodeFrom(bytes, contents.header);
  if (read == JournalHeader::Read::blank) return contents;
  if (read == JournalHeader::Read::foreign) {
    contents.kind = JournalContents::foreign;
    return contents;
  }
  const JournalHeader& header = contents.header;
  // A torn intent was never acted on: its data writes come after it is
  // whole on storage.
  if (header.length > bytes.size() - JournalHeader::size) return contents;
  std::string_view entries(bytes.data() + JournalHeader::size, header.length);
  if (Checksum::of(entries) != header.checksum) return contents;
  std::optional<Intent> intent = decodeEntries(entries);
  if (!intent) {
    // Whole and checksummed, but not in this program's layout.
    contents.kind = JournalContents::foreign;
    return contents;
  }
  contents.intent = std::move(*intent);
  contents.kind = header.pending ? JournalContents::pending : JournalContents::done;
  if (header.pending) contents.refusal = refusalOf(contents.intent);
  return contents;
}

// The private journal: magic "LIBPRIV2", the generation of its intent, a
// checksum of what follows, then the whole checksum of each append to a
// file of passwords (8 bytes each) and each secret change's bytes before
// and after, in the intent's order.
std::string encodePrivate(const Intent& intent, std::uint64_t generation) {
  std::string bytes;
  for (const Intent::Append& append : intent.appends)
    if (append.secret()) putNumber(bytes, append.wholeChecksum);
  for (const Intent::Change& change : intent.changes)
    if (change.secret) bytes += change.before + change.after;
  std::string out(privateMagic, sizeof privateMagic);
  putNumber(out, generation);
  putNumber(out, Checksum::of(bytes));
  return out + bytes;
}

bool decodePrivate(std::span<const char> bytes, std::uint64_t generation, Intent& intent) {
  constexpr std::size_t head = sizeof privateMagic + 16;
  std::string_view rest(bytes.data(), bytes.size());
  if (rest.size() < head || rest.substr(0, sizeof privateMagic) != std::string_view(privateMagic, 8) ||
      numberAt(rest.data() + sizeof privateMagic) != generation ||
      numberAt(rest.data() + sizeof privateMagic + 8) != Checksum::of(rest.substr(head)))
    return false;
  rest.remove_prefix(head);
  for (Intent::Append& append : intent.appends) {
    if (!append.secret()) continue;
    if (rest.size() < 8) return false;
    append.wholeChecksum = numberAt(rest.data());
    rest.remove_prefix(8);
  }
  for (Intent::Change& change : intent.changes) {
    if (!change.secret) continue;
    if (change.length > rest.size() / 2) return false;  // read from a file: no doubling past 64 bits
    change.before = rest.substr(0, change.length);
    change.after = rest.substr(change.length, change.length);
    rest.remove_prefix(2 * change.length);
  }
  return rest.empty();
}

}  // namespace lib
