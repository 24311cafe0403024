// The entry point: the full listings of students, books and employees.
// It reads nothing from the user. Its command line is that of library-op
// without an operation: -C DIR, --help or --version; LIBRARY_DIR may name
// the folder it lists.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/edge.h"
#include "cli/recovery_report.h"
#include "folder/folder.h"
#include "listings/listings.h"

namespace {

std::string helpText() {
  return "usage: library [-C DIR]\n"
         "       library --help | --version\n"
         "Prints the listings of students, books and employees: those in DIR with\n"
         "-C, else in the folder that LIBRARY_DIR names, else in the current\n"
         "directory. 'library-op --help' lists the other operations.\n"
         "See 'man library' for more.\n";
}

}  // namespace

int main(int argc, char** argv) {
  lib::startProgram("library");
  std::vector<std::string_view> words(argv + 1, argv + argc);
  lib::cli::CommandLine line = lib::cli::readCommandLine(words, helpText);
  if (line.finished) return *line.finished;
  if (!line.rest.empty())
    return lib::reportMisuse("unexpected argument " + lib::quoted(line.rest[0], lib::cli::asTyped));
  if (lib::Status status = lib::enterDataFolder(line.folder); !status.ok())
    return lib::finishProgram(lib::tell(status));
  int status = lib::tellRecovery(lib::recoverAtStart());
  // Each listing says its own failure, and the next still runs.
  for (auto listing : {lib::showallstu, lib::showallbooks, lib::showallemp})
    status = std::max(status, lib::tell(listing()));
  return lib::finishProgram(status);
}
