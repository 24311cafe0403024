#include "journal/committed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "journal/journal_file.h"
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
    if (fd_.open() && (!io::statusOf(fd_.get(), file).ok() || file.st_nlink == 0)) fd_.close();
    // No journal that may be opened: nothing pending to follow.
    if (!fd_.open() && !io::openOwnFile(journalFileName, O_RDONLY, 0, fd_).ok()) return {};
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
      io::Descriptor secret;
      char bytes[JournalHeader::mostBytes];
      std::size_t got = 0;
      if (io::openOwnFile(privateJournalName, O_RDONLY, 0, secret).ok() &&
          io::readAt(secret.get(), bytes, sizeof bytes, 0, got).ok()) {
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

std::uint64_t nanoseconds(const struct statx_timestamp& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + time.tv_nsec;
}

// The one place a file's identity is spelled: its device, inode and
// birth, as statx gives them.
template <class Name> Status statusFrom(Name name, FileStatus& into) {
  struct statx file;
  if (Status status = io::statusOf(name, file); !status.ok()) return status;
  into.id = {makedev(file.stx_dev_major, file.stx_dev_minor), file.stx_ino,
             (file.stx_mask & STATX_BTIME) != 0 ? nanoseconds(file.stx_btime) : 0};
  into.mode = file.stx_mode;
  into.owner = file.stx_uid;
  into.group = file.stx_gid;
  into.size = static_cast<off_t>(file.stx_size);
  into.changed = nanoseconds(file.stx_ctime);
  return {};
}

}  // namespace

Status statusOf(int fd, FileStatus& into) { return statusFrom(fd, into); }

Status statusOf(const char* fileName, FileStatus& into) { return statusFrom(fileName, into); }

FileId fileIdOf(int fd) {
  FileStatus file;
  return statusOf(fd, file).ok() ? file.id : FileId{};
}

FileId fileIdOf(const char* fileName) {
  FileStatus file;
  return statusOf(fileName, file).ok() ? file.id : FileId{};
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

Status readCommitted(int fd, const char* fileName, FileId id, char* into, std::size_t size, off_t offset,
                     JournalMoment& seen, std::size_t& got) {
  // As for the length: the bytes, then the journal; when no intent began or
  // ended since the journal was last read, the journal says which of the
  // bytes a pending change may have touched.
  got = 0;
  JournalMoment now;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Status status = io::readSomeAt(fd, into, size, offset, got); !status.ok()) return status;
    now = watch.look();
    bool same = now == seen;
    seen = now;
    if (same) break;
  }
  const Intent* intent = watch.intent(now);
  if (!intent) return {};
  const auto end = offset + static_cast<off_t>(got);
  for (const Intent::Change& change : intent->changes) {
    if (change.file != fileName || change.id != id || change.before.size() != change.length) continue;
    const auto from = std::max(offset, static_cast<off_t>(change.offset));
    const auto to = std::min(end, static_cast<off_t>(change.offset + change.length));
    if (from < to)
      std::memcpy(into + (from - offset), change.before.data() + (from - static_cast<off_t>(change.offset)),
                  static_cast<std::size_t>(to - from));
  }
  return {};
}

FileMark markOf(const char* fileName) {
  FileStatus file;
  if (!statusOf(fileName, file).ok()) return {};
  return {file.id, committedLength(fileName, file.id, [&] {
            struct stat now;
            return io::statusOf(fileName, now).ok() ? now.st_size : off_t{0};
          })};
}

}  // namespace lib
