#include "interchange/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "records/io.h"
#include "records/journal.h"

namespace lib::interchange {
namespace {

struct DataFile {
  const char* name;
  std::size_t recordSize;
  mode_t mode;  // of a file made where none was
};

constexpr DataFile dataFiles[] = {
    {student::fileName, student::size, student::fileMode},
    {employee::fileName, employee::size, employee::fileMode},
    {book::fileName, book::size, book::fileMode},
    {bookStuMap::fileName, bookStuMap::size, bookStuMap::fileMode},
    {bookStuReturn::fileName, bookStuReturn::size, bookStuReturn::fileMode},
};

// Records are numbered in an int32 everywhere else (the check, import).
constexpr std::uint64_t mostRecords = 0x7fffffff;

const DataFile* dataFileNamed(std::string_view name) {
  for (const DataFile& file : dataFiles)
    if (name == file.name) return &file;
  return nullptr;
}

using io::Descriptor;
using io::failure;

// Opens `name` in `folder` for reading when it is a regular file: a link,
// FIFO or device in its place is none of the library's.
int openRegular(int folder, const char* name, struct stat& file, Status& status) {
  int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    status = errno == ELOOP ? Status{notRegularFile} : failure();
    return -1;
  }
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    status = S_ISREG(file.st_mode) ? failure() : Status{notRegularFile};
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies the first `length` bytes of `from` to `to` and flushes them.
Status copyBytes(int from, int to, std::uint64_t length) {
  Status status = io::copyRange(from, to, 0, static_cast<off_t>(length));
  if (status.ok() && ::fsync(to) != 0) status = failure();
  return status;
}

// A new or renamed name is on storage once its folder is flushed.
Status syncFolder(const char* path) {
  Descriptor folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.open()) return failure();
  return ::fsync(folder.get()) == 0 ? Status{} : failure();
}

std::string parentOf(const std::string& path) {
  std::string::size_type slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string records(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

// The whole records of the committed part of the data file `name` now; 0
// when it is missing.
std::uint64_t recordsNow(const DataFile& file, mode_t* mode = nullptr) {
  struct stat now;
  if (::lstat(file.name, &now) != 0 || !S_ISREG(now.st_mode)) return 0;
  if (mode) *mode = now.st_mode & 07777;
  return static_cast<std::uint64_t>(markOf(file.name).committed) / file.recordSize;
}

// Copies the data files into the folder `into`, open as `folder`; says on
// `done` what it copied and in `made` the names it made there.
Status copyDataFiles(int folder, std::string& done, std::vector<const char*>& made, const char*& failed) {
  for (const DataFile& file : dataFiles) {
    failed = file.name;
    struct stat source;
    Status status;
    Descriptor from(openRegular(AT_FDCWD, file.name, source, status));
    if (!from.open()) {
      if (status.error == ENOENT) continue;
      return status;
    }
    // A torn piece at the end is no record; the lock is held, so nothing
    // beyond the size is pending.
    std::uint64_t whole = static_cast<std::uint64_t>(source.st_size) / file.recordSize;
    Descriptor to(::openat(folder, file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.open()) return failure();
    made.push_back(file.name);
    if (::fchmod(to.get(), source.st_mode & 07777) != 0) return failure();
    if (status = copyBytes(from.get(), to.get(), whole * file.recordSize); !status.ok()) return status;
    if (status = to.close(); !status.ok()) return status;
    done += "backed up " + std::string(file.name) + ": " + records(whole) + "\n";
  }
  failed = nullptr;
  return {};
}

}  // namespace

void backup(const char* directory) {
  // Owner only: it holds the passwords the data files hold.
  if (::mkdir(directory, 0700) != 0) {
    reportFailure(failure().message("make the folder", directory));
    return;
  }
  auto giveUp = [&](const std::string& message, int folder, const std::vector<const char*>& made) {
    for (const char* name : made) ::unlinkat(folder, name, 0);
    ::rmdir(directory);
    reportFailure(message);
  };
  // No writer is in a step while it is held, and a dead writer's change is
  // finished or undone first: the copies are of whole operations.
  Operation lock;
  if (!lock.status().ok()) {
    giveUp(lock.status().message("back up into", directory), AT_FDCWD, {});
    return;
  }
  Descriptor folder(::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.open()) {
    giveUp(failure().message("open the folder", directory), AT_FDCWD, {});
    return;
  }
  std::string done;
  std::vector<const char*> made;
  const char* failed = nullptr;
  Status status = copyDataFiles(folder.get(), done, made, failed);
  if (status.ok() && ::fsync(folder.get()) != 0) status = failure();
  if (status.ok()) status = syncFolder(parentOf(directory).c_str());
  if (!status.ok()) {
    std::string doing = failed ? "back up " + std::string(failed) + " into" : std::string("flush");
    giveUp(status.message(doing, directory), folder.get(), made);
    return;
  }
  out::text(done);
}

namespace {

struct Replacement {
  const DataFile* file = nullptr;
  bool inBackup = false;
  std::uint64_t now = 0, then = 0;
  mode_t mode = 0;
  uid_t owner = static_cast<uid_t>(-1);  // the data file's now, when there is one
  gid_t group = static_cast<gid_t>(-1);
  std::string temporary;
};

// Checks every name in the folder; reports each one that is not a data file
// of whole records. `plan` gets the backup's files.
bool checkBackup(const char* directory, int folder, std::vector<Replacement>& plan) {
  int listed = ::dup(folder);
  DIR* names = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!names) {
    if (listed >= 0) ::close(listed);
    reportFailure(failure().message("read the folder", directory));
    return false;
  }
  bool good = true;
  auto refuse = [&](std::string_view name, std::string_view why) {
    reportFailure(std::string(directory) + "/" + std::string(name) + ": " + std::string(why) + "; nothing restored");
    good = false;
  };
  errno = 0;
  while (const dirent* entry = ::readdir(names)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const DataFile* file = dataFileNamed(name);
    if (!file) {
      refuse(name, "not a data file of the library");
      continue;
    }
    struct stat copy;
    if (::fstatat(folder, file->name, &copy, AT_SYMLINK_NOFOLLOW) != 0) {
      refuse(name, failure().reason());
    } else if (!S_ISREG(copy.st_mode)) {
      refuse(name, Status{notRegularFile}.reason());
    } else if (static_cast<std::uint64_t>(copy.st_size) % file->recordSize != 0) {
      refuse(name, std::to_string(copy.st_size) + " bytes, not whole records of " + std::to_string(file->recordSize) +
                       " bytes");
    } else if (static_cast<std::uint64_t>(copy.st_size) / file->recordSize > mostRecords) {
      refuse(name, "more than 2147483647 records");
    } else {
      Replacement r;
      r.file = file;
      r.inBackup = true;
      r.then = static_cast<std::uint64_t>(copy.st_size) / file->recordSize;
      r.mode = static_cast<mode_t>(copy.st_mode & 07777);
      plan.push_back(std::move(r));
    }
    errno = 0;
  }
  if (errno != 0) {
    reportFailure(failure().message("read the folder", directory));
    good = false;
  }
  ::closedir(names);
  return good;
}

// Writes each replacement next to its data file under its temporary name,
// flushed, and flushes the data folder; `failed` names the file a failure
// was on.
Status writeReplacements(int folder, std::vector<Replacement>& plan, const char*& failed) {
  for (Replacement& r : plan) {
    failed = r.file->name;
    r.temporary = std::string(r.file->name) + ".restoring";
    Descriptor to(::open(r.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.open()) return failure();
    if (Status owned = io::keepOwner(to.get(), r.owner, r.group); !owned.ok()) return owned;
    if (::fchmod(to.get(), r.mode) != 0) return failure();
    if (r.inBackup) {
      struct stat copy;
      Status status;
      Descriptor from(openRegular(folder, r.file->name, copy, status));
      if (!from.open()) return status;
      if (static_cast<std::uint64_t>(copy.st_size) != r.then * r.file->recordSize) return Status{changedWhileRead};
      if (status = copyBytes(from.get(), to.get(), static_cast<std::uint64_t>(copy.st_size)); !status.ok())
        return status;
    } else if (::fsync(to.get()) != 0) {
      return failure();
    }
    if (Status status = to.close(); !status.ok()) return status;
  }
  failed = nullptr;
  return io::syncCurrentDirectory();
}

}  // namespace

void restore(const char* directory) {
  Descriptor folder(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.open()) {
    reportFailure(failure().message("open the folder", directory));
    return;
  }
  std::vector<Replacement> plan;
  if (!checkBackup(directory, folder.get(), plan)) return;
  // In the data files' order; a data file the backup lacks had no records
  // when it was taken, so it is emptied (an empty file reads as a missing
  // one, and the rename that empties it is undone or finished with the rest).
  std::vector<Replacement> ordered;
  std::string listing;
  for (const DataFile& file : dataFiles) {
    Replacement r;
    r.file = &file;
    for (const Replacement& p : plan)
      if (p.file == &file) r = p;
    mode_t modeNow = file.mode;
    r.now = recordsNow(file, &modeNow);
    struct stat now;
    if (::lstat(file.name, &now) == 0) {
      r.owner = now.st_uid;
      r.group = now.st_gid;
    } else if (!r.inBackup) {
      continue;  // missing here and there
    }
    if (!r.inBackup) r.mode = modeNow;
    listing += std::string(file.name) + ": " + records(r.now) + " now, " + std::to_string(r.then) + " in the backup\n";
    ordered.push_back(std::move(r));
  }
  if (ordered.empty()) {
    out::text("no data files here or in " + std::string(directory) + "; nothing to replace\n");
    return;
  }
  out::text(listing);
  out::text("Replace the data files? (y/n) ");
  bool yes = readAnswer();
  discardPendingInput();
  if (!yes) {
    out::text("nothing replaced\n");
    return;
  }

  Operation operation;
  if (!operation.status().ok()) {
    reportFailure(operation.status().message("restore from", directory));
    return;
  }
  const char* failed = nullptr;
  Status status = writeReplacements(folder.get(), ordered, failed);
  if (!status.ok()) {
    for (const Replacement& r : ordered)
      if (!r.temporary.empty()) ::unlink(r.temporary.c_str());
    if (status.error == changedWhileRead) {
      reportFailure(std::string(directory) + "/" + failed + ": changed while it was being restored; nothing restored");
    } else {
      reportFailure(status.message("restore " + std::string(failed ? failed : "the data files") + " from", directory));
    }
    return;
  }
  for (const Replacement& r : ordered) operation.rename(r.temporary.c_str(), r.file->name);
  // Said while signals still wait: a restore that is done is never left
  // unsaid by a signal that was held.
  status = operation.commit([] {
    out::text("data files replaced\n");
    out::flush();
  });
  if (!status.ok()) reportFailure(status.message("restore the data files from", directory));
}

}  // namespace lib::interchange
