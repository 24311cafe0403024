#include "files/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "index/key_index.h"
#include "io/io.h"
#include "journal/operation.h"
#include "records/isbn.h"

namespace lib {
namespace {

constexpr std::size_t blockBytes = 128 * 1024;
constexpr std::size_t pageBytes = 4096;

// As many whole records and whole pages as fit in `blockBytes` (at least
// one of each): every read then starts on a page boundary, which the kernel
// copies fastest.
std::size_t blockFor(std::size_t recordSize) {
  std::size_t unit = std::lcm(recordSize, pageBytes);
  return std::max<std::size_t>(1, blockBytes / unit) * unit;
}

}  // namespace

RawScanner::RawScanner(const char* fileName, std::size_t recordSize)
    : fileName_(fileName), recordSize_(recordSize), capacity_(blockFor(recordSize)) {
  const DataFile* file = dataFileNamed(fileName);
  keyed_ = file && file->keyed() && file->recordSize == recordSize ? file : nullptr;
  open();
}

void RawScanner::open() {
  status_ = io::openDataFile(fileName_, O_RDONLY, 0, fd_);
  if (status_.isNotFound()) status_ = {};  // a missing file has no records
  if (fd_.open()) {
    id_ = fileIdOf(fd_.get());
    measure();
  }
}

void RawScanner::measure() {
  candidates_.reset();
  askedSection_ = -1;
  distrusted_ = false;
  limit_ = committedLength(
      fileName_, id_,
      [&] {
        FileStatus file;
        if (statusOf(fd_.get(), file).ok()) {
          changed_ = file.changed;
          return file.size;
        }
        status_ = io::failure();
        return off_t{0};
      },
      &seen_);
}

bool RawScanner::refill() {
  if (!status_.ok()) return false;
  if (!fd_.open() && std::exchange(lookAgain_, false)) open();
  if (!fd_.open()) return false;
  if (!buffer_) buffer_ = io::readBuffer(capacity_);
  std::size_t kept = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
  bufferOffset_ += static_cast<off_t>(begin_);
  begin_ = 0;
  end_ = kept;
  while (end_ < recordSize_) {
    // Never past what is committed: an append in progress is not yet records.
    off_t left = limit_ - bufferOffset_ - static_cast<off_t>(end_);
    if (left <= 0) return false;
    std::size_t want = std::min(capacity_ - end_, static_cast<std::size_t>(left));
    off_t at = bufferOffset_ + static_cast<off_t>(end_);
    std::size_t got = 0;
    status_ = readCommitted(fd_.get(), fileName_, id_, buffer_.get() + end_, want, at, seen_, got);
    if (got == 0) return false;
    end_ += got;
  }
  return true;
}

std::span<const char> RawScanner::readAt(off_t start, std::size_t size, char* into, JournalMoment& seen,
                                         Status& failure) const {
  if (!fd_.open()) return {};
  const auto want = static_cast<std::size_t>(std::clamp<off_t>(end() - start, 0, static_cast<off_t>(size)));
  std::size_t held = 0;
  while (held < want) {
    std::size_t got = 0;
    Status status = readCommitted(fd_.get(), fileName_, id_, into + held, want - held, start + static_cast<off_t>(held),
                                  seen, got);
    if (!status.ok()) {  // the records read before it are still given
      failure = status;
      break;
    }
    if (got == 0) break;  // cut since it was measured
    held += got;
  }
  return {into, held - held % recordSize_};
}

std::optional<const char*> RawScanner::findIndexed(int section, std::uint64_t hash,
                                                   const std::function<bool(const char*)>& holds,
                                                   const std::function<bool(const char*)>& wanted) {
  // While an intent is pending the file may not be as the index says.
  if (!keyed_ || section < 0 || distrusted_ || !status_.ok() || !fd_.open() || seen_.pending) return std::nullopt;
  if (askedSection_ != section || askedHash_ != hash) {
    candidates_ = keyindex::candidates(*keyed_, {id_, static_cast<std::uint64_t>(end()), changed_}, section, hash);
    askedSection_ = section;
    askedHash_ = hash;
  }
  if (!candidates_) return std::nullopt;
  const off_t position = bufferOffset_ + static_cast<off_t>(begin_);
  const auto size = static_cast<off_t>(recordSize_);
  auto next = std::lower_bound(candidates_->begin(), candidates_->end(), (position + size - 1) / size,
                               [](std::uint32_t number, off_t first) { return number < first; });
  for (; next != candidates_->end(); ++next) {
    const char* read = readOne(static_cast<off_t>(*next) * size);
    if (!read) return nullptr;  // cut since it was measured, or a read error the status keeps
    if (!holds(read)) {
      distrusted_ = true;
      startAt(position);
      return std::nullopt;
    }
    if (wanted(read)) return read;
  }
  startAt(end());
  return nullptr;
}

const char* RawScanner::readOne(off_t offset) {
  if (!buffer_) buffer_ = io::readBuffer(capacity_);
  startAt(offset);
  while (end_ < recordSize_) {
    std::size_t got = 0;
    status_ = readCommitted(fd_.get(), fileName_, id_, buffer_.get() + end_, recordSize_ - end_,
                            offset + static_cast<off_t>(end_), seen_, got);
    if (!status_.ok() || got == 0) return nullptr;
    end_ += got;
  }
  begin_ = recordSize_;
  return buffer_.get();
}

const char* RawScanner::find(std::span<const FieldKey> keys) {
  auto holdsAll = [&](const char* record) {
    return std::all_of(keys.begin(), keys.end(), [&](const FieldKey& key) { return key.matches(record); });
  };
  // The first key whose field the index keeps; the others are checked on
  // each record it names.
  for (const FieldKey& key : keys) {
    const int section = keyed_ ? keyindex::sectionAt(*keyed_, key.offset) : -1;
    if (section < 0) continue;
    if (std::optional<const char*> indexed = findIndexed(
            section, keyindex::hashOf({key.bytes.data(), key.length}),
            [&](const char* read) { return key.matches(read); }, holdsAll))
      return *indexed;
    break;
  }
  while (end_ - begin_ >= recordSize_ || refill()) {
    const char* record = buffer_.get() + begin_;
    const char* last = buffer_.get() + end_ - recordSize_;
    for (; record <= last; record += recordSize_) {
      if (holdsAll(record)) {
        begin_ = static_cast<std::size_t>(record - buffer_.get()) + recordSize_;
        return record;
      }
    }
    begin_ = static_cast<std::size_t>(record - buffer_.get());
  }
  return nullptr;
}

const char* RawScanner::findSameBook(const std::string& same) {
  constexpr std::size_t offset = codec::offsetOf<book, &book::isbn>();
  auto names = [&](const char* record) {
    return isbn::sameBookKey({record + offset, TextField::measure(record + offset)}) == same;
  };
  const int section = keyed_ ? keyindex::sectionAt(*keyed_, offset, true) : -1;
  if (std::optional<const char*> indexed = findIndexed(section, keyindex::hashOf(same), names, names)) return *indexed;
  while (const char* record = next())
    if (names(record)) return record;
  return nullptr;
}

void RawScanner::rewind() {
  if (!fd_.open()) {
    lookAgain_ = status_.ok();
    return;
  }
  begin_ = end_ = 0;
  bufferOffset_ = 0;
  if (status_.ok()) measure();  // what other consoles committed since counts
}

RawAppender::RawAppender(const char* fileName, std::size_t recordSize, mode_t mode)
    : fileName_(fileName), recordSize_(recordSize), mode_(mode) {
  // The file exists from the moment the form opens; each append opens it
  // again by name, so that a file replaced meanwhile gets the record.
  // A failure here is met again, and reported, at the first append; one of
  // the folder's flush after the file was made, at the first operation.
  io::Descriptor opened;
  (void)io::openOrCreate(fileName, O_WRONLY | O_APPEND, mode, opened);
}

Status RawAppender::append(const char* bytes, const std::function<void()>& committed) {
  Operation operation;
  operation.append(fileName_, recordSize_, mode_, {bytes, recordSize_});
  return operation.commit(committed);
}

}  // namespace lib
