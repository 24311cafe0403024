// The entry point: the full listings of students, books and employees.
// It reads nothing and ignores its arguments.
#include "console/process.h"
#include "listings/listings.h"

int main() {
  lib::startProgram();
  lib::showallstu();
  lib::showallbooks();
  lib::showallemp();
  return lib::finishProgram();
}
