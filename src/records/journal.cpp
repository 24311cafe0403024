#include "records/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "records/io.h"

namespace lib {
namespace {

// The journal: a 32-byte header, then the intent's entries.
//
//   0  magic "LIBJRNL1"
//   8  state: 1 pending, 0 done (the one field written on its own)
//  12  length of the entries
//  16  checksum of the entries
//  24  a number that differs from one intent to the next
//
// Entries: a kind byte ('A' append, 'C' change, 'R' rename), then its
// fields; a name is a length byte and the name, a number eight bytes
// little-endian, the bytes of a change a name-like length and the bytes.
constexpr char magic[8] = {'L', 'I', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t headerBytes = 32;
constexpr std::size_t stateOffset = 8;
// One page: an intent names a few files and at most a record or two.
constexpr std::size_t mostJournalBytes = 4096;
constexpr std::uint32_t pending = 1, done = 0;

void putNumber(std::string& out, std::uint64_t value, std::size_t width = 8) {
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}
void putText(std::string& out, std::string_view text) {
  out += static_cast<char>(text.size());
  out += text;
}

std::string encodeEntries(const Intent& intent) {
  std::string out;
  for (const Intent::Append& append : intent.appends) {
    out += 'A';
    putText(out, append.file);
    putNumber(out, append.before);
    putNumber(out, append.length);
    putNumber(out, append.checksum);
  }
  for (const Intent::Change& change : intent.changes) {
    out += 'C';
    putText(out, change.file);
    putNumber(out, change.offset);
    putText(out, change.before);
    putText(out, change.after);
  }
  for (const Intent::Rename& rename : intent.renames) {
    out += 'R';
    putText(out, rename.from);
    putText(out, rename.to);
  }
  return out;
}

std::uint64_t checksumOf(std::string_view bytes) {
  Checksum sum;
  sum.add(bytes);
  return sum.value();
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
    return take(8, [&](std::string_view b) {
      into = 0;
      for (std::size_t i = 0; i < 8; ++i) into |= std::uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
    });
  }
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
  while (!in.atEnd()) {
    char kind;
    in.kind(kind);
    bool whole = false;
    if (kind == 'A') {
      Intent::Append& append = intent.appends.emplace_back();
      whole = in.text(append.file) && in.number(append.before) && in.number(append.length) &&
              in.number(append.checksum);
    } else if (kind == 'C') {
      Intent::Change& change = intent.changes.emplace_back();
      whole = in.text(change.file) && in.number(change.offset) && in.text(change.before) && in.text(change.after) &&
              change.before.size() == change.after.size();
    } else if (kind == 'R') {
      Intent::Rename& rename = intent.renames.emplace_back();
      whole = in.text(rename.from) && in.text(rename.to);
    }
    if (!whole) return std::nullopt;
  }
  return intent;
}

// The journal's intent as the open file `fd` holds it; nothing when it is
// torn or was never written, `status` set when it cannot be read.
std::optional<JournalState> readFrom(int fd, Status& status) {
  char bytes[mostJournalBytes];
  std::size_t got = 0;
  status = io::readAt(fd, bytes, sizeof bytes, 0, got);
  if (!status.ok() || got < headerBytes || std::memcmp(bytes, magic, sizeof magic) != 0) return std::nullopt;
  std::uint64_t state = 0, length = 0, checksum = 0;
  EntryReader header({bytes + stateOffset, headerBytes - stateOffset});
  std::uint64_t stateAndLength;
  header.number(stateAndLength);
  header.number(checksum);
  state = stateAndLength & 0xffffffffu;
  length = stateAndLength >> 32;
  if (length > got - headerBytes) return std::nullopt;
  std::string_view entries(bytes + headerBytes, length);
  if (checksumOf(entries) != checksum) return std::nullopt;
  std::optional<Intent> intent = decodeEntries(entries);
  if (!intent) return std::nullopt;
  std::uint64_t generation = 0;
  header.number(generation);
  return JournalState{std::move(*intent), state == pending, generation};
}

using io::withFile;

// Whether every appended piece is on storage, whole and as it was meant.
Status appendsWhole(const Intent& intent, bool& whole) {
  whole = true;
  for (const Intent::Append& append : intent.appends) {
    Status status;
    int fd = io::openDataFile(append.file.c_str(), O_RDONLY, 0, status);
    if (fd < 0) {
      if (status.error != ENOENT) return status;
      whole = false;
      continue;
    }
    Checksum sum;
    auto buffer = std::make_unique<char[]>(1 << 20);
    std::uint64_t left = append.length;
    off_t at = static_cast<off_t>(append.before);
    while (left > 0 && status.ok()) {
      std::size_t got = 0;
      status = io::readAt(fd, buffer.get(), std::min<std::uint64_t>(left, 1 << 20), at, got);
      if (got == 0) break;
      sum.add({buffer.get(), got});
      left -= got;
      at += static_cast<off_t>(got);
    }
    bool matches = status.ok() && left == 0 && sum.value() == append.checksum;
    // What matched may have been read from memory: it is on storage before
    // the intent is marked done.
    if (matches && ::fdatasync(fd) != 0) status = io::failure();
    ::close(fd);
    if (!status.ok()) return status;
    if (!matches) whole = false;
  }
  return {};
}

Status writeChanges(const Intent& intent, bool after) {
  for (const Intent::Change& change : intent.changes) {
    Status status;
    int fd = io::openDataFile(change.file.c_str(), O_WRONLY, 0, status);
    if (fd < 0) return status;
    const std::string& bytes = after ? change.after : change.before;
    status = io::writeAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(change.offset));
    if (status.ok() && ::fdatasync(fd) != 0) status = io::failure();
    ::close(fd);
    if (!status.ok()) return status;
  }
  return {};
}

// Puts the data files back as they were before the intent.
Status undo(const Intent& intent) {
  for (const Intent::Append& append : intent.appends) {
    Status status;
    int fd = io::openDataFile(append.file.c_str(), O_WRONLY, 0, status);
    if (fd < 0) {
      if (status.error == ENOENT) continue;
      return status;
    }
    struct stat file;
    if (::fstat(fd, &file) != 0) {
      status = io::failure();
    } else if (static_cast<std::uint64_t>(file.st_size) > append.before) {
      if (::ftruncate(fd, static_cast<off_t>(append.before)) != 0 || ::fdatasync(fd) != 0) status = io::failure();
    }
    ::close(fd);
    if (!status.ok()) return status;
  }
  if (Status status = writeChanges(intent, false); !status.ok()) return status;
  bool removed = false;
  for (const Intent::Rename& rename : intent.renames) {
    if (::unlink(rename.from.c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      return io::failure();
    }
  }
  return removed ? io::syncCurrentDirectory() : Status{};
}

Status renameAll(const Intent& intent) {
  bool renamed = false;
  for (const Intent::Rename& rename : intent.renames) {
    if (::rename(rename.from.c_str(), rename.to.c_str()) == 0) {
      renamed = true;
    } else if (errno != ENOENT) {  // gone: renamed before the crash
      return io::failure();
    }
  }
  return renamed ? io::syncCurrentDirectory() : Status{};
}

// Completes the intent's steps that may not be on storage yet.
Status finish(const Intent& intent) {
  if (Status status = writeChanges(intent, true); !status.ok()) return status;
  return renameAll(intent);
}

void markDone(int journal) {
  char state[4] = {};
  // Not flushed: should the mark be lost, the intent is found finished (or
  // undone) again, which changes nothing.
  io::writeAll(journal, state, sizeof state, stateOffset);
}

// Wipes what a finished intent held, once the mark is on storage: the
// journal keeps no record's bytes past its operation. Should the wipe reach
// storage before the mark, the intent no longer matches its checksum and is
// no intent at all, which is right for one whose steps are all on storage.
void forgetEntries(int journal) {
  static const char zeros[mostJournalBytes - headerBytes] = {};
  if (::fdatasync(journal) == 0 && io::writeAll(journal, zeros, sizeof zeros, headerBytes).ok()) ::fdatasync(journal);
}

// Finishes or undoes a pending intent; the writers' lock is held. `file`
// is set to the data file the intent is about.
Status recoverLocked(int journal, std::string* file = nullptr) {
  Status status;
  std::optional<JournalState> state = readFrom(journal, status);
  if (!status.ok()) return withFile(status, journalFileName);
  if (!state || !state->pending) return {};
  if (file) *file = state->intent.firstFile();
  bool whole = false;
  status = appendsWhole(state->intent, whole);
  if (status.ok()) status = whole ? finish(state->intent) : undo(state->intent);
  if (status.ok()) {
    markDone(journal);
    forgetEntries(journal);
  }
  return status;
}

int openJournal(int flags, Status& status) {
  if (flags == O_RDONLY) return io::openDataFile(journalFileName, flags, 0, status);
  return io::openOrCreate(journalFileName, flags, 0644, status);
}

// The journal readable by whoever the umask lets read a new file.
void openToReaders(int journal) {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0644 & ~mask;
  }();
  struct stat file;
  if (::fstat(journal, &file) == 0 && (file.st_mode & 0777) != mode) ::fchmod(journal, mode);
}

// A journal takes its whole page the first time it is locked, so that an
// intent is always written over bytes the disk has already given it: a
// disk that fills later can still take an operation that fits in its files.
Status giveWholePage(int journal) {
  struct stat file;
  if (::fstat(journal, &file) != 0) return io::failure();
  if (file.st_size >= static_cast<off_t>(mostJournalBytes)) return {};
  static const char zeros[mostJournalBytes] = {};
  return io::writeAll(journal, zeros, mostJournalBytes - static_cast<std::size_t>(file.st_size), file.st_size);
}

// A file that holds passwords and that others may read or change gets one
// line on standard error, once per file and run, the first time a writer
// uses it: the writer is whoever keeps the folder, and can fix it. Only a
// warning: the operation goes on, as it always has on such a file.
void warnIfExposed(const char* fileName, mode_t mode) {
  static std::vector<std::string> warned;
  if (!holdsPasswords(fileName) || (mode & 077) == 0) return;
  if (std::find(warned.begin(), warned.end(), fileName) != warned.end()) return;
  warned.emplace_back(fileName);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string line = "library: warning: ";
  line += fileName;
  line += (mode & 044) != 0 ? " can be read by others" : " can be changed by others";
  line += " (mode ";
  line += octal;
  line += "); it holds passwords: chmod 600 ";
  line += fileName;
  line += '\n';
  // Best effort: a warning that cannot be written changes nothing.
  for (std::size_t written = 0; written < line.size();) {
    ssize_t wrote = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (wrote <= 0) break;
    written += static_cast<std::size_t>(wrote);
  }
}

void warnIfExposed(const char* fileName, int fd) {
  struct stat file;
  if (::fstat(fd, &file) == 0) warnIfExposed(fileName, file.st_mode);
}

}  // namespace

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
  std::uint64_t h = last.state_;
  h ^= h >> 31;
  h *= 0xd6e8feb86659fd93u;
  return h ^ (h >> 32);
}

