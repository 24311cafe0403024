#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.h"
#include "console/input.h"
#include "console/output.h"
#include "io/io.h"
#include "journal/committed.h"
#include "journal/operation.h"
#include "passes/helper.h"
#include "records/limits.h"
#include "records/registry.h"

namespace lib {
namespace {

using limits::mostRecords;

using io::Descriptor;

// Opens `name` in `folder` for reading when it is a regular file: a link,
// FIFO or device in its place is none of the library's.
Status openRegular(int folder, const char* name, struct stat& file, Descriptor& into) {
  Status status = io::openDataFileAt(folder, name, O_RDONLY, 0, into);
  if (status.ok()) status = io::statusOf(into.get(), file);
  if (!status.ok()) into = Descriptor();
  return status;
}

// Copies the first `length` bytes of `from` (to `to`, when it is open),
// giving their checksum; `changedWhileRead` when `from` is shorter.
Status copyCounted(int from, int to, std::uint64_t length, std::uint64_t& checksum) {
  constexpr std::size_t block = 1 << 20;
  io::ReadBuffer buffers[2] = {io::readBuffer(block), io::readBuffer(block)};
  Checksum sum;
  // The bytes from `at` into `into`, `got` of them; none is a file cut short.
  auto readBlock = [&](std::uint64_t at, char* into, std::size_t& got) {
    Status status = io::readAt(from, into, std::min<std::uint64_t>(block, length - at), static_cast<off_t>(at), got);
    return status.ok() && got == 0 ? Status(Status::Code::changedWhileRead) : status;
  };
  std::size_t got = 0;
  if (length > 0)
    if (Status status = readBlock(0, buffers[0].get(), got); !status.ok()) return status;
  for (std::uint64_t at = 0, turn = 0; at < length; ++turn) {
    const char* bytes = buffers[turn % 2].get();
    const std::uint64_t next = at + got;
    std::size_t nextGot = 0;
    Status status;
    // The checksum is one chain of multiplies, as slow as the copy's
    // writes: of a file of a few blocks or more it is made of each block on
    // the second core while the block is written and the next one read, in
    // the order a copy alone makes. A small file is not worth the thread.
    auto sumBlock = [&] { sum.add({bytes, got}); };
    auto moveOn = [&] {
      if (to >= 0) status = io::writeAll(to, bytes, got);
      if (status.ok() && next < length) status = readBlock(next, buffers[(turn + 1) % 2].get(), nextGot);
    };
    if (length > 2 * block) {
      bothAtOnce(sumBlock, moveOn);
    } else {
      sumBlock();
      moveOn();
    }
    if (!status.ok()) return status;
    at = next;
    got = nextGot;
  }
  checksum = sum.value();
  return to >= 0 ? io::flush(to) : Status{};
}

std::string parentOf(const std::string& path) {
  std::string::size_type slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string records(std::uint64_t number) { return out::count(number, "record", "records"); }

// What a file holds: records, or bytes of a text file.
std::string amountOf(const DataFile& file, std::uint64_t number) {
  return file.text ? out::count(number, "byte", "bytes") : records(number);
}

// Copies the data files into the folder `into`, open as `folder`; says on
// `done` what it copied and in `made` the names it made there.
Status copyDataFiles(int folder, std::string& done, std::vector<const char*>& made, const char*& failed) {
  std::vector<Listed> listed;
  for (const DataFile& file : dataFiles) {
    failed = file.name;
    struct stat source;
    Descriptor from;
    Status status = openRegular(AT_FDCWD, file.name, source, from);
    if (!status.ok()) {
      if (status.isNotFound()) continue;
      return status;
    }
    // A torn piece at the end is no record; the lock is held, so nothing
    // beyond the size is pending.
    std::uint64_t whole = static_cast<std::uint64_t>(source.st_size) / file.recordSize;
    Descriptor to;
    if (status = io::createNewAt(folder, file.name, 0600, to); !status.ok()) return status;
    made.push_back(file.name);
    // The file's read and write bits, which a restore may show; a data file
    // is never run, so no set-id or execute bit is copied (a restore refuses
    // a backup that has one).
    if (status = io::setMode(to.get(), source.st_mode & io::readWriteBits); !status.ok()) return status;
    std::uint64_t checksum = 0;
    if (status = copyCounted(from.get(), to.get(), whole * file.recordSize, checksum); !status.ok()) return status;
    if (status = to.close(); !status.ok()) return status;
    listed.push_back({&file, whole * file.recordSize, checksum});
    done += "backed up " + std::string(file.name) + ": " + amountOf(file, whole) + "\n";
  }
  // Last: a backup without its manifest is one that was stopped part-way.
  failed = manifestFileName;
  Descriptor manifest;
  if (Status status = io::createNewAt(folder, manifestFileName, 0600, manifest); !status.ok()) return status;
  made.push_back(manifestFileName);
  std::string text = encodeManifest({static_cast<std::int64_t>(::time(nullptr)), listed});
  Status status = io::writeAll(manifest.get(), text.data(), text.size(), 0);
  if (status.ok()) status = io::flush(manifest.get());
  if (status.ok()) status = manifest.close();
  if (status.ok()) failed = nullptr;
  return status;
}

// Removes what a backup that failed had made, and gives its `status`.
Status givenUp(Status status, const char* directory, int folder, const std::vector<const char*>& made) {
  // The first failure is the one said; what stays is a folder without its
  // manifest, which is no backup.
  for (const char* name : made) io::removeAt(folder, name);
  io::removeFolder(directory);
  return status;
}

}  // namespace

Status backup(const char* directory) {
  // Owner only: it holds the passwords the data files hold.
  if (Status status = io::makeFolder(directory, 0700); !status.ok())
    return couldNot(std::move(status), "make the folder", directory);
  // No writer is in a step while it is held, and a dead writer's change is
  // finished or undone first: the copies are of whole operations.
  Operation lock;
  if (!lock.status().ok()) return givenUp(couldNot(lock.status(), "back up into", directory), directory, AT_FDCWD, {});
  Descriptor folder;
  if (Status status = io::openFolder(directory, false, folder); !status.ok())
    return givenUp(couldNot(std::move(status), "open the folder", directory), directory, AT_FDCWD, {});
  std::string done;
  std::vector<const char*> made;
  const char* failed = nullptr;
  Status status = copyDataFiles(folder.get(), done, made, failed);
  if (status.ok()) status = io::syncFolder(folder.get());
  if (status.ok()) status = io::syncFolder(parentOf(directory).c_str());
  if (!status.ok()) {
    std::string doing = failed ? "back up " + std::string(failed) + " into" : std::string("flush");
    return givenUp(couldNot(std::move(status), doing, directory), directory, folder.get(), made);
  }
  out::text(done);
  return {};
}

namespace {

struct Replacement {
  const DataFile* file = nullptr;
  bool inBackup = false;
  std::uint64_t now = 0, then = 0, checksum = 0;
  bool exists = false;  // the data file, now
  struct stat current {};
};

// As root, a backup is taken only from root or from the account the data
// folder belongs to: anyone else who could write it could give that account
// (or root) records of their choosing, a password of theirs among them.
// Nothing when `file`'s owner is one of those.
std::optional<std::string> foreignOwner(const struct stat& file) {
  if (::geteuid() != 0 || file.st_uid == 0) return std::nullopt;
  struct stat data;
  if (io::statusOfDataFolder(data).ok() && file.st_uid == data.st_uid) return std::nullopt;
  return "owned by user " + std::to_string(file.st_uid) + ", neither root nor the owner of the data folder";
}

// A data file is read and written, never run: a copy with a set-id, sticky
// or execute bit is none the library made.
std::optional<std::string> foreignMode(const struct stat& file) {
  if ((file.st_mode & 07777 & ~io::readWriteBits) == 0) return std::nullopt;
  char octal[8];
  auto [end, error] = std::to_chars(octal, octal + sizeof octal, file.st_mode & 07777, 8);
  return "mode " + std::string(octal, end) + ": a data file has no set-id, sticky or execute bit";
}

// The first thing wrong with a backup, as the one line a restore refuses
// with: "DIR/NAME: WHY; nothing restored".
class Refusal {
 public:
  explicit Refusal(const char* directory) : directory_(directory) {}
  void add(std::string_view name, std::string_view why) {
    if (any()) return;  // one line: the first thing wrong
    std::string where(directory_);
    if (!name.empty()) where.append("/").append(name);
    status_ = Status::refusal(where + ": " + std::string(why) + "; nothing restored");
  }
  bool any() const { return !status_.ok(); }
  const Status& status() const { return status_; }

