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
  };

  Status() = default;
  explicit Status(Code code, std::string file = {}) : code_(code), file_(std::move(file)) {}
  // The failure of a system call that set `error` (ENOENT is not found).
  static Status fromErrno(int error, std::string file = {});
  static Status notFound(std::string file = {}) { return Status(Code::notFound, std::move(file)); }

  bool ok() const { return code_ == Code::ok; }
  bool isNotFound() const { return code_ == Code::notFound; }
  // Neither ok nor not found.
  bool failed() const { return !ok() && !isNotFound(); }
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
};

}  // namespace lib