std::string Intent::firstFile() const {
  if (!appends.empty()) return appends.front().file;
  if (!changes.empty()) return changes.front().file;
  if (!renames.empty()) return renames.front().to;
  return journalFileName;
}

Operation::Operation() {
  journal_ = openJournal(O_RDWR, status_);
  if (journal_ < 0) {
    status_ = withFile(status_, journalFileName);
    return;
  }
  if (io::retryOnInterrupt([&] { return ::flock(journal_, LOCK_EX); }) != 0) {
    status_ = withFile(io::failure(), journalFileName);
    return;
  }
  held_ = std::make_unique<io::SignalsHeld>();
  status_ = withFile(giveWholePage(journal_), journalFileName);
  if (status_.ok()) status_ = recoverLocked(journal_);
}

Operation::~Operation() {
  abandon();  // on the way out of a failure that was already told
  closeFiles();
  if (journal_ >= 0) ::close(journal_);  // gives the lock back
  held_.reset();
}

void Operation::closeFiles() {
  for (int fd : appendFiles_)
    if (fd >= 0) ::close(fd);
  for (int fd : changeFiles_)
    if (fd >= 0) ::close(fd);
  appendFiles_.clear();
  changeFiles_.clear();
}

void Operation::append(const char* fileName, std::size_t recordSize, mode_t mode, std::span<const char> bytes) {
  intent_.appends.push_back({fileName, 0, bytes.size(), 0});
  Checksum sum;
  sum.add(bytes);
  intent_.appends.back().checksum = sum.value();
  appendBytes_.push_back(bytes);
  recordSizes_.push_back(recordSize);
  modes_.push_back(mode);
  appendNames_.push_back(fileName);
}

