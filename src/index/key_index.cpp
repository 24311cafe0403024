#include "index/key_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "io/io.h"
#include "journal/committed.h"
#include "journal/journal_file.h"
#include "records/hash.h"
#include "records/isbn.h"

namespace lib::keyindex {
namespace {

constexpr std::size_t pageBytes = 4096;
constexpr char magic[8] = {'L', 'I', 'B', 'K', 'I', 'D', 'X', '1'};
constexpr std::size_t sectionCount = 2;
constexpr std::size_t entryBytes = 12;
constexpr std::size_t pageHead = 16;  // checksum, count, four bytes unused
constexpr std::size_t perPage = (pageBytes - pageHead) / entryBytes;
constexpr std::size_t logEntryBytes = 16;
static_assert(perPage == 340);

// Where the header keeps what.
constexpr std::size_t atRecordSize = 8, atStamp = 16, atLogCount = 56, atSections = 64, sectionBytes = 32,
                      atLogSum = atSections + sectionCount * sectionBytes, atChecksum = atLogSum + 8,
                      headerBytes = atChecksum + 8;

void put32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}
void put64(char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t get32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return value;
}
std::uint64_t get64(const char* at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return value;
}

// Of any bytes, continuing from `sum`: each word spread into the whole sum.
std::uint64_t checksum(std::string_view bytes, std::uint64_t sum = hash::spread[2]) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) sum = hash::finish(sum ^ get64(bytes.data() + at) ^ hash::spread[0]);
  char tail[8] = {};
  if (at < bytes.size()) std::memcpy(tail, bytes.data() + at, bytes.size() - at);
  return hash::finish(sum ^ get64(tail) ^ (bytes.size() * hash::spread[1]));
}

// Packed: a rebuild holds one for each record of a section at once.
struct [[gnu::packed]] Entry {
  std::uint64_t hash;
  std::uint32_t record;
  bool operator<(const Entry& other) const { return hash != other.hash ? hash < other.hash : record < other.record; }
};
static_assert(sizeof(Entry) == entryBytes);

struct Section {
  std::uint64_t entries = 0, pages = 0, firstPage = 0, fenceSum = 0;
  std::uint64_t fencePages() const { return (pages * 8 + pageBytes - 1) / pageBytes; }
  std::uint64_t endPage() const { return firstPage + fencePages() + pages; }
};

// The log's checksum, carried on from `sum` over entries added to it: a
// writer adds to the log without reading it, and a reader, who reads it
// whole, checks it from the start.
std::uint64_t logSumOf(std::string_view entries, std::uint64_t sum = hash::spread[2]) {
  for (std::size_t at = 0; at + 8 <= entries.size(); at += 8)
    sum = hash::finish(sum ^ get64(entries.data() + at) ^ hash::spread[0]);
  return sum;
}

struct Header {
  std::uint32_t recordSize = 0;
  Stamp stamp;
  std::uint32_t logCount = 0;
  std::uint64_t logSum = logSumOf({});
  std::array<Section, sectionCount> sections{};
  std::uint64_t logStart() const { return sections.back().endPage() * pageBytes; }
};

std::string encodeHeader(const Header& header) {
  std::string bytes(pageBytes, '\0');
  char* at = bytes.data();
  std::memcpy(at, magic, sizeof magic);
  put32(at + atRecordSize, header.recordSize);
  put64(at + atStamp, header.stamp.id.device);
  put64(at + atStamp + 8, header.stamp.id.inode);
  put64(at + atStamp + 16, header.stamp.id.birth);
  put64(at + atStamp + 24, header.stamp.size);
  put64(at + atStamp + 32, header.stamp.changed);
  put32(at + atLogCount, header.logCount);
  for (std::size_t s = 0; s < sectionCount; ++s) {
    char* section = at + atSections + s * sectionBytes;
    put64(section, header.sections[s].entries);
    put64(section + 8, header.sections[s].pages);
    put64(section + 16, header.sections[s].firstPage);
    put64(section + 24, header.sections[s].fenceSum);
  }
  put64(at + atLogSum, header.logSum);
  put64(at + atChecksum, checksum({at, atChecksum}));
  return bytes;
}

