// Access to the data files: a scanner that reads whole records from the first
// one, a lookup that compares keys inside the read bytes, and an appender.
// Changes in place go through a whole operation (journal/operation.h).
//
// Only the folder's own regular files are data files: a name is opened
// without following a symbolic link, and a FIFO, device or directory in its
// place is refused (`notRegularFile`) with nothing read or written through
// it. A missing file reads as a file with no records; opening for reading
// never creates one. A trailing piece shorter than one record is never a
// record.
//
// Every step that fails says why in a `Status` that keeps the errno, so a
// read error is never taken for the end of the records. Writers run as whole
// operations (journal/operation.h): an append is flushed to storage before it
// returns success, and a failed one leaves the file as it was. Readers take
// no lock and read only what is committed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"
#include "io/status.h"
#include "journal/committed.h"
#include "records/records.h"
#include "records/registry.h"

namespace lib {

// What a record holds at a fixed offset when one of its fields equals a
// value: an int32 as its four bytes, a text as its bytes and its zero byte.
// A lookup compares these bytes in place and decodes only the record that
// matches.
struct FieldKey {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::array<char, TextField::size> bytes{};
  // A text's first eight bytes and the mask of those that belong to the key:
  // they settle almost every record that does not match.
  std::uint64_t head = 0, headMask = 0;

  bool matches(const char* record) const {
    const char* field = record + offset;
    if (length == sizeof(std::uint32_t)) {  // a number (or a short text): one load
      std::uint32_t stored, wanted;
      std::memcpy(&stored, field, sizeof stored);
      std::memcpy(&wanted, bytes.data(), sizeof wanted);
      return stored == wanted;
    }
    std::uint64_t stored;
    std::memcpy(&stored, field, sizeof stored);  // all inside a text field
    if ((stored ^ head) & headMask) return false;
    return length <= sizeof stored || std::memcmp(field + 8, bytes.data() + 8, length - 8) == 0;
  }
};

template <auto member, class Value> FieldKey keyOf(const Value& value) {
  using R = typename MemberOf<member>::record;
  FieldKey key;
  key.offset = codec::offsetOf<R, member>();
  if constexpr (std::is_same_v<Value, TextField>) {
    // The text and the zero byte that ends it; a text that fills its field
    // (read from a file, never typed) has none.
    key.length = std::min(value.length() + 1, TextField::size);
    std::memcpy(key.bytes.data(), value.bytes.data(), key.length);
    std::array<unsigned char, sizeof key.head> mask{};
    std::fill_n(mask.begin(), std::min(key.length, mask.size()), 0xff);
    std::memcpy(&key.head, key.bytes.data(), sizeof key.head);
    std::memcpy(&key.headMask, mask.data(), sizeof key.headMask);
  } else {
    codec::put(key.bytes.data(), value);
    key.length = codec::width<Value>;
  }
  return key;
}

class RawScanner {
 public:
  RawScanner(const char* fileName, std::size_t recordSize);
  RawScanner(const RawScanner&) = delete;
  RawScanner& operator=(const RawScanner&) = delete;

  // The next whole record's bytes, valid until the next call; null at the
  // end of the records or on an error (see `status`).
  const char* next() {
    if (end_ - begin_ < recordSize_ && !refill()) return nullptr;
    const char* record = buffer_.get() + begin_;
    begin_ += recordSize_;
    return record;
  }
  // All whole records the buffer holds, at least one, valid until the next
  // call; empty at the end or on an error.
  std::span<const char> nextBlock() {
    if (end_ - begin_ < recordSize_ && !refill()) return {};
    std::size_t whole = (end_ - begin_) / recordSize_ * recordSize_;
    std::span<const char> block(buffer_.get() + begin_, whole);
    begin_ += whole;
    return block;
  }
  // The next record that holds every key, as `next` gives it; null when
  // there is none or on an error. Where the file's key index
  // (index/key_index.h) keeps one of the keys' fields and describes the file
  // as measured, only the records it names are read.
  const char* find(std::span<const FieldKey> keys);
  // The same for the next record whose ISBN names the book `same`
  // (records/isbn.h, `sameBookKey`), in a file of books.
  const char* findSameBook(const std::string& same);
  // Starts again from the first record of the still open file, up to what
  // is committed now. A file that was missing is looked for again at the
  // next read: another console may have made it since.
  void rewind();
  // Why the scan could not go on: ok at the true end of the records and for
  // a missing file; the error of the open or of a read otherwise.
  const Status& status() const { return status_; }
  // The file offset of the record that `next` or `find` returned last.
  off_t offsetOfLast() const { return bufferOffset_ + static_cast<off_t>(begin_ - recordSize_); }
  // Which file the name led to when it was opened.
  const FileId& id() const { return id_; }
  // Where the whole records committed at the open (or the last rewind) end.
  off_t end() const { return limit_ - limit_ % static_cast<off_t>(recordSize_); }
  // When the file's status last changed (its ctime, in nanoseconds), as
  // its size was read then.
  std::uint64_t changedAt() const { return changed_; }
  // Reads on from `offset`, the start of a record at most `end()`, instead
  // of from where it is.
  void startAt(off_t offset) {
    begin_ = end_ = 0;
    bufferOffset_ = offset;
  }

  // For a pass by more than one thread, each reading blocks of its own:
  // reads the records committed at the open from `offset` (the start of a
  // block), at most `size` bytes (a multiple of `blockSize()`), as
  // committed, into `into`, from any thread. `seen` is that thread's journal
  // as last read, from `moment()` on. Its whole records; fewer than asked
  // for when the file was cut meanwhile or a read failed (which `failure`
  // is set to), those read before.
  std::size_t blockSize() const { return capacity_; }
  const JournalMoment& moment() const { return seen_; }
  std::span<const char> readAt(off_t offset, std::size_t size, char* into, JournalMoment& seen, Status& failure) const;