void Operation::appendStreamed(const char* fileName, std::size_t recordSize, mode_t mode, std::uint64_t length,
                               std::uint64_t checksum) {
  streamed_ = intent_.appends.size();
  append(fileName, recordSize, mode, {});
  intent_.appends.back().length = length;
  intent_.appends.back().checksum = checksum;
}

void Operation::change(const char* fileName, off_t offset, std::span<const char> before, std::span<const char> after) {
  intent_.changes.push_back({fileName, static_cast<std::uint64_t>(offset), std::string(before.data(), before.size()),
                             std::string(after.data(), after.size())});
  changeNames_.push_back(fileName);
}

void Operation::rename(const char* from, const char* to) { intent_.renames.push_back({from, to}); }

Status Operation::begin() {
  if (!status_.ok()) return status_;
  for (std::size_t i = 0; i < intent_.appends.size(); ++i) {
    Status status;
    int fd = io::openForAppend(appendNames_[i], modes_[i], status);
    appendFiles_.push_back(fd);
    if (fd < 0) return withFile(status, appendNames_[i]);
    struct stat file;
    if (::fstat(fd, &file) != 0) return withFile(io::failure(), appendNames_[i]);
    warnIfExposed(appendNames_[i], file.st_mode);
    // A piece left by a write torn before this journal was kept would
    // misalign this record and every record after it: it is no record.
    off_t before = file.st_size - file.st_size % static_cast<off_t>(recordSizes_[i]);
    if (before != file.st_size && ::ftruncate(fd, before) != 0) return withFile(io::failure(), appendNames_[i]);
    intent_.appends[i].before = static_cast<std::uint64_t>(before);
  }
  for (const char* name : changeNames_) {
    Status status;
    int fd = io::openDataFile(name, O_WRONLY, 0, status);
    changeFiles_.push_back(fd);
    if (fd < 0) return withFile(status, name);
    warnIfExposed(name, fd);
  }
  for (const Intent::Rename& rename : intent_.renames) {
    // The new file takes the place, and the mode, of its target.
    struct stat file;
    if (::lstat(rename.from.c_str(), &file) == 0) warnIfExposed(rename.to.c_str(), file.st_mode);
  }
  std::string entries = encodeEntries(intent_);
  std::string journal(magic, sizeof magic);
  putNumber(journal, pending | std::uint64_t{entries.size()} << 32);
  putNumber(journal, checksumOf(entries));
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                              static_cast<std::uint64_t>(now.tv_nsec);
  putNumber(journal, nanoseconds ^ (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 40));
  journal += entries;
  if (journal.size() > mostJournalBytes) return Status{EFBIG, journalFileName};
  // The whole page, so that nothing of an earlier intent stays behind it.
  journal.resize(mostJournalBytes, '\0');
  // Readers of every file read the journal, so it is open to all, but for
  // while it holds the bytes of a record that not everyone may read (a
  // student's password in an edit): then no append is pending, which is all
  // that a reader who cannot read it needs to know. Those bytes are wiped
  // when the operation ends.
  secret_ = intent_.appends.empty() && std::any_of(changeFiles_.begin(), changeFiles_.end(), [](int fd) {
              struct stat file;
              return ::fstat(fd, &file) != 0 || (file.st_mode & 0004) == 0;
            });
  if (secret_ && ::fchmod(journal_, 0600) != 0) return withFile(io::failure(), journalFileName);
  begun_ = true;
  Status status = io::writeAll(journal_, journal.data(), journal.size(), 0);
  if (status.ok() && ::fdatasync(journal_) != 0) status = io::failure();
  if (!status.ok()) return fail(withFile(status, journalFileName));
  if (!secret_) openToReaders(journal_);
  return {};
}