// The header in `bytes`, when its sections lie where a build puts them and
// its log is within the bound.
bool decodeLayout(std::string_view bytes, Header& header) {
  const char* at = bytes.data();
  if (bytes.size() < headerBytes || std::memcmp(at, magic, sizeof magic) != 0) return false;
  header.recordSize = get32(at + atRecordSize);
  header.stamp.id = {get64(at + atStamp), get64(at + atStamp + 8), get64(at + atStamp + 16)};
  header.stamp.size = get64(at + atStamp + 24);
  header.stamp.changed = get64(at + atStamp + 32);
  header.logCount = get32(at + atLogCount);
  header.logSum = get64(at + atLogSum);
  std::uint64_t firstPage = 1;
  for (std::size_t s = 0; s < sectionCount; ++s) {
    const char* section = at + atSections + s * sectionBytes;
    Section& into = header.sections[s];
    into = {get64(section), get64(section + 8), get64(section + 16), get64(section + 24)};
    // A record number has four bytes: no section holds more entries.
    if (into.entries > UINT32_MAX || into.pages != (into.entries + perPage - 1) / perPage ||
        into.firstPage != firstPage)
      return false;
    firstPage = into.endPage();
  }
  return header.logCount <= logBound && get64(at + atChecksum) == checksum({at, atChecksum});
}

bool sameStamp(const Stamp& a, const Stamp& b) { return a.id == b.id && a.size == b.size && a.changed == b.changed; }

// Reads exactly `size` bytes at `offset`; false when the file holds fewer.
bool readWhole(int fd, char* into, std::size_t size, off_t offset) {
  std::size_t got = 0;
  return io::readAt(fd, into, size, offset, got).ok() && got == size;
}

// The index of `file`, opened only when it is a regular file of one link
// of the folder's owner: any other is no index.
bool openIndex(const DataFile& file, int flags, io::Descriptor& fd) {
  if (!io::openOwnFile(file.indexName, flags | O_NONBLOCK, 0, fd).ok()) return false;
  FileStatus index;
  struct stat folder;
  return statusOf(fd.get(), index).ok() && io::statusOfDataFolder(folder).ok() && index.owner == folder.st_uid;
}

// Its header, checked, describing a file of this record size; and, into
// `log` when there is one, the log, checked too.
bool readHeader(const DataFile& file, int fd, Header& header, std::string* log) {
  std::string bytes(headerBytes, '\0');
  if (!readWhole(fd, bytes.data(), bytes.size(), 0)) return false;
  if (!decodeLayout(bytes, header) || header.recordSize != file.recordSize) return false;
  if (!log) return true;
  log->assign(header.logCount * logEntryBytes, '\0');
  if (!log->empty() && !readWhole(fd, log->data(), log->size(), static_cast<off_t>(header.logStart()))) return false;
  return logSumOf(*log) == header.logSum;
}

Stamp stampOf(const FileStatus& status, std::size_t recordSize) {
  const auto size = static_cast<std::uint64_t>(status.size);
  return {status.id, size - size % recordSize, status.changed};
}

}  // namespace

std::uint64_t hashOf(std::string_view keyBytes) { return checksum(keyBytes, hash::spread[0]); }

int sectionAt(const DataFile& file, std::size_t offset, bool sameBook) {
  if (!file.keyed()) return -1;
  for (std::size_t s = 0; s < sectionCount; ++s)
    if (file.keys[s].width != 0 && file.keys[s].offset == offset && file.keys[s].sameBook == sameBook)
      return static_cast<int>(s);
  return -1;
}

std::uint64_t hashOfRecord(const KeySection& section, const char* record) {
  const char* field = record + section.offset;
  if (section.width != TextField::size) return hashOf({field, section.width});
  const std::size_t length = TextField::measure(field);
  if (section.sameBook) return hashOf(isbn::sameBookKey({field, length}));
  return hashOf({field, std::min(length + 1, TextField::size)});
}

