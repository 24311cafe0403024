/*
 * Wraps the system calls on files and folders so that a failure comes back as a Status made from
 * errno. The openers are built in layers on `openDataFileAtFd`, which refuses what is not a
 * regular file; they pass raw descriptors and a Status among themselves, and `intoDescriptor`
 * turns that into the public shape. Names without a folder are resolved against the current
 * directory, which is taken to be the data folder. The openers that make files share
 * `folderFlushOwed` with `settleFolderFlush`, which clears it only once the folder has been
 * flushed.
 */
#include "io/io.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lib::io {
namespace {

// A file was made in the data folder and the folder's flush failed since.
bool folderFlushOwed = false;

int openDataFileAtFd(int folder, const char* fileName, int flags, mode_t mode, Status& status) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it means nothing to a
  // regular file.
  int fd = ::openat(folder, fileName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A link (ELOOP), a FIFO without a reader (ENXIO) or a directory opened
    // for writing (EISDIR) is not a data file.
    bool notData = errno == ELOOP || errno == ENXIO || errno == EISDIR;
    status = notData ? Status(Status::Code::notRegularFile) : failure();
    return -1;
  }
  // The check is made on the open descriptor, not on the name, so the file checked is the file
  // that will be used.
  struct stat file;
  bool known = ::fstat(fd, &file) == 0;
  if (!known || !S_ISREG(file.st_mode)) {
    // The status is taken before the close, which could change errno.
    status = known ? Status(Status::Code::notRegularFile) : failure();
    ::close(fd);
    return -1;
  }
  return fd;
}

int openDataFileFd(const char* fileName, int flags, mode_t mode, Status& status) {
  return openDataFileAtFd(AT_FDCWD, fileName, flags, mode, status);
}

int openOwnFileFd(const char* fileName, int flags, mode_t mode, Status& status) {
  int fd = openDataFileFd(fileName, flags, mode, status);
  if (fd < 0) return -1;
  struct stat file;
  if (::fstat(fd, &file) != 0) {
    status = failure();
  } else if (file.st_nlink != 1) {
    status = Status(Status::Code::manyLinks);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Tries a plain open first, then an exclusive create, then a plain open again if another process
// made the file in between. `flags` should hold no O_CREAT, since the plain opens pass a mode of
// 0.
int openOrCreateFd(const char* fileName, int flags, mode_t mode, Status& status, bool ownFile) {
  using Opener = int (*)(const char*, int, mode_t, Status&);
  Opener open = ownFile ? openOwnFileFd : openDataFileFd;
  int fd = open(fileName, flags, 0, status);
  if (fd >= 0 || !status.isNotFound()) return fd;
  // O_EXCL: when another copy creates it first, open that one instead.
  status = {};
  // The link count needs no check here even with `ownFile`: a file just made with O_EXCL has one
  // name.
  fd = openDataFileFd(fileName, flags | O_CREAT | O_EXCL, mode, status);
  if (fd >= 0) {
    status = giveFolderOwner(fd);
    if (status.ok()) {
      // Set before the flush is tried, so that a failure is remembered: the file stays in the
      // folder, and a later call would open it as an existing one without knowing that its name
      // may not be on storage.
      folderFlushOwed = true;
      status = settleFolderFlush();
    }
    if (!status.ok()) {
      ::close(fd);
      return -1;
    }
  } else if (status.error() == EEXIST) {
    status = {};
    fd = open(fileName, flags, 0, status);
  }
  return fd;
}

// `mode` is still narrowed by the umask. A process that takes the name between the removal and the
// create makes this fail with EEXIST; its file is not opened.
int createFreshFd(const char* fileName, mode_t mode, Status& status) {
  status = remove(fileName);
  if (!status.ok()) return -1;
  int fd = openDataFileFd(fileName, O_WRONLY | O_CREAT | O_EXCL, mode, status);
  if (fd < 0) return -1;
  status = giveFolderOwner(fd);
  if (!status.ok()) {
    ::close(fd);
    ::unlink(fileName);
    return -1;
  }
  return fd;
}

int createReplacementFd(const char* fileName, const char* replacedName, const struct stat& replaced, Status& status) {
  // The file type, set-id, sticky and execute bits fall away: 0100755 & 0666 gives 0644.
  mode_t mode = replaced.st_mode & readWriteBits;
  int fd = createFreshFd(fileName, mode, status);
  if (fd < 0) return -1;
  // `createFreshFd` may have given the file the folder's owner; the replaced file's owner takes
  // precedence.
  status = keepOwner(fd, replaced.st_uid, replaced.st_gid).in(replacedName);
  // The umask may have taken bits away: the file keeps the mode it had.
  if (status.ok() && ::fchmod(fd, mode) != 0) status = failure();
  if (!status.ok()) {
    ::close(fd);
    ::unlink(fileName);
    return -1;
  }
  // Its name is on storage before the intent that renames it (the
  // operation's begin settles this): an intent that also appends must never
  // find the appends whole and the replacement gone.
  folderFlushOwed = true;
  return fd;
}

}  // namespace

Status giveFolderOwner(int fd) {
  if (::geteuid() != 0) return {};
  struct stat folder;
  if (::stat(".", &folder) != 0) return failure();
  return ::fchown(fd, folder.st_uid, folder.st_gid) == 0 ? Status{} : failure();
}

Status flush(int fd) { return ::fdatasync(fd) == 0 ? Status{} : failure(); }

Status truncate(int fd, off_t size) {
  return retryOnInterrupt([&] { return ::ftruncate(fd, size); }) == 0 ? Status{} : failure();
}

Status rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? Status{} : failure(); }