Status Operation::stream(std::span<const char> bytes) {
  // Never more than the intent announced: recovery finishes what matches
  // the announced length and checksum, and nothing past it is checked.
  if (streamedSoFar_ + bytes.size() > intent_.appends[*streamed_].length) return fail(Status{changedWhileRead});
  Status status = io::writeAll(appendFiles_[*streamed_], bytes.data(), bytes.size());
  if (!status.ok()) return fail(withFile(status, appendNames_[*streamed_]));
  streamedSum_.add(bytes);
  streamedSoFar_ += bytes.size();
  return {};
}

Status Operation::commit(const std::function<void()>& committed) {
  if (!begun_) {
    if (Status status = begin(); !status.ok()) return status;
  }
  for (std::size_t i = 0; i < appendFiles_.size(); ++i) {
    Status status;
    if (streamed_ == i) {
      const Intent::Append& planned = intent_.appends[i];
      if (streamedSoFar_ != planned.length || streamedSum_.value() != planned.checksum)
        status = Status{changedWhileRead};
    } else {
      status = io::writeAll(appendFiles_[i], appendBytes_[i].data(), appendBytes_[i].size());
    }
    if (status.ok() && ::fdatasync(appendFiles_[i]) != 0) status = io::failure();
    if (!status.ok()) return fail(withFile(status, appendNames_[i]));
  }
  for (std::size_t i = 0; i < changeFiles_.size(); ++i) {
    const Intent::Change& change = intent_.changes[i];
    Status status = io::writeAll(changeFiles_[i], change.after.data(), change.after.size(),
                                 static_cast<off_t>(change.offset));
    if (status.ok() && ::fdatasync(changeFiles_[i]) != 0) status = io::failure();
    if (!status.ok()) return fail(withFile(status, changeNames_[i]));
  }
  // The changes are written and flushed above: only the renames are left.
  if (Status status = renameAll(intent_); !status.ok()) {
    if (intent_.renames.empty()) return fail(status);
    // A rename that went through replaced its target, and no undo can bring
    // that back: the intent stays pending, and the next start finishes the
    // renames left.
    ended_ = true;
    status.maybeStored = true;
    return status;
  }
  markDone(journal_);
  ended_ = true;
  // Said while signals still wait: an operation that is whole is never left
  // without its message by a signal that was held.
  if (committed) committed();
  settleSecret();
  return {};
}