std::optional<std::vector<std::uint32_t>> candidates(const DataFile& file, const Stamp& now, int section,
                                                     std::uint64_t hash) {
  io::Descriptor fd;
  Header header;
  std::string log;
  if (section < 0 || !openIndex(file, O_RDONLY, fd) || !readHeader(file, fd.get(), header, &log) ||
      !sameStamp(header.stamp, now))
    return std::nullopt;
  const Section& own = header.sections[static_cast<std::size_t>(section)];
  const std::uint64_t records = now.size / file.recordSize;
  std::vector<std::uint32_t> found;
  auto take = [&](std::uint64_t record) {
    if (record >= records) return false;
    found.push_back(static_cast<std::uint32_t>(record));
    return true;
  };
  if (own.pages != 0) {
    std::string fences(own.pages * 8, '\0');
    if (!readWhole(fd.get(), fences.data(), fences.size(), static_cast<off_t>(own.firstPage * pageBytes)) ||
        checksum(fences) != own.fenceSum)
      return std::nullopt;
    auto fence = [&](std::uint64_t page) { return get64(fences.data() + page * 8); };
    // The pages whose hashes may include `hash`: from the last that starts
    // below it, through every one that starts at it.
    std::uint64_t low = 0, high = own.pages;
    while (low < high) {
      std::uint64_t middle = (low + high) / 2;
      if (fence(middle) < hash)
        low = middle + 1;
      else
        high = middle;
    }
    char page[pageBytes];
    for (std::uint64_t p = low == 0 ? 0 : low - 1; p < own.pages && (p < low || fence(p) == hash); ++p) {
      const auto offset = static_cast<off_t>((own.firstPage + own.fencePages() + p) * pageBytes);
      const std::uint64_t count = std::min<std::uint64_t>(perPage, own.entries - p * perPage);
      if (!readWhole(fd.get(), page, pageBytes, offset) || get64(page) != checksum({page + 8, pageBytes - 8}) ||
          get32(page + 8) != count || get64(page + pageHead) != fence(p))
        return std::nullopt;
      for (std::uint64_t e = 0; e < count; ++e) {
        const char* entry = page + pageHead + e * entryBytes;
        if (get64(entry) == hash && !take(get32(entry + 8))) return std::nullopt;
      }
    }
  }
  for (std::size_t at = 0; at < log.size(); at += logEntryBytes) {
    const char* entry = log.data() + at;
    if (get32(entry) == static_cast<std::uint32_t>(section) && get64(entry + 8) == hash && !take(get32(entry + 4)))
      return std::nullopt;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

namespace {

// The entries of section `s` of the file's first `size` bytes, sorted.
Status entriesOf(int data, const DataFile& file, std::size_t s, std::uint64_t size, std::vector<Entry>& entries) {
  entries.clear();
  entries.reserve(size / file.recordSize);
  constexpr std::size_t block = 1 << 20;
  std::string bytes(block - block % file.recordSize, '\0');
  std::uint32_t record = 0;
  for (std::uint64_t at = 0; at < size; at += bytes.size()) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - at));
    if (!readWhole(data, bytes.data(), length, static_cast<off_t>(at))) return Status::fromErrno(EIO, file.name);
    for (std::size_t r = 0; r < length; r += file.recordSize, ++record)
      entries.push_back({hashOfRecord(file.keys[s], bytes.data() + r), record});
  }
  std::sort(entries.begin(), entries.end());
  return {};
}

// What a rebuild writes, in file order, held until it makes a piece: a
// small index is one write, its header (page 0, known last) and all.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd), bytes_(pageBytes, '\0') {}
  std::uint64_t at() const { return written_ + bytes_.size(); }
  Status add(std::string_view more) {
    bytes_ += more;
    return bytes_.size() >= pieceBytes ? flush() : Status{};
  }
  Status finish(const std::string& header) {
    if (written_ == 0) {
      std::memcpy(bytes_.data(), header.data(), pageBytes);
      return flush();
    }
    Status status = flush();
    return status.ok() ? io::writeAll(fd_, header.data(), header.size(), 0) : status;
  }

 private:
  static constexpr std::size_t pieceBytes = 1 << 20;
  Status flush() {
    Status status = io::writeAll(fd_, bytes_.data(), bytes_.size(), static_cast<off_t>(written_));
    written_ += bytes_.size();
    bytes_.clear();
    return status;
  }
  int fd_;
  std::string bytes_;
  std::uint64_t written_ = 0;
};

