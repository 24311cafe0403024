// The entry point: the full listings of students, books and employees.
// It reads nothing and ignores its arguments.
#include "console/output.h"
#include "listings/listings.h"

int main() {
  lib::showallstu();
  lib::showallbooks();
  lib::showallemp();
  lib::out::flush();
  return 0;
}
