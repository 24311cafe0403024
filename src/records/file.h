// Access to the data files: a scanner that reads whole records from the first
// one, an appender, and a rewrite of one record in place.
//
// Opening for reading never creates a file, and a file that cannot be opened
// reads as a file with no records. A trailing piece shorter than one record
// is never a record. Every write reaches the file in a single system call and
// is flushed to storage before the call returns true, so a caller that then
// reports success never reports a record that a power cut could take back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "records/records.h"

namespace lib {

class RawScanner {
 public:
  enum class Access { read, readWrite };

  RawScanner(const char* fileName, std::size_t recordSize, Access access);
  ~RawScanner();
  RawScanner(const RawScanner&) = delete;
  RawScanner& operator=(const RawScanner&) = delete;

  // The next whole record's bytes, valid until the next call; null at the end.
  const char* next() {
    if (end_ - begin_ < recordSize_ && !refill()) return nullptr;
    const char* record = buffer_.get() + begin_;
    begin_ += recordSize_;
    return record;
  }
  // All whole records the buffer holds, at least one, valid until the next
  // call; empty at the end.
  std::span<const char> nextBlock() {
    if (end_ - begin_ < recordSize_ && !refill()) return {};
    std::size_t whole = (end_ - begin_) / recordSize_ * recordSize_;
    std::span<const char> block(buffer_.get() + begin_, whole);
    begin_ += whole;
    return block;
  }
  // Starts again from the first record of the still open file.
  void rewind();
  bool isOpen() const { return fd_ >= 0; }
  // Writes `bytes` over the record that `next` returned last.
  bool rewriteLast(const char* bytes);

 private:
  // Moves the unread piece to the front and reads until it holds a whole
  // record; false at the end of the file.
  bool refill();

  int fd_;
  std::size_t recordSize_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  // clang-format off
  std::size_t begin_ = 0;  // next unread byte in the buffer
  std::size_t end_ = 0;    // bytes held in the buffer
  off_t bufferOffset_ = 0; // file offset of buffer_[0]
  // clang-format on
};

class RawAppender {
 public:
  // Opens for appending, creating the file with `mode` when it is missing.
  // A trailing piece left by a torn earlier write is cut back once, here.
  RawAppender(const char* fileName, std::size_t recordSize, mode_t mode);
  ~RawAppender();
  RawAppender(const RawAppender&) = delete;
  RawAppender& operator=(const RawAppender&) = delete;

  bool append(const char* bytes);

 private:
  int fd_;
  std::size_t recordSize_;
};

template <class R> class Scanner {
 public:
  using Access = RawScanner::Access;
  explicit Scanner(Access access = Access::read) : raw_(R::fileName, R::size, access) {}

  std::optional<R> next() {
    const char* bytes = raw_.next();
    if (!bytes) return std::nullopt;
    return decode<R>(bytes);
  }
  std::span<const char> nextBlock() { return raw_.nextBlock(); }
  void rewind() { raw_.rewind(); }
  bool isOpen() const { return raw_.isOpen(); }
  bool rewriteLast(const R& record) {
    char bytes[R::size];
    encode(record, bytes);
    return raw_.rewriteLast(bytes);
  }

 private:
  RawScanner raw_;
};

// The first record from the scanner's position on that `match` accepts.
template <class R, class Match> std::optional<R> findFirst(Scanner<R>& file, Match match) {
  while (std::optional<R> record = file.next()) {
    if (match(*record)) return record;
  }
  return std::nullopt;
}

template <class R> class Appender {
 public:
  Appender() : raw_(R::fileName, R::size, R::fileMode) {}
  bool append(const R& record) {
    char bytes[R::size];
    encode(record, bytes);
    return raw_.append(bytes);
  }

 private:
  RawAppender raw_;
};

}  // namespace lib