Status remove(const char* fileName) { return ::unlink(fileName) == 0 || errno == ENOENT ? Status{} : failure(); }

Status wipe(const char* fileName) {
  Status status;
  // A link, a FIFO or a file of two names leaves `fd` closed, so the zeros are passed over and
  // only the name is removed.
  Descriptor fd(openOwnFileFd(fileName, O_WRONLY, 0, status));
  if (!fd.open() && status.isNotFound()) return {};
  // One that may not be written through is removed as it is.
  struct stat file {};
  if (fd.open() && ::fstat(fd.get(), &file) == 0 && file.st_size > 0) {
    constexpr std::size_t block = 1 << 16;
    static const char zeros[block] = {};
    // The last block is cut to what remains, so the file does not grow: 150000 bytes are written
    // as 65536, 65536 and 18928.
    for (off_t at = 0; status.ok() && at < file.st_size; at += static_cast<off_t>(block))
      status = writeAll(fd.get(), zeros, static_cast<std::size_t>(std::min<off_t>(block, file.st_size - at)), at);
    // Flushed before the removal, because the kernel may drop unwritten pages of a file that has
    // no name left, and the zeros would then never reach storage.
    if (status.ok()) flush(fd.get());
  }
  // Removed however far the zeros got: there is nothing else to do about
  // blocks that could not be overwritten.
  return remove(fileName);
}

Status lock(int fd) {
  return retryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) == 0 ? Status{} : failure();
}

Status tryLock(int fd, bool shared, bool& taken) {
  // A lock held elsewhere gives an ok status with `taken` false, so callers must test both.
  taken = retryOnInterrupt([&] { return ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB); }) == 0;
  return taken || errno == EWOULDBLOCK ? Status{} : failure();
}

Status statusOf(int fd, struct stat& into) { return ::fstat(fd, &into) == 0 ? Status{} : failure(); }

Status statusOf(const char* fileName, struct stat& into) {
  return ::lstat(fileName, &into) == 0 ? Status{} : failure();
}

namespace {
// The birth time is only asked for; `stx_mask` in the result says whether the file system gave it.
constexpr unsigned statxMask = STATX_BASIC_STATS | STATX_BTIME;
}  // namespace

Status statusOf(int fd, struct statx& into) {
  return ::statx(fd, "", AT_EMPTY_PATH, statxMask, &into) == 0 ? Status{} : failure();
}

Status statusOf(const char* fileName, struct statx& into) {
  return ::statx(AT_FDCWD, fileName, AT_SYMLINK_NOFOLLOW, statxMask, &into) == 0 ? Status{} : failure();
}

Status readSomeAt(int fd, char* bytes, std::size_t size, off_t offset, std::size_t& got) {
  ssize_t read = retryOnInterrupt([&] { return ::pread(fd, bytes, size, offset); });
  // `got` is 0 after a failure too, so only the status tells an error from the end of the file.
  got = read > 0 ? static_cast<std::size_t>(read) : 0;
  return read < 0 ? failure() : Status{};
}

// A refused change is forgiven when the file already has the wanted owner and group. -1 matches
// whatever is there, and a real difference is reported as EPERM whatever error fchown gave.
Status keepOwner(int fd, uid_t owner, gid_t group) {
  if (::fchown(fd, owner, group) == 0) return {};
  struct stat now;
  if (::fstat(fd, &now) != 0) return failure();
  bool same = (owner == static_cast<uid_t>(-1) || now.st_uid == owner) &&
              (group == static_cast<gid_t>(-1) || now.st_gid == group);
  return same ? Status{} : Status::fromErrno(EPERM);
}

