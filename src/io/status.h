// The one outcome type of every step on the files and every lookup: ok, not
// found, or why it failed, with the file it concerns. Steps return it; the
// operation that called them puts it into words at the edge.
#pragma once

#include <string>
#include <string_view>

namespace lib {

class Status {
 public:
  enum class Code : unsigned char {
    ok,
    // No such file, or no record with the key looked for: an answer, not a
    // fault, that the caller decides about.
    notFound,
    // A system call failed: `error()` is its errno.
    systemError,
    // A link, FIFO, device or directory where a data file should be.
    notRegularFile,
    // What was read twice differed the second time.
    changedWhileRead,
    // A file of the library's own with another name linked to it.
    manyLinks,
    // The journal holds an intent that may not be acted on.
    unusableJournal,
    // What had to be held in memory at once did not fit.
    outOfMemory,
    // The codes an operation ends with; io never makes them.
    //
    // A state the user can meet, in the operation's own words (`words()`):
    // "the book is no longer in the catalogue", say.
    refused,
    // What is wrong is already on standard error (a row of an import, the
    // refused answer of a pipe): nothing more to say, but not a success.
    told,
    // The input ended before the operation had what it needed.
    ended,
  };

  Status() = default;
  explicit Status(Code code, std::string file = {}) : code_(code), file_(std::move(file)) {}
  // The failure of a system call that set `error` (ENOENT is not found).
  static Status fromErrno(int error, std::string file = {});
  static Status notFound(std::string file = {}) { return Status(Code::notFound, std::move(file)); }
  // An operation's end in its own words, one line without its line end.
  static Status refusal(std::string words) {
    Status status(Code::refused);
    status.words_ = std::move(words);
    return status;
  }
  static Status told() { return Status(Code::told); }

  bool ok() const { return code_ == Code::ok; }
  bool isNotFound() const { return code_ == Code::notFound; }
  // Neither ok, nor not found, nor the input's end.
  bool failed() const { return !ok() && !isNotFound() && code_ != Code::ended; }
  Code code() const { return code_; }
  // The errno of the failed call; 0 when the status does not come from one.
  int error() const { return error_; }
  const std::string& file() const { return file_; }

  // This status with `file` as the file it concerns, unless it is ok or
  // names one already.
  Status in(std::string_view file) &&;
  Status in(std::string_view file) const& { return Status(*this).in(file); }
  // A failed operation whose undo failed too: its change may be on storage
  // until the next start finishes or undoes it.
  void markMaybeStored() { maybeStored_ = true; }
  bool maybeStored() const { return maybeStored_; }

  // What the operation was doing on which file or folder, for the words at
  // the edge: "could not DOING TARGET: REASON". Kept from the first call
  // that names one, as `in` keeps the first file.
  Status doing(std::string_view doing, std::string_view target) &&;
  Status doing(std::string_view doing, std::string_view target) const& { return Status(*this).doing(doing, target); }
  // The input ended: the operation stops with nothing said and nothing
  // stored, as when its user stops answering. Exit status 0.
  static Status ended() { return Status(Code::ended); }

  // The one line the edge says of this status: a refusal's words, or
  // `message` of what it was doing ("read" the file it concerns, when no
  // one said); empty for ok, not found and told.
  std::string words() const;

  std::string reason() const;
  // "could not DOING FILE: REASON", with the file it concerns when that is
  // not `fileName`, and what the next start will do where that applies;
  // "not enough memory to DOING FILE" when memory ran out.
  std::string message(std::string_view doing, std::string_view fileName) const;

 private:
  Code code_ = Code::ok;
  int error_ = 0;
  bool maybeStored_ = false;
  std::string file_;
  std::string doing_, target_, words_;
};

// `status`, the failure of a step that ends an operation, with what the
// operation was doing ("could not DOING TARGET: REASON"). A file not found,
// an answer to a lookup, is such a failure too when the operation needed the
// file, and is said in the same words.
Status couldNot(Status status, std::string_view doing, std::string_view target);

}  // namespace lib