void Operation::settleSecret() {
  if (!secret_) return;
  forgetEntries(journal_);
  openToReaders(journal_);
}

Status Operation::abandon() {
  if (!begun_ || ended_) return {};
  ended_ = true;
  Status undone = undo(intent_);
  if (undone.ok()) {
    markDone(journal_);
    settleSecret();
  } else {
    undone.maybeStored = true;  // the intent stays pending for the next start
  }
  return undone;
}

Status Operation::fail(Status status) {
  if (!abandon().ok()) status.maybeStored = true;
  return status;
}

std::optional<JournalState> readJournal() {
  Status status;
  int fd = openJournal(O_RDONLY, status);
  if (fd < 0) return std::nullopt;
  std::optional<JournalState> state = readFrom(fd, status);
  ::close(fd);
  return state;
}

std::optional<std::string> recoverAtStart() {
  std::optional<JournalState> state = readJournal();
  if (!state || !state->pending) return std::nullopt;  // the common case: one small read
  std::string file = state->intent.firstFile();
  Status status;
  int journal = openJournal(O_RDWR, status);
  if (journal >= 0) {
    // Held: its writer is at work, and readers stop at the sizes before.
    if (::flock(journal, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        ::close(journal);
        return std::nullopt;
      }
      status = io::failure();
    } else {
      io::SignalsHeld held;
      status = recoverLocked(journal, &file);
    }
    ::close(journal);
  }
  if (status.ok()) return std::nullopt;
  return "an unfinished change in " + file + " could not be completed: " +
         (status.file && file != status.file ? std::string(status.file) + ": " : std::string()) + status.reason();
}