Status syncCurrentDirectory() { return syncFolder("."); }

// One flag serves the whole process, as one flush of the folder covers every name made in it so
// far. After a failure it stays set, so the next call tries again.
Status settleFolderFlush() {
  if (!folderFlushOwed) return {};
  Status status = syncCurrentDirectory();
  if (status.ok()) folderFlushOwed = false;
  return status;
}

Status syncFolder(const char* path) {
  Descriptor folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.open()) return failure();
  return syncFolder(folder.get());
}

Status syncFolder(int folder) { return ::fsync(folder) == 0 ? Status{} : failure(); }

Status writeAll(int fd, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t wrote =
        retryOnInterrupt([&] { return offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset); });
    if (wrote < 0) return failure();
    // Besides naming the likely cause, this ends a loop that would otherwise repeat without
    // progress.
    if (wrote == 0) return Status::fromErrno(ENOSPC);
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    // A negative offset stays as it is, and the descriptor's own position advances instead. With
    // 10 bytes for offset 100 and 4 written, the next call writes 6 at 104.
    if (offset >= 0) offset += wrote;
  }
  return {};
}

Status readAt(int fd, char* bytes, std::size_t size, off_t offset, std::size_t& got) {
  got = 0;
  // Repeated because one pread may return less than asked before the end; only a read of 0 bytes
  // is taken as the end.
  while (got < size) {
    ssize_t read = retryOnInterrupt([&] { return ::pread(fd, bytes + got, size - got, offset + got); });
    if (read < 0) return failure();
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return {};
}

constexpr std::size_t copyBlock = 1 << 20;

// The kernel copies without bringing the bytes up here, and on filesystems
// that share blocks it copies none at all; where it cannot, 1 MiB at a time.
Status copyRange(int from, int to, off_t at, off_t length) {
  ReadBuffer buffer;
  bool inKernel = true;
  while (length > 0) {
    if (inKernel) {
      // The kernel advances this copy, while `at` is moved by hand below. `to` is written at its
      // own position, so the fallback can carry on exactly where the kernel stopped.
      loff_t in = at;
      ssize_t copied = ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(length), 0);
      if (copied > 0) {
        at += copied;
        length -= copied;
        continue;
      }
      if (copied == 0) return Status(Status::Code::changedWhileRead);  // shorter than its size said
      if (errno == EINTR) continue;
      // These errors mean that the kernel cannot copy between these two files. Any other, such as
      // a full disk, would meet the fallback too and ends the copy.
      if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return failure();
      inKernel = false;
    }
    if (!buffer) buffer = readBuffer(copyBlock);
    std::size_t got = 0;
    // A short read is not yet an error: what came is written, and the next round asks for the rest
    // from the new `at`.
    Status status = readAt(from, buffer.get(), std::min<off_t>(length, copyBlock), at, got);
    if (!status.ok()) return status;
    if (got == 0) return Status(Status::Code::changedWhileRead);
    status = writeAll(to, buffer.get(), got);
    if (!status.ok()) return status;
    at += static_cast<off_t>(got);
    length -= static_cast<off_t>(got);
  }
  return {};
}

Status statusAt(int folder, const char* name, struct stat& into) {
  return ::fstatat(folder, name, &into, AT_SYMLINK_NOFOLLOW) == 0 ? Status{} : failure();
}

Status statusOfDataFolder(struct stat& into) { return ::stat(".", &into) == 0 ? Status{} : failure(); }

Status openToRead(const char* path, Descriptor& into) {
  into = Descriptor(::open(path, O_RDONLY | O_CLOEXEC));
  return into.open() ? Status{} : failure();
}

