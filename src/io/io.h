// The system calls every writer and reader of the data folder shares: a
// data file opened by its bare name and nothing else, whole writes, copies,
// flushes of a folder, and signals held for the length of a writer's step.
// Every call on the data folder, on a backup's folder and on a file the
// user names (import's CSV file) goes through here: how a file is opened,
// made, read, written, flushed, renamed, removed, locked or listed is
// decided in this room alone, and tests/io_closure_test.sh fails on such a
// call made anywhere else.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "io/status.h"

namespace lib::io {

class Descriptor;

template <class Call> auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The failure of the system call that just failed.
inline Status failure() { return Status::fromErrno(errno); }

// Opens a data file by its bare name. A symbolic link is not followed, and
// anything but a regular file is refused (`notRegularFile`). Every opener
// gives the descriptor through `into`, closed unless the status is ok.
Status openDataFile(const char* fileName, int flags, mode_t mode, Descriptor& into);
// The same, for `fileName` in the folder open as `folder`.
Status openDataFileAt(int folder, const char* fileName, int flags, mode_t mode, Descriptor& into);

// As `openDataFile`, for a file of the library's own that no other name
// may share (the journal, a temporary): one with more than one link is
// refused (`manyLinks`), as writing it would write another file.
Status openOwnFile(const char* fileName, int flags, mode_t mode, Descriptor& into);

// Opens with `flags`, creating the file with `mode` when it is missing and
// then flushing the folder, so that the new name is on storage too. A file
// it creates belongs to the folder's owner and group (see `giveFolderOwner`).
// With `ownFile`, it opens as `openOwnFile`.
Status openOrCreate(const char* fileName, int flags, mode_t mode, Descriptor& into, bool ownFile = false);

// Creates `fileName` afresh, for this operation alone: whatever has the
// name is removed first (a link, a FIFO, a copy a crash left), and the new
// file is made with O_EXCL, so that nothing is written through another
// name. It belongs to the folder's owner and group.
Status createFresh(const char* fileName, mode_t mode, Descriptor& into);

// The bits of a mode a data file may have: read and write, for its owner,
// group and others. A data file is never run, so a set-id, sticky or
// execute bit on one is none the library gave it.
inline constexpr mode_t readWriteBits = 0666;

// A file made to replace `replaced` (its status as `fstat` gave it; named
// `replacedName`): made as `createFresh` makes one, with that file's owner,
// group and mode, the mode's `readWriteBits` alone. An owner that cannot be
// given is a failure on `replacedName`.
Status createReplacement(const char* fileName, const char* replacedName, const struct stat& replaced, Descriptor& into);

// A file that root makes in the data folder is given the folder's owner and
// group, so that the account the library runs under is never locked out of
// its own folder. Others make files as their own, as always.
Status giveFolderOwner(int fd);

// Flushes a file's data (and the size it needs) to storage.
Status flush(int fd);
Status truncate(int fd, off_t size);
Status rename(const char* from, const char* to);
// Removes `fileName`; ok when there was none.
Status remove(const char* fileName);
// Overwrites `fileName` with zeros, flushes them and removes it: neither
// the blocks it had nor a descriptor still open on it keep what it held.
// Opened as `openOwnFile` opens: one that is a link, a FIFO or a file of
// two names is removed without a byte written through it. The status is
// the removal's (ok when there was none): zeros that could not be written
// leave nothing else to do.
Status wipe(const char* fileName);

// The journal's own calls (journal/): the writers' lock, a file's status
// and a read that may come up short. Each makes the one system call it
// replaces, with EINTR retried where the journal retried it.
//
// Takes the exclusive lock of `fd` (flock), however long another holds it.
Status lock(int fd);
// Takes the lock of `fd`, exclusive or `shared`, only if it can be had at
// once: `taken` says whether it was; not ok when the call failed otherwise.
Status tryLock(int fd, bool shared, bool& taken);
// The status of the open file `fd` (fstat).
Status statusOf(int fd, struct stat& into);
// The status of `fileName`, a link's own (lstat); notFound when there is none.
Status statusOf(const char* fileName, struct stat& into);
// The same two through statx, with the birth time where the file system
// keeps one: what a stat costs, in one call.
Status statusOf(int fd, struct statx& into);
Status statusOf(const char* fileName, struct statx& into);
// One read of up to `size` bytes at `offset` (pread): `got` is 0 at the end.
Status readSomeAt(int fd, char* bytes, std::size_t size, off_t offset, std::size_t& got);

// Gives the new file `fd`, which is to replace another, that file's owner
// and group (-1 leaves either as it is), so that the account the library
// runs under keeps its rights after root or another member of its group
// replaced the file. EPERM when this user may not and they differ.
Status keepOwner(int fd, uid_t owner, gid_t group);

// A new, renamed or removed directory entry is only durable once its
// directory is flushed.
Status syncCurrentDirectory();
Status syncFolder(const char* path);
// The same, for the folder open as `folder`.
Status syncFolder(int folder);
// Flushes the data folder again when a file was made in it (by
// `openOrCreate`) whose folder flush failed: until one succeeds, the new
// name may not be on storage, and nothing written to the file may be said
// saved. Ok when nothing is owed.
Status settleFolderFlush();

// Writes all of `bytes` at `offset` (or at the end, for O_APPEND); a short
// write that makes no progress is a full disk.
Status writeAll(int fd, const char* bytes, std::size_t size, off_t offset = -1);

// Memory the kernel reads into, aligned to 4 KiB (the page, on most
// machines). Its copy into memory that is not on a cache line's start
// (malloc's alignment is 16 bytes) took five times as long on one machine,
// where `rep movsb` does the copy.
inline constexpr std::align_val_t readAlignment{4096};
struct FreeReadBuffer {
  void operator()(char* bytes) const noexcept { ::operator delete[](bytes, readAlignment); }
};
using ReadBuffer = std::unique_ptr<char[], FreeReadBuffer>;
// `size` bytes of it; std::bad_alloc when they cannot be had, or, with
// std::nothrow, null.
inline ReadBuffer readBuffer(std::size_t size) { return ReadBuffer(new (readAlignment) char[size]); }
inline ReadBuffer readBuffer(std::size_t size, const std::nothrow_t&) noexcept {
  return ReadBuffer(new (readAlignment, std::nothrow) char[size]);
}

// Reads exactly `size` bytes at `offset`; ok and fewer bytes (`got`) at the
// end of the file.
Status readAt(int fd, char* bytes, std::size_t size, off_t offset, std::size_t& got);

// Copies `length` bytes from `at` in `from` to the current position of `to`;
// `changedWhileRead` when `from` is shorter than that.
Status copyRange(int from, int to, off_t at, off_t length);

// ---------------------------------------------------------------------------
// The other calls on the data folder, on a backup's folder and on a file the
// user names. Each makes exactly the one system call it replaces (two for
// `Listing::open`, a dup and the fdopendir), with the flags it names.

class Descriptor;

// fstatat of `name` in the folder open as `folder`, a link not followed.
Status statusAt(int folder, const char* name, struct stat& into);
// stat of the data folder (the current directory) itself.
Status statusOfDataFolder(struct stat& into);

// A file the user names (import's CSV file), opened for reading as the user
// typed it: open(O_RDONLY | O_CLOEXEC), a link followed.
Status openToRead(const char* path, Descriptor& into);
// A file the user names for output (a report's picture), made or replaced
// as the shell's `>` does: open(O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC |
// O_NOCTTY, 0644), a link followed.
Status createToWrite(const char* path, Descriptor& into);
// A folder, opened for reading (open(O_RDONLY | O_DIRECTORY | O_CLOEXEC));
// unless `followLink`, a link in its place is refused (O_NOFOLLOW).
Status openFolder(const char* path, bool followLink, Descriptor& into);
// Makes `name` in the folder open as `folder` for writing, with `mode`:
// nothing may have the name yet, and a link there is not followed (O_EXCL,
// O_NOFOLLOW).
Status createNewAt(int folder, const char* name, mode_t mode, Descriptor& into);
// fchmod.
Status setMode(int fd, mode_t mode);
// mkdir; a folder there already is a failure (EEXIST).
Status makeFolder(const char* path, mode_t mode);
// unlinkat of `name` in the folder open as `folder`.
Status removeAt(int folder, const char* name);
// rmdir.
Status removeFolder(const char* path);

// One read of at most `size` bytes, retried when a signal interrupts it;
// `got` is 0 at the end of the file.
Status readSome(int fd, char* into, std::size_t size, std::size_t& got);

// The current directory's path as the kernel knows it (getcwd, asked again
// with more room while it does not fit).
Status currentFolder(std::string& path);
// chdir.
Status enterFolder(const char* path);
// Whether this user may make files in the data folder: faccessat(".",
// W_OK | X_OK, AT_EACCESS).
Status mayMakeFiles();
// Whether `name` opens for writing (O_WRONLY | O_NOFOLLOW | O_NONBLOCK |
// O_NOCTTY | O_CLOEXEC), a link not followed; the descriptor is closed at
// once.
Status mayWrite(const char* name);

// The names in a folder, "." and ".." left out, in the order the folder
// gives them. It reads a copy of the folder's descriptor, which it closes.
class Listing {
 public:
  Listing() = default;
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // dup of `folder`, then fdopendir.
  Status open(int folder);
  // The next name through `name` (valid until the next call); not found
  // after the last. A failure part-way through is a failure, not the end.
  Status next(const char*& name);

 private:
  DIR* names_ = nullptr;
};

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  Status close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? failure() : Status{};
  }

 private:
  int fd_;
};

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

  // Whether a step holds them now: what would end the program (a console
  // that fails, console/output.h) then waits for its end too.
  static bool active() { return depth_ > 0; }

 private:
  sigset_t previous_;
  static inline int depth_ = 0;
};

}  // namespace lib::io
