// The entry point: the full listings of students, books and employees.
// It reads nothing and ignores its arguments; LIBRARY_DIR may name the
// folder it lists.
#include <optional>
#include <string>

#include "console/process.h"
#include "folder/folder.h"
#include "listings/listings.h"
#include "recovery/recovery.h"

int main() {
  lib::startProgram();
  if (!lib::enterDataFolder(std::nullopt)) return lib::finishProgram();
  lib::tellRecovery(lib::recoverAtStart());
  lib::showallstu();
  lib::showallbooks();
  lib::showallemp();
  return lib::finishProgram();
}