Status openFolder(const char* path, bool followLink, Descriptor& into) {
  into = Descriptor(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  return into.open() ? Status{} : failure();
}

// The umask still narrows `mode`; `setMode` on the new descriptor sets exact bits.
Status createNewAt(int folder, const char* name, mode_t mode, Descriptor& into) {
  into = Descriptor(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  return into.open() ? Status{} : failure();
}

Status setMode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? Status{} : failure(); }

Status makeFolder(const char* path, mode_t mode) { return ::mkdir(path, mode) == 0 ? Status{} : failure(); }

// Unlike `remove`, a missing name is a failure here. With flags of 0, a folder is not removed.
Status removeAt(int folder, const char* name) { return ::unlinkat(folder, name, 0) == 0 ? Status{} : failure(); }

Status removeFolder(const char* path) { return ::rmdir(path) == 0 ? Status{} : failure(); }

// Moves the descriptor's position, which `readSomeAt` leaves alone.
Status readSome(int fd, char* into, std::size_t size, std::size_t& got) {
  ssize_t read = retryOnInterrupt([&] { return ::read(fd, into, size); });
  got = read > 0 ? static_cast<std::size_t>(read) : 0;
  return read < 0 ? failure() : Status{};
}

Status currentFolder(std::string& path) {
  path.assign(256, '\0');
  // The room doubles until the path and its closing zero fit: a path of 600 characters is asked
  // for with 256, 512 and then 1024 bytes. The final resize cuts off the unused zeros.
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) return failure();
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return {};
}

Status enterFolder(const char* path) { return ::chdir(path) == 0 ? Status{} : failure(); }

// Making a file needs both write and search rights on the folder. AT_EACCESS tests the effective
// user, under whom files are made, where the default is the real one.
Status mayMakeFiles() { return ::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0 ? Status{} : failure(); }

// Without O_CREAT or O_TRUNC the trial changes nothing: a missing file is a failure, and an
// existing one keeps its content.
Status mayWrite(const char* name) {
  Descriptor fd(::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return fd.open() ? Status{} : failure();
}

Listing::~Listing() {
  if (names_) ::closedir(names_);
}

// Call once per Listing. A dup shares its read position with `folder`, so the names start from
// wherever that descriptor stands.
Status Listing::open(int folder) {
  Descriptor copy(::dup(folder));
  if (copy.open()) names_ = ::fdopendir(copy.get());
  if (!names_) return failure();
  // fdopendir owns the descriptor only once it has succeeded; before that, `copy` still closes it
  // on the failure path.
  copy.release();  // the listing's now
  return {};
}

Status Listing::next(const char*& name) {
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno must be cleared before each call to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(names_);
    if (!entry) return errno != 0 ? failure() : Status::notFound();
    name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return {};
  }
}

// Holders may nest: an inner one saves a mask that is already full and puts that back, so signals
// stay held until the outermost ends. They must therefore end in the reverse order of their
// making, as scopes do.
SignalsHeld::SignalsHeld() {
  sigset_t held;
  ::sigfillset(&held);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) ::sigdelset(&held, fault);
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
  ++depth_;
}

SignalsHeld::~SignalsHeld() {
  // Lowered before the mask is restored, since pending signals are delivered during that call and
  // a handler should by then find `active()` false.
  --depth_;
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// The opener `open` in this layer's shape.
template <class Open> Status intoDescriptor(Descriptor& into, Open open) {
  Status status;
  into = Descriptor(open(status));
  // The descriptor alone decides: whatever an opener left in `status` on its way to success is
  // dropped.
  return into.open() ? Status{} : status;
}

}  // namespace

Status openDataFile(const char* fileName, int flags, mode_t mode, Descriptor& into) {
  return intoDescriptor(into, [&](Status& status) { return openDataFileFd(fileName, flags, mode, status); });
}
Status openDataFileAt(int folder, const char* fileName, int flags, mode_t mode, Descriptor& into) {
  return intoDescriptor(into, [&](Status& status) { return openDataFileAtFd(folder, fileName, flags, mode, status); });
}
Status openOwnFile(const char* fileName, int flags, mode_t mode, Descriptor& into) {
  return intoDescriptor(into, [&](Status& status) { return openOwnFileFd(fileName, flags, mode, status); });
}
Status openOrCreate(const char* fileName, int flags, mode_t mode, Descriptor& into, bool ownFile) {
  return intoDescriptor(into, [&](Status& status) { return openOrCreateFd(fileName, flags, mode, status, ownFile); });
}
Status createFresh(const char* fileName, mode_t mode, Descriptor& into) {
  return intoDescriptor(into, [&](Status& status) { return createFreshFd(fileName, mode, status); });
}
// Returns with the folder's flush still owed, where `openOrCreate` tries it at once;
// `settleFolderFlush` must succeed before the new name can be counted on.
Status createReplacement(const char* fileName, const char* replacedName, const struct stat& replaced,
                         Descriptor& into) {
  return intoDescriptor(into,
                        [&](Status& status) { return createReplacementFd(fileName, replacedName, replaced, status); });
}

}  // namespace lib::io
