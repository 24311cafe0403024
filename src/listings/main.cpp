// The entry point: the full listings of students, books and employees.
// It reads nothing and ignores its arguments; LIBRARY_DIR may name the
// folder it lists.
#include "console/process.h"
#include "folder/folder.h"
#include "listings/listings.h"

int main() {
  lib::startProgram();
  if (!lib::enterDataFolder(std::nullopt)) return lib::finishProgram();
  lib::showallstu();
  lib::showallbooks();
  lib::showallemp();
  return lib::finishProgram();
}
