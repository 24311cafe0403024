#include "folder/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"
#include "console/process.h"
#include "journal/operation.h"

namespace lib {

namespace {

// The current directory as the kernel knows it: an absolute path whatever
// was typed to reach it.
std::optional<std::string> currentPath() {
  std::string path(256, '\0');
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) return std::nullopt;
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

// Why no new file can be made in the folder; empty when one can.
std::string whyNoNewFile() {
  if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return {};
}

// Why `fileName` cannot be written; empty when it can.
std::string whyNotWritable(const char* fileName) {
  struct stat status;
  if (::lstat(fileName, &status) != 0) {
    if (errno != ENOENT) return std::string(fileName) + ": " + std::strerror(errno);
    return whyNoNewFile();  // made when it is first written
  }
  if (!S_ISREG(status.st_mode)) return std::string(fileName) + " is not a regular file";
  io::Descriptor fd(::open(fileName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.open()) return std::string(fileName) + ": " + std::strerror(errno);
  return {};
}

}  // namespace

bool folderWritable(std::initializer_list<const char*> fileNames, bool newFiles) {
  std::string why = newFiles ? whyNoNewFile() : std::string();
  if (why.empty()) why = whyNotWritable(lockFileName);
  if (why.empty()) why = whyNotWritable(journalFileName);
  for (const char* fileName : fileNames)
    if (why.empty()) why = whyNotWritable(fileName);
  if (why.empty()) return true;
  std::optional<std::string> path = currentPath();
  reportFailure("cannot write in the data folder " + path.value_or(".") + ": " + why);
  return false;
}

std::optional<std::string> chosenDataFolder(std::optional<std::string_view> fromCommandLine) {
  if (fromCommandLine) return std::string(*fromCommandLine);
  if (const char* variable = std::getenv("LIBRARY_DIR"); variable && *variable) return std::string(variable);
  return std::nullopt;
}

std::optional<std::string> fromHere(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::optional<std::string> here = currentPath();
  if (!here) {
    reportFailure(std::string("could not find the current folder's path: ") + std::strerror(errno));
    return std::nullopt;
  }
  if (here->back() != '/') *here += '/';
  return *here + std::string(path);
}

bool enterDataFolder(std::optional<std::string_view> fromCommandLine) {
  std::optional<std::string> folder = chosenDataFolder(fromCommandLine);
  if (!folder) return true;  // the current directory
  if (::chdir(folder->c_str()) == 0) return true;
  reportFailure("could not enter the data folder " + *folder + ": " + std::strerror(errno));
  return false;
}

void where() {
  // An absolute path, so that it can be pasted into another shell as it
  // stands.
  std::optional<std::string> path = currentPath();
  if (!path) {
    reportFailure(std::string("could not find the data folder's path: ") + std::strerror(errno));
    return;
  }
  out::text(*path);
  out::text("\n");
}

}  // namespace lib