// Adds a section's fences, then its pages, to `out`.
Status writeSection(Sink& out, const std::vector<Entry>& entries, Section& section) {
  section.entries = entries.size();
  section.pages = (entries.size() + perPage - 1) / perPage;
  section.firstPage = out.at() / pageBytes;
  std::string fences(section.fencePages() * pageBytes, '\0');
  for (std::uint64_t p = 0; p < section.pages; ++p) put64(fences.data() + p * 8, entries[p * perPage].hash);
  section.fenceSum = checksum({fences.data(), section.pages * 8});
  if (Status status = out.add(fences); !status.ok()) return status;
  char page[pageBytes];
  for (std::uint64_t p = 0; p < section.pages; ++p) {
    std::memset(page, 0, sizeof page);
    const std::uint64_t count = std::min<std::uint64_t>(perPage, entries.size() - p * perPage);
    put32(page + 8, static_cast<std::uint32_t>(count));
    for (std::uint64_t e = 0; e < count; ++e) {
      const Entry& entry = entries[p * perPage + e];
      put64(page + pageHead + e * entryBytes, entry.hash);
      put32(page + pageHead + e * entryBytes + 8, entry.record);
    }
    put64(page, checksum({page + 8, pageBytes - 8}));
    if (Status status = out.add({page, pageBytes}); !status.ok()) return status;
  }
  return {};
}

// The index of the open data file `data`, as it is now, into `out`.
Status writeIndex(const DataFile& file, int data, int out) {
  FileStatus before, after;
  if (Status status = statusOf(data, before); !status.ok()) return status;
  Header header;
  header.recordSize = static_cast<std::uint32_t>(file.recordSize);
  header.stamp = stampOf(before, file.recordSize);
  if (header.stamp.size / file.recordSize > UINT32_MAX) return Status::fromErrno(EFBIG, file.indexName);
  std::vector<Entry> entries;
  Sink sink(out);
  for (std::size_t s = 0; s < sectionCount; ++s) {
    if (Status status = entriesOf(data, file, s, header.stamp.size, entries); !status.ok()) return status;
    if (Status status = writeSection(sink, entries, header.sections[s]); !status.ok()) return status;
  }
  if (Status status = statusOf(data, after); !status.ok()) return status;
  if (!sameStamp(stampOf(after, file.recordSize), header.stamp)) return Status(Status::Code::changedWhileRead);
  return sink.finish(encodeHeader(header));
}

}  // namespace

Status rebuild(const DataFile& file) {
  if (!file.keyed()) return {};
  io::Descriptor data;
  if (Status status = io::openDataFile(file.name, O_RDONLY, 0, data); !status.ok()) {
    if (status.isNotFound()) (void)io::remove(file.indexName);  // nothing to describe
    return status;
  }
  // Made as the data file is, but the folder's owner's: readers trust no
  // other index.
  struct stat like, folder;
  if (Status status = io::statusOf(data.get(), like); !status.ok()) return status;
  if (Status status = io::statusOfDataFolder(folder); !status.ok()) return status;
  like.st_uid = folder.st_uid;
  io::Descriptor made;
  if (Status status = io::createReplacement(file.indexNewName, file.name, like, made); !status.ok()) return status;
  Status status;
  try {
    status = writeIndex(file, data.get(), made.get());
  } catch (const std::bad_alloc&) {
    status = Status(Status::Code::outOfMemory, file.indexName);
  }
  if (status.ok()) status = made.close();
  if (status.ok()) status = io::rename(file.indexNewName, file.indexName);
  if (!status.ok()) (void)io::remove(file.indexNewName);
  return status;
}

State stateOf(const DataFile& file) {
  io::Descriptor fd, data;
  Header header;
  std::string log;
  FileStatus now;
  if (!openIndex(file, O_RDONLY, fd)) return State::missing;
  if (!readHeader(file, fd.get(), header, &log) || !io::openDataFile(file.name, O_RDONLY, 0, data).ok() ||
      !statusOf(data.get(), now).ok() || !sameStamp(header.stamp, stampOf(now, file.recordSize)))
    return State::stale;
  return State::current;
}

Status restamp(const DataFile& file) {
  io::Descriptor fd;
  Header header;
  std::string log;
  FileStatus now;
  if (!openIndex(file, O_RDWR, fd) || !readHeader(file, fd.get(), header, &log)) return Status::notFound();
  if (Status status = statusOf(file.name, now); !status.ok()) return status;
  header.stamp = stampOf(now, file.recordSize);
  std::string head = encodeHeader(header);
  return io::writeAll(fd.get(), head.data(), headerBytes, 0);
}

