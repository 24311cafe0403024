#include "folder/folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/output.h"
#include "console/process.h"

namespace lib {

bool enterDataFolder(std::optional<std::string_view> fromCommandLine) {
  std::string folder;
  if (fromCommandLine) {
    folder = *fromCommandLine;
  } else if (const char* variable = std::getenv("LIBRARY_DIR"); variable && *variable) {
    folder = variable;
  } else {
    return true;  // the current directory
  }
  if (::chdir(folder.c_str()) == 0) return true;
  reportFailure("could not enter the data folder " + folder + ": " + std::strerror(errno));
  return false;
}

void where() {
  // The folder as the kernel knows it: an absolute path whatever was given,
  // so that it can be pasted into another shell as it stands.
  std::string path(256, '\0');
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) {
      reportFailure(std::string("could not find the data folder's path: ") + std::strerror(errno));
      return;
    }
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  out::text(path);
  out::text("\n");
}

}  // namespace lib
