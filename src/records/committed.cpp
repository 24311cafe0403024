#include "records/committed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "records/io.h"
#include "records/registry.h"

namespace lib {
namespace {

// The journal as one thread of a reader watches it: a descriptor kept open
// (and opened again when the journal was replaced or removed), its header
// read at each look, and the pending intent read again only when a new one
// is pending, or the last one read could not be followed.
class Watch {
 public:
  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  JournalMoment look() {
    struct stat file;
    if (fd_.open() && (::fstat(fd_.get(), &file) != 0 || file.st_nlink == 0)) fd_.close();
    if (!fd_.open()) {
      Status status;
      fd_ = io::Descriptor(io::openOwnFile(journalFileName, O_RDONLY, 0, status));
      if (!fd_.open()) return {};
    }
    char bytes[JournalHeader::size];
    std::size_t got = 0;
    if (!io::readAt(fd_.get(), bytes, sizeof bytes, 0, got).ok()) return {};
    JournalHeader header;
    if (JournalHeader::decodeFrom({bytes, got}, header) != JournalHeader::Read::ours) return {true, false, 0};
    JournalMoment moment{true, header.pending, header.generation};
    if (header.pending && !(loaded_ && generation_ == header.generation)) return load(moment);
    return moment;
  }

  // The pending intent of `moment` that readers follow; null when there is
  // none, or it may not be acted on, or the journal changed meanwhile.
  const Intent* intent(const JournalMoment& moment) const {
    return moment.pending && loaded_ && generation_ == moment.generation && usable_ ? &intent_ : nullptr;
  }

 private:
  // Reads the page whose header said `fromHeader`. The moment is the page's
  // own: the journal may have moved on between the two reads (the change
  // done, another begun), and a reader whose bytes are from before then
  // reads them again. A page that may not be followed (one read while it
  // was being written among them) is read again at the next look.
  JournalMoment load(const JournalMoment& fromHeader) {
    Status status;
    JournalContents contents = readJournalPage(fd_.get(), status);
    if (!status.ok()) {
      loaded_ = false;
      return fromHeader;
    }
    generation_ = contents.header.generation;
    usable_ = contents.kind == JournalContents::pending && contents.refusal.empty();
    loaded_ = usable_;
    intent_ = std::move(contents.intent);
    if (usable_ && intent_.hasSecrets()) {
      // Read through a fresh descriptor, as whoever may read it; a reader
      // who may not overlays nothing of those records.
      io::Descriptor secret(io::openOwnFile(privateJournalName, O_RDONLY, 0, status));
      char bytes[JournalHeader::mostBytes];
      std::size_t got = 0;
      if (secret.open() && io::readAt(secret.get(), bytes, sizeof bytes, 0, got).ok()) {
        Intent copy = intent_;
        if (decodePrivate({bytes, got}, generation_, copy)) intent_ = std::move(copy);
        std::fill(bytes, bytes + got, '\0');
      }
    }
    return {true, contents.kind == JournalContents::pending, contents.header.generation};
  }

  io::Descriptor fd_;
  bool loaded_ = false, usable_ = false;
  std::uint64_t generation_ = 0;
  Intent intent_;
};

// The overdue listing reads two files side by side, each in its own thread.
thread_local Watch watch;

}  // namespace

JournalContents readJournalPage(int fd, Status& status) {
  char bytes[JournalHeader::mostBytes];
  std::size_t got = 0;
  status = io::readAt(fd, bytes, sizeof bytes, 0, got);
  if (!status.ok()) return {};
  return decodeJournal({bytes, got});
}

std::uint64_t changedAt(const struct stat& file) {
  return static_cast<std::uint64_t>(file.st_ctim.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(file.st_ctim.tv_nsec);
}

FileId fileIdOf(int fd) {
  struct stat file;
  if (::fstat(fd, &file) != 0) return {};
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

off_t committedLength(const char* fileName, FileId id, const std::function<off_t()>& sizeNow, JournalMoment* seen) {
  // The journal, the size, and the journal again: when no intent began or
  // ended in between, the size and the journal speak of the same moment.
  JournalMoment first = watch.look(), last;
  off_t size = 0;
  for (int attempt = 0; attempt < 100; ++attempt, first = last) {
    size = sizeNow();
    last = watch.look();
    if (first == last) break;
  }
  if (seen) *seen = last;
  const Intent* intent = watch.intent(last);
  if (!intent) return size;
  for (const Intent::Append& append : intent->appends)
    if (append.file == fileName && append.id == id) return std::min(size, static_cast<off_t>(append.before));
  return size;
}

ssize_t readCommitted(int fd, const char* fileName, FileId id, char* into, std::size_t size, off_t offset,
                      JournalMoment& seen) {
  // As for the length: the bytes, then the journal; when no intent began or
  // ended since the journal was last read, the journal says which of the
  // bytes a pending change may have touched.
  ssize_t got = -1;
  JournalMoment now;
  for (int attempt = 0; attempt < 100; ++attempt) {
    got = io::retryOnInterrupt([&] { return ::pread(fd, into, size, offset); });
    if (got < 0) return got;
    now = watch.look();
    bool same = now == seen;
    seen = now;
    if (same) break;
  }
  const Intent* intent = watch.intent(now);
  if (!intent) return got;
  const auto end = offset + static_cast<off_t>(got);
  for (const Intent::Change& change : intent->changes) {
    if (change.file != fileName || change.id != id || change.before.size() != change.length) continue;
    const auto from = std::max(offset, static_cast<off_t>(change.offset));
    const auto to = std::min(end, static_cast<off_t>(change.offset + change.length));
    if (from < to)
      std::memcpy(into + (from - offset), change.before.data() + (from - static_cast<off_t>(change.offset)),
                  static_cast<std::size_t>(to - from));
  }
  return got;
}

FileMark markOf(const char* fileName) {
  struct stat file;
  if (::lstat(fileName, &file) != 0) return {};
  FileId id{static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
  return {id, committedLength(fileName, id, [&] {
            struct stat now;
            return ::lstat(fileName, &now) == 0 ? now.st_size : off_t{0};
          })};
}

JournalContents readJournal(Status* problem) {
  Status status;
  io::Descriptor fd(io::openOwnFile(journalFileName, O_RDONLY, 0, status));
  if (!fd.open()) {
    if (problem && !status.isNotFound()) *problem = status;
    return {};
  }
  JournalContents contents = readJournalPage(fd.get(), status);
  if (problem && !status.ok()) *problem = status;
  return contents;
}

}  // namespace lib