std::vector<Brought> bringUpToDate(bool writer) {
  std::vector<Brought> found;
  // While an intent is pending no index is read, and the next start
  // rebuilds what it touched.
  if (readJournal().kind == JournalContents::pending) return found;
  io::Descriptor lock;
  struct stat there;
  bool taken = false;
  const bool mayBuild = (writer || io::statusOf(lockFileName, there).ok()) && openLock(lock).ok() &&
                        io::tryLock(lock.get(), false, taken).ok() && taken;
  for (const DataFile& file : dataFiles) {
    if (!file.keyed() || io::statusOf(file.name, there).isNotFound()) continue;
    const State state = stateOf(file);
    if (state != State::current) found.push_back({&file, state, mayBuild && rebuild(file).ok()});
  }
  return found;
}

namespace {

// The entries of the records appended at `offset`, into the log.
void logAppended(const DataFile& file, const Written& piece, std::string& log) {
  auto record = static_cast<std::uint32_t>(static_cast<std::uint64_t>(piece.offset) / file.recordSize);
  for (std::size_t at = 0; at + file.recordSize <= piece.bytes.size(); at += file.recordSize, ++record) {
    for (std::size_t s = 0; s < sectionCount; ++s) {
      char entry[logEntryBytes];
      put32(entry, static_cast<std::uint32_t>(s));
      put32(entry + 4, record);
      put64(entry + 8, hashOfRecord(file.keys[s], piece.bytes.data() + at));
      log.append(entry, sizeof entry);
    }
  }
}

// Whether a change in place leaves every key of its records as it was, so
// that the entries stand.
bool keysKept(const DataFile& file, const Written& piece) {
  if (static_cast<std::uint64_t>(piece.offset) % file.recordSize != 0 || piece.bytes.size() % file.recordSize != 0 ||
      piece.was.size() != piece.bytes.size())
    return false;
  for (std::size_t at = 0; at < piece.bytes.size(); at += file.recordSize)
    for (const KeySection& key : file.keys)
      if (hashOfRecord(key, piece.was.data() + at) != hashOfRecord(key, piece.bytes.data() + at)) return false;
  return true;
}

// The log of `file`'s index extended by what `pieces` wrote, when the index
// described the file where the operation began; false when it must be
// rebuilt.
bool extend(const DataFile& file, std::span<const Written* const> pieces) {
  io::Descriptor fd;
  Header header;
  if (!openIndex(file, O_RDWR, fd) || !readHeader(file, fd.get(), header, nullptr)) return false;
  std::string added;
  std::size_t appends = 0;
  for (const Written* piece : pieces) {
    if (piece->whole || !sameStamp(header.stamp, stampOf(piece->before, file.recordSize))) return false;
    if (!piece->appended) {
      if (!keysKept(file, *piece)) return false;
    } else if (++appends > 1) {
      return false;
    } else {
      logAppended(file, *piece, added);
    }
  }
  const std::size_t kept = header.logCount * logEntryBytes;
  if (kept + added.size() > logBound * logEntryBytes) return false;
  FileStatus now;
  if (!statusOf(file.name, now).ok()) return false;
  header.stamp = stampOf(now, file.recordSize);
  header.logCount = static_cast<std::uint32_t>((kept + added.size()) / logEntryBytes);
  header.logSum = logSumOf(added, header.logSum);
  // The log's new entries first: a header that says more than is written
  // fails the log's checksum, and the stamp, changed with it, never matches
  // the old one.
  std::string head = encodeHeader(header);
  return io::writeAll(fd.get(), added.data(), added.size(), static_cast<off_t>(header.logStart() + kept)).ok() &&
         io::writeAll(fd.get(), head.data(), headerBytes, 0).ok();
}

}  // namespace

void afterCommit(std::span<const Written> written) {
  for (const DataFile& file : dataFiles) {
    if (!file.keyed()) continue;
    std::vector<const Written*> pieces;
    for (const Written& piece : written)
      if (piece.file == std::string_view(file.name)) pieces.push_back(&piece);
    if (pieces.empty()) continue;
    // A cache: what fails here leaves an index that no reader uses.
    if (!extend(file, pieces)) (void)rebuild(file);
  }
}

namespace {

// Every program that reads the files through a scanner links this file, and
// so every writer keeps the indexes.
const bool hooked = (setCommitHook(&afterCommit), true);

}  // namespace

}  // namespace lib::keyindex