 private:
  // Moves the unread piece to the front and reads until it holds a whole
  // record; false at the end of the file or on an error.
  bool refill();

  void open();
  // Takes the committed length of the open file.
  void measure();

  // The next record from the position on among those the index names for
  // `hash` in `section` that `wanted` accepts; null when there is none (or
  // on a read error, which the status keeps); nothing when the index cannot
  // be used, and the file is to be scanned. Each record named must hold the
  // key (`holds`): one that does not makes the index unusable.
  std::optional<const char*> findIndexed(int section, std::uint64_t hash, const std::function<bool(const char*)>& holds,
                                         const std::function<bool(const char*)>& wanted);
  // The one record at `offset`, read as `next` would have; null at the end
  // or on an error.
  const char* readOne(off_t offset);

  const char* fileName_;
  io::Descriptor fd_;
  off_t limit_ = 0;            // records end here, whatever the file holds beyond
  FileId id_;                  // which file the name led to
  std::uint64_t changed_ = 0;  // its ctime when measured
  JournalMoment seen_;         // the journal as last read
  bool lookAgain_ = false;     // missing at the last look, and rewound since
  Status status_;
  std::size_t recordSize_;
  std::size_t capacity_;
  io::ReadBuffer buffer_;
  std::size_t begin_ = 0;   // next unread byte in the buffer
  std::size_t end_ = 0;     // bytes held in the buffer
  off_t bufferOffset_ = 0;  // file offset of buffer_[0]
  // The key index's answer for the last lookup, until the next measure.
  const DataFile* keyed_;
  int askedSection_ = -1;
  std::uint64_t askedHash_ = 0;
  std::optional<std::vector<std::uint32_t>> candidates_;
  bool distrusted_ = false;  // it named a record without the key
};

// How many records of R its file holds by its size, at most `most`: a hint
// for the room to make before a scan (a sparse file may claim anything,
// hence the cap); 0 for a missing file or anything but a regular one.
template <class R> std::size_t recordCountHint(std::size_t most) {
  struct stat file;
  if (!io::statusOf(R::fileName, file).ok() || !S_ISREG(file.st_mode)) return 0;
  return std::min(static_cast<std::size_t>(file.st_size) / R::size, most);
}

class RawAppender {
 public:
  // Creates the file with `mode` when it is missing (and flushes the folder,
  // so that the new name is on storage too).
  RawAppender(const char* fileName, std::size_t recordSize, mode_t mode);

  // Appends one whole record as one operation: a torn piece at the end is
  // cut first, the record is written and flushed to storage, and on any
  // failure nothing of it stays.
  // `committed` is called once they are, while signals still wait.
  Status append(const char* bytes, const std::function<void()>& committed = {});

 private:
  const char* fileName_;
  std::size_t recordSize_;
  mode_t mode_;
};

// Where a scan found a record: the file as it was then (its identity, the
// end of its whole records and when its status last changed) and the
// record's offset in it.
struct Place {
  FileMark file;
  std::uint64_t changed = 0;
  off_t offset = -1;
};

template <class R> class Scanner {
 public:
  Scanner() : raw_(R::fileName, R::size) {}

  std::optional<R> next() {
    const char* bytes = raw_.next();
    if (!bytes) return std::nullopt;
    return decode<R>(bytes);
  }
  std::span<const char> nextBlock() { return raw_.nextBlock(); }
  // The first record from the current position on that holds every key.
  std::optional<R> findFirst(std::initializer_list<FieldKey> keys) {
    const char* bytes = raw_.find({keys.begin(), keys.size()});
    if (!bytes) return std::nullopt;
    return decode<R>(bytes);
  }
  void rewind() { raw_.rewind(); }
  const Status& status() const { return raw_.status(); }
  // Where the record that `next` or `findFirst` returned last is.
  Place placeOfLast() const { return {{raw_.id(), raw_.end()}, raw_.changedAt(), raw_.offsetOfLast()}; }

 private:
  RawScanner raw_;
};

// One pass over the whole file: calls `visit` with each record whose bytes
// `wanted` accepts, in file order, decoding only those. Listings and the
// open-loan passes read millions of records this way, most of them unwanted.
// The status is ok at the end of the records (and for a missing file), the
// read error otherwise.
template <class R, class Wanted, class Visit> Status forEachRecord(RawScanner& file, Wanted wanted, Visit visit) {
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size)
      if (wanted(bytes)) visit(decode<R>(bytes));
  }
  return file.status();
}
template <class R, class Wanted, class Visit> Status forEachRecord(Wanted wanted, Visit visit) {
  RawScanner file(R::fileName, R::size);
  return forEachRecord<R>(file, wanted, visit);
}

inline constexpr auto everyRecord = [](const char*) { return true; };

// Accepts the records that hold `key`, compared in place.
inline auto holding(const FieldKey& key) {
  return [key](const char* bytes) { return key.matches(bytes); };
}

// `forEachRecord(holding(key), visit)` by the key index where there is one.
template <class R, class Visit> Status forEachRecordHolding(const FieldKey& key, Visit visit) {
  RawScanner file(R::fileName, R::size);
  while (const char* bytes = file.find({&key, 1})) visit(decode<R>(bytes));
  return file.status();
}

template <class R> class Appender {
 public:
  Appender() : raw_(R::fileName, R::size, R::fileMode) {}
  Status append(const R& record, const std::function<void()>& committed = {}) {
    char bytes[R::size];
    encode(record, bytes);
    return raw_.append(bytes, committed);
  }

 private:
  RawAppender raw_;
};

}  // namespace lib
