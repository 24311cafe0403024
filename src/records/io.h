// The system calls every writer and reader of the data folder shares: a
// data file opened by its bare name and nothing else, whole writes, copies,
// flushes of a folder, and signals held for the length of a writer's step.
// Used by the records folder and by the backup.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include "records/file.h"

namespace lib::io {

template <class Call> auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

inline Status failure() { return Status{errno}; }

// Opens a data file by its bare name. A symbolic link is not followed, and
// anything but a regular file is refused (`notRegularFile`). Gives -1 with
// `status` set when refused or failed.
int openDataFile(const char* fileName, int flags, mode_t mode, Status& status);

// Opens with `flags`, creating the file with `mode` when it is missing and
// then flushing the folder, so that the new name is on storage too.
int openOrCreate(const char* fileName, int flags, mode_t mode, Status& status);
inline int openForAppend(const char* fileName, mode_t mode, Status& status) {
  return openOrCreate(fileName, O_WRONLY | O_APPEND, mode, status);
}

// Gives the new file `fd`, which is to replace another, that file's owner
// and group (-1 leaves either as it is), so that the account the library
// runs under keeps its rights after root or another member of its group
// replaced the file. EPERM when this user may not and they differ.
Status keepOwner(int fd, uid_t owner, gid_t group);

// A new, renamed or removed directory entry is only durable once its
// directory is flushed.
Status syncCurrentDirectory();

// Writes all of `bytes` at `offset` (or at the end, for O_APPEND); a short
// write that makes no progress is a full disk.
Status writeAll(int fd, const char* bytes, std::size_t size, off_t offset = -1);

// Reads exactly `size` bytes at `offset`; ok and fewer bytes (`got`) at the
// end of the file.
Status readAt(int fd, char* bytes, std::size_t size, off_t offset, std::size_t& got);

// Copies `length` bytes from `at` in `from` to the current position of `to`;
// `changedWhileRead` when `from` is shorter than that.
Status copyRange(int from, int to, off_t at, off_t length);

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  Status close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? failure() : Status{};
  }

 private:
  int fd_;
};

// `status` with `file` as the file it failed on, unless it names one already.
inline Status withFile(Status status, const char* file) {
  if (!status.ok() && !status.file) status.file = file;
  return status;
}

// Holds back every signal that could end or stop the program in the middle
// of a writer's step (all but those of a fault in the program itself), so
// that the step runs to its end, its undo after a failure included. Held
// signals take effect as soon as it is over.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace lib::io
