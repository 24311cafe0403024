// The entry point: the full listings of students, books and employees.
// It reads nothing from the user. Its command line is that of library-op
// without an operation: -C DIR, --help or --version; LIBRARY_DIR may name
// the folder it lists.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/recovery_report.h"
#include "console/process.h"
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
  std::variant<lib::cli::CommandLine, int> read = lib::cli::readCommandLine(words, helpText);
  if (int* status = std::get_if<int>(&read)) return *status;
  auto [folder, rest] = std::get<lib::cli::CommandLine>(read);
  if (!rest.empty()) return lib::reportMisuse("unexpected argument " + lib::quoted(rest[0], lib::cli::asTyped));
  if (lib::Status status = lib::enterDataFolder(folder); !status.ok()) return lib::tell(status), lib::finishProgram();
  lib::tellRecovery(lib::recoverAtStart());
  // Each listing is said on its own: one that fails leaves the others to run.
  lib::tell(lib::showallstu());
  lib::tell(lib::showallbooks());
  lib::tell(lib::showallemp());
  return lib::finishProgram();
}
