#include "folder/folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "console/output.h"
#include "console/process.h"
#include "io/io.h"
#include "journal/operation.h"
#include "records/registry.h"

namespace lib {

namespace {

// Whether `fileName` can be written: ok when it can, or when it is missing
// and the folder takes new files (it is made when first written).
Status writable(const char* fileName) {
  struct stat file;
  if (Status status = io::statusOf(fileName, file); !status.ok())
    return status.isNotFound() ? io::mayMakeFiles() : std::move(status).in(fileName);
  if (!S_ISREG(file.st_mode)) return Status(Status::Code::notRegularFile, fileName);
  return io::mayWrite(fileName).in(fileName);
}

// Why `writable` said no: the file's name, when one is to blame, then why.
std::string whyNot(const Status& status) {
  if (status.code() == Status::Code::notRegularFile) return status.file() + " is not a regular file";
  return status.file().empty() ? status.reason() : status.file() + ": " + status.reason();
}

// The folder in use, as messages name it: its absolute path, or "." when
// that cannot be found.
std::string folderInUse() {
  std::string path;
  if (io::currentFolder(path).ok()) return path;
  return std::string(1, '.');
}

}  // namespace

Status folderWritable(std::initializer_list<const char*> fileNames, bool newFiles) {
  Status status = newFiles ? io::mayMakeFiles() : Status{};
  if (status.ok()) status = writable(lockFileName);
  if (status.ok()) status = writable(journalFileName);
  for (const char* fileName : fileNames)
    if (status.ok()) status = writable(fileName);
  if (status.ok()) return {};
  return Status::refusal("cannot write in the data folder " + folderInUse() + ": " + whyNot(status));
}

std::optional<std::string> chosenDataFolder(std::optional<std::string_view> fromCommandLine) {
  if (fromCommandLine) return std::string(*fromCommandLine);
  if (const char* variable = std::getenv("LIBRARY_DIR"); variable && *variable) return std::string(variable);
  return std::nullopt;
}

Status fromHere(std::string_view path, std::string& into) {
  if (path.empty() || path.front() == '/') {
    into = path;
    return {};
  }
  std::string here;
  if (Status status = io::currentFolder(here); !status.ok())
    return Status::refusal("could not find the current folder's path: " + status.reason());
  if (here.back() != '/') here += '/';
  into = here + std::string(path);
  return {};
}

Status enterDataFolder(std::optional<std::string_view> fromCommandLine) {
  std::optional<std::string> folder = chosenDataFolder(fromCommandLine);
  if (!folder) return {};  // the current directory
  return couldNot(io::enterFolder(folder->c_str()), "enter the data folder", *folder);
}

Status where() {
  // An absolute path, so that it can be pasted into another shell as it
  // stands.
  std::string path;
  if (Status status = io::currentFolder(path); !status.ok())
    return Status::refusal("could not find the data folder's path: " + status.reason());
  out::text(path);
  out::text("\n");
  return {};
}

void hintWhenNoDataFile() {
  static bool said = false;
  if (said) return;
  for (const DataFile& file : dataFiles) {
    struct stat found;
    // A file that is there but cannot be looked at is there all the same.
    if (!io::statusOf(file.name, found).isNotFound()) return;
  }
  said = true;
  reportNotice("no data file is in " + folderInUse() +
               ", the folder in use: choose the library's folder with -C DIR or LIBRARY_DIR");
}

}  // namespace lib