 private:
  const char* directory_;
  Status status_;
};

// Checks the entry `name` of the backup's folder: a data file of whole
// records, read and write bits only, owned as `foreignOwner` allows, goes
// into `plan`; the manifest is noted, to be read as a regular file.
void checkCopy(int folder, const char* name, Refusal& refusal, std::vector<Replacement>& plan, bool& hasManifest) {
  const DataFile* file = dataFileNamed(name);
  if (!file && std::string_view(name) != manifestFileName) return refusal.add(name, "not a data file of the library");
  struct stat copy;
  std::optional<std::string> foreign;
  if (Status status = io::statusAt(folder, name, copy); !status.ok()) {
    refusal.add(name, status.reason());
  } else if (foreign = foreignOwner(copy); foreign) {
    refusal.add(name, *foreign);
  } else if (!file) {
    hasManifest = true;
  } else if (!S_ISREG(copy.st_mode)) {
    refusal.add(name, Status(Status::Code::notRegularFile).reason());
  } else if (foreign = foreignMode(copy); foreign) {
    refusal.add(name, *foreign);
  } else if (static_cast<std::uint64_t>(copy.st_size) % file->recordSize != 0) {
    refusal.add(name, std::to_string(copy.st_size) + " bytes, not whole records of " +
                          std::to_string(file->recordSize) + " bytes");
  } else if (static_cast<std::uint64_t>(copy.st_size) / file->recordSize > mostRecords) {
    refusal.add(name, join("more than ", limits::mostRecordsWords, " records").view());
  } else {
    Replacement r;
    r.file = file;
    r.inBackup = true;
    r.then = static_cast<std::uint64_t>(copy.st_size) / file->recordSize;
    plan.push_back(std::move(r));
  }
}

// Checks the folder itself and every name in it (`checkCopy`). A folder that
// cannot be listed at all is a failure; anything else wrong is `refusal`'s.
Status listCopies(const char* directory, int folder, Refusal& refusal, std::vector<Replacement>& plan,
                  bool& hasManifest) {
  io::Listing names;
  if (Status status = names.open(folder); !status.ok())
    return couldNot(std::move(status), "read the folder", directory);
  struct stat itself;
  if (Status status = io::statusOf(folder, itself); !status.ok()) {
    refusal.add("", status.reason());
  } else if (std::optional<std::string> owner = foreignOwner(itself)) {
    refusal.add("", *owner);
  }
  for (;;) {
    const char* name = nullptr;
    Status status = names.next(name);
    if (status.isNotFound()) break;
    if (!status.ok()) {
      refusal.add("", status.message("read the folder", directory));
      break;
    }
    checkCopy(folder, name, refusal, plan, hasManifest);
  }
  return {};
}

// The manifest, or nothing with `refusal` saying why.
std::optional<Manifest> readManifest(int folder, Refusal& refusal) {
  struct stat manifestFile;
  Descriptor manifest;
  Status status = openRegular(folder, manifestFileName, manifestFile, manifest);
  std::string text(static_cast<std::size_t>(status.ok() ? std::min<off_t>(manifestFile.st_size, 4096) : 0), '\0');
  std::size_t got = 0;
  if (status.ok()) status = io::readAt(manifest.get(), text.data(), text.size(), 0, got);
  if (!status.ok()) {
    refusal.add(manifestFileName, status.reason());
    return std::nullopt;
  }
  text.resize(got);
  std::optional<Manifest> read = decodeManifest(text);
  if (!read) refusal.add(manifestFileName, "damaged");
  return read;
}

// Each copy is listed in the manifest with its size, and each file listed
// is there; `plan` gets the checksums.
void matchManifest(std::vector<Replacement>& plan, const std::vector<Listed>& files, Refusal& refusal) {
  for (Replacement& r : plan) {
    auto entry = std::find_if(files.begin(), files.end(), [&](const Listed& l) { return l.file == r.file; });
    if (entry == files.end()) {
      refusal.add(r.file->name, "not in the manifest");
    } else if (entry->size != r.then * r.file->recordSize) {
      refusal.add(r.file->name, std::to_string(r.then * r.file->recordSize) + " bytes, but the manifest says " +
                                    std::to_string(entry->size));
    } else {
      r.checksum = entry->checksum;
    }
  }
  for (const Listed& l : files)
    if (std::none_of(plan.begin(), plan.end(), [&](const Replacement& r) { return r.file == l.file; }))
      refusal.add(l.file->name, "missing, but the manifest lists it");
}

// Every byte of every copy as the manifest says, before anything is asked.
void verifyCopies(int folder, const std::vector<Replacement>& plan, Refusal& refusal) {
  for (const Replacement& r : plan) {
    if (refusal.any()) break;
    struct stat copy;
    Descriptor from;
    Status status = openRegular(folder, r.file->name, copy, from);
    std::uint64_t checksum = 0;
    if (status.ok()) status = copyCounted(from.get(), -1, r.then * r.file->recordSize, checksum);
    if (!status.ok()) {
      refusal.add(r.file->name, status.reason());
    } else if (checksum != r.checksum) {
      refusal.add(r.file->name, "its bytes are not those the manifest names");
    }
  }
}

// Checks every name in the folder and the manifest; ok with the backup's
// files in `plan` and when it was made in `made`, or the one line that says
// what is wrong.
Status checkBackup(const char* directory, int folder, std::vector<Replacement>& plan,
                   std::optional<std::int64_t>& made) {
  Refusal refusal(directory);
  bool hasManifest = false;
  if (Status status = listCopies(directory, folder, refusal, plan, hasManifest); !status.ok()) return status;
  if (refusal.any()) return refusal.status();
  if (!hasManifest) {
    refusal.add(manifestFileName,
                "missing: the backup was stopped before it was complete, or is not one of the library's");
    return refusal.status();
  }
  std::optional<Manifest> manifest = readManifest(folder, refusal);
  if (!manifest) return refusal.status();
  made = manifest->made;
  matchManifest(plan, manifest->files, refusal);
  verifyCopies(folder, plan, refusal);
  return refusal.status();
}

// Writes each replacement next to its data file under its temporary name,
// made afresh and checked against the manifest, flushed, and flushes the
// data folder; `failed` names the file a failure was on.
Status writeReplacements(int folder, std::vector<Replacement>& plan, const char*& failed) {
  for (Replacement& r : plan) {
    failed = r.file->name;
    Status status;
    // The mode is the data file's, never the backup's: whoever wrote the
    // backup chooses nothing of who may read or run the files put back.
    struct stat like = r.current;
    if (!r.exists) {
      // A file the folder lacked: the folder's owner's (see createFresh),
      // with the mode the library makes it with.
      like.st_uid = static_cast<uid_t>(-1);
      like.st_gid = static_cast<gid_t>(-1);
      like.st_mode = r.file->mode;
    }
    Descriptor to;
    if (status = io::createReplacement(r.file->restoringName, r.file->name, like, to); !status.ok()) return status;
    if (r.inBackup) {
      struct stat copy;
      Descriptor from;
      if (status = openRegular(folder, r.file->name, copy, from); !status.ok()) return status;
      if (static_cast<std::uint64_t>(copy.st_size) != r.then * r.file->recordSize)
        return Status(Status::Code::changedWhileRead);
      std::uint64_t checksum = 0;
      if (status = copyCounted(from.get(), to.get(), static_cast<std::uint64_t>(copy.st_size), checksum); !status.ok())
        return status;
      if (checksum != r.checksum) return Status(Status::Code::changedWhileRead);
    } else if (status = io::flush(to.get()); !status.ok()) {
      return status;
    }
    if (status = to.close(); !status.ok()) return status;
  }
  failed = nullptr;
  return io::syncCurrentDirectory();
}

// "backup made on 04-01-2027 at 13:05", in local time, for the restore to
// show before it asks; a backup of the first version does not say.
std::string whenMade(const std::optional<std::int64_t>& made) {
  struct tm local {};
  time_t at = made ? static_cast<time_t>(*made) : 0;
  if (!made || !::localtime_r(&at, &local)) return "the backup does not say when it was made: an older backup\n";
  char shown[64];
  std::snprintf(shown, sizeof shown, "backup made on %02d-%02d-%04d at %02d:%02d\n", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return shown;
}

// Removes the copies a restore made, wiping those that hold passwords:
// none is to outlive a restore that failed.
void removeCopies(const std::vector<Replacement>& plan) {
  for (const Replacement& r : plan) removeCopy(r.file->restoringName);
}

}  // namespace

Status restore(const char* directory) {
  Descriptor folder;
  if (Status status = io::openFolder(directory, true, folder); !status.ok())
    return couldNot(std::move(status), "open the folder", directory);
  std::vector<Replacement> plan;
  std::optional<std::int64_t> made;
  if (Status status = checkBackup(directory, folder.get(), plan, made); !status.ok()) return status;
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
    if (Status status = io::statusOf(file.name, r.current); status.ok()) {
      r.exists = S_ISREG(r.current.st_mode);
    } else if (!status.isNotFound()) {
      // Not known to be missing: taken for missing, a file the backup
      // lacks would be left as it is, beside the backup's others.
      return couldNot(std::move(status).in(file.name), "restore the data files from", directory);
    }
    if (r.exists) r.now = static_cast<std::uint64_t>(markOf(file.name).committed) / file.recordSize;
    if (!r.exists && !r.inBackup) continue;  // missing here and there
    listing += std::string(file.name) + ": " + amountOf(file, r.now) + " now, " + std::to_string(r.then) +
               " in the backup\n";
    ordered.push_back(std::move(r));
  }
  if (ordered.empty()) {
    out::text("no data files here or in " + std::string(directory) + "; nothing to replace\n");
    return {};
  }
  out::text(whenMade(made) + listing);
  if (!askYesOrNo("Replace the data files? (y/n) ")) {
    out::text("nothing replaced\n");
    return {};
  }

  Operation operation;
  if (!operation.status().ok()) return couldNot(operation.status(), "restore from", directory);
  const char* failed = nullptr;
  Status status = writeReplacements(folder.get(), ordered, failed);
  if (!status.ok()) {
    removeCopies(ordered);
    if (status.code() == Status::Code::changedWhileRead)
      return Status::refusal(std::string(directory) + "/" + failed +
                             ": changed while it was being restored; nothing restored");
    return couldNot(std::move(status), "restore " + std::string(failed ? failed : "the data files") + " from",
                    directory);
  }
  for (const Replacement& r : ordered) operation.rename(r.file->restoringName, r.file->name);
  // Said while signals still wait: a restore that is done is never left
  // unsaid by a signal that was held.
  status = operation.commit([] {
    out::text("data files replaced\n");
    out::flush();
  });
  if (status.ok()) return {};
  // Once a rename went through, the next start needs the copies left to
  // finish the restore.
  if (!status.maybeStored()) removeCopies(ordered);
  return couldNot(std::move(status), "restore the data files from", directory);
}

}  // namespace lib
