// The journal's bytes: a header and an intent's entries, their checksum, and
// the rules an intent must keep before anything acts on it. The layout is
// written down in doc/journal.md; encode and decode of each part sit side by
// side in journal_format.cpp, with every offset named once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

// A checksum of bytes, fed in pieces of any size: the same bytes give the
// same value however they were cut. It finds damage, not forgery.
class Checksum {
 public:
  void add(std::span<const char> bytes);
  std::uint64_t value() const;
  static std::uint64_t of(std::string_view bytes);

 private:
  void mix(std::uint64_t word);
  std::uint64_t state_ = 0x243f6a8885a308d3u;
  std::uint64_t length_ = 0;
  unsigned char pending_[8]{};
  std::size_t pendingBytes_ = 0;
};

// Which file a name led to when the intent was written: a file put in its
// place since (by mv, or removed and copied back by hand) has another. A
// file made after one was removed may be given the same device and inode
// again; when it was born (in nanoseconds) tells the two apart where the
// file system keeps it. Where it does not (0 on either side), the device
// and inode alone decide.
struct FileId {
  std::uint64_t device = 0, inode = 0, birth = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode && (birth == 0 || other.birth == 0 || birth == other.birth);
  }
  bool none() const { return device == 0 && inode == 0; }
};

// The checksums an append keeps of its records, fed in pieces of any size
// from the start of a record: `open` of every byte but a password's, which
// the journal holds where anyone who may read it sees it, and `whole` of
// every byte, which only the private journal holds. Of a file without
// passwords (or a name that is no data file) the two are one.
class RecordsChecksum {
 public:
  explicit RecordsChecksum(std::string_view fileName = {});
  void add(std::span<const char> bytes);
  std::uint64_t open() const { return secretLength_ == 0 ? whole_.value() : open_.value(); }
  std::uint64_t whole() const { return whole_.value(); }
  // The `open` checksum of `records`, whole records of `fileName`.
  static std::uint64_t openOf(std::string_view fileName, std::string_view records);

 private:
  std::size_t recordSize_ = 0, secretOffset_ = 0, secretLength_ = 0;
  std::size_t at_ = 0;  // where in a record the next byte falls
  Checksum open_, whole_;
};

// What an operation will do, as its journal entry holds it.
struct Intent {
  struct Append {
    std::string file;
    FileId id;
    std::uint64_t before = 0, length = 0;
    // The appended bytes' `open` and `whole` checksums (RecordsChecksum).
    // Of a file of passwords only the open one is in the journal: the whole
    // one is kept in the private journal, and filled in once read from
    // there. Of any other file the two are the same.
    std::uint64_t checksum = 0, wholeChecksum = 0;
    // The open checksum of the record just before `before`; 0 when the
    // file was empty.
    std::uint64_t lastRecord = 0;
    // Whether its file's records hold passwords.
    bool secret() const;
  };
  struct Change {
    std::string file;
    FileId id;
    std::uint64_t offset = 0;
    // Of a record that holds a password, the bytes are kept in the private
    // journal, not here; `before` and `after` are filled in once they are
    // read from there.
    bool secret = false;
    std::uint64_t length = 0;
    std::string before, after;
  };
  struct Rename {
    std::string from, to;
    FileId fromId, toId;  // toId none: `to` did not exist
    // `to` as it was: its size and when it last changed (ctime, in
    // nanoseconds), so that a file rewritten in its place since (by cp) is
    // told from it.
    std::uint64_t toSize = 0, toChanged = 0;
  };
  std::vector<Append> appends;
  std::vector<Change> changes;
  std::vector<Rename> renames;

  bool empty() const { return appends.empty() && changes.empty() && renames.empty(); }
  // Whether it has a part in the private journal: an append to a file of
  // passwords, or a change of one.
  bool hasSecrets() const;
  // The data file a message about this intent names.
  std::string firstFile() const;
  // Every name it acts on, in order, each once.
  std::vector<std::string> files() const;
};

// The journal's first bytes.
struct JournalHeader {
  static constexpr std::size_t size = 32;
  // One page in all: an intent names a few files and at most a record or two.
  static constexpr std::size_t mostBytes = 4096;
  static constexpr std::size_t stateOffset = 8;

  bool pending = false;
  std::uint32_t length = 0;  // of the entries that follow
  std::uint64_t checksum = 0, generation = 0;

  void encodeTo(char (&bytes)[size]) const;
  enum class Read { ours, blank, foreign };
  // `blank`: all zero, as a journal is before its first intent.
  static Read decodeFrom(std::span<const char> bytes, JournalHeader& into);
  // The four bytes written over the state to mark an intent done.
  static constexpr char doneMark[4] = {};
};

// The whole journal page for `intent`, pending; nothing when it does not fit
// a page or a name or record is longer than an entry can hold.
std::optional<std::string> encodeJournal(const Intent& intent, std::uint64_t generation);

// What a journal's bytes hold.
struct JournalContents {
  enum Kind {
    none,     // blank, torn, or an intent whose bytes do not match its checksum
    done,     // an intent that was finished or undone
    pending,  // an intent to finish or undo
    foreign,  // not a journal this program writes
  } kind = none;
  JournalHeader header;
  Intent intent;
  // Why a pending intent may not be acted on: it names a file that is not
  // the library's, or a number that no operation writes (or, once the
  // journal's reader has looked, a file that whoever may write the journal
  // may not: see `writersRefusal` in journal/committed.h). Empty when it
  // may.
  std::string refusal;
};
JournalContents decodeJournal(std::span<const char> bytes);

// The private journal of the intent of `generation`: the whole checksum of
// each append to a file of passwords, then the bytes of each secret
// change, before then after, in order.
std::string encodePrivate(const Intent& intent, std::uint64_t generation);
// Fills in the secret parts; false when `bytes` are not whole or not of
// that intent.
bool decodePrivate(std::span<const char> bytes, std::uint64_t generation, Intent& intent);

}  // namespace lib