bool writerAtWork() {
  Status status;
  int journal = openJournal(O_RDONLY, status);
  if (journal < 0) return false;
  // A look, not a wait: the shared lock is let go at once.
  bool held = ::flock(journal, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(journal);
  return held;
}

namespace {

JournalMoment momentOf(const std::optional<JournalState>& state) {
  if (!state) return {};
  return {true, state->pending, state->generation};
}

}  // namespace

off_t committedLength(const char* fileName, const std::function<off_t()>& sizeNow, JournalMoment* seen) {
  // The journal, the size, and the journal again: when no intent began or
  // ended in between, the size and the journal speak of the same moment.
  std::optional<JournalState> first = readJournal(), last;
  off_t size = 0;
  for (int attempt = 0; attempt < 100; ++attempt, first = std::move(last)) {
    size = sizeNow();
    last = readJournal();
    if (momentOf(first) == momentOf(last)) break;
  }
  if (seen) *seen = momentOf(last);
  if (!last || !last->pending) return size;
  for (const Intent::Append& append : last->intent.appends)
    if (append.file == fileName) return std::min(size, static_cast<off_t>(append.before));
  return size;
}

ssize_t readCommitted(int fd, const char* fileName, char* into, std::size_t size, off_t offset, JournalMoment& seen) {
  // As for the length: the bytes, then the journal; when no intent began or
  // ended since the journal was last read, the journal says which of the
  // bytes a pending change may have touched.
  ssize_t got = -1;
  std::optional<JournalState> now;
  for (int attempt = 0; attempt < 100; ++attempt) {
    got = io::retryOnInterrupt([&] { return ::pread(fd, into, size, offset); });
    if (got < 0) return got;
    now = readJournal();
    JournalMoment moment = momentOf(now);
    bool same = moment == seen;
    seen = moment;
    if (same) break;
  }
  if (!now || !now->pending) return got;
  const auto end = offset + static_cast<off_t>(got);
  for (const Intent::Change& change : now->intent.changes) {
    if (change.file != fileName) continue;
    const auto from = std::max(offset, static_cast<off_t>(change.offset));
    const auto to = std::min(end, static_cast<off_t>(change.offset + change.before.size()));
    if (from < to)
      std::memcpy(into + (from - offset), change.before.data() + (from - static_cast<off_t>(change.offset)),
                  static_cast<std::size_t>(to - from));
  }
  return got;
}

}  // namespace lib

namespace lib {

FileMark markOf(const char* fileName) {
  struct stat file;
  if (::lstat(fileName, &file) != 0) return {};
  return {file.st_dev, file.st_ino, committedLength(fileName, [&] {
            struct stat now;
            return ::lstat(fileName, &now) == 0 ? now.st_size : off_t{0};
          })};
}

}  // namespace lib
