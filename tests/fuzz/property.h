// What every harness shares: a property that must hold (else the input is
// a finding: the fuzzer stops on the abort and keeps it), and a folder of
// its own for the harnesses that read data files by name, as the programs
// do, made at the first input and removed at the end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "records/registry.h"

namespace fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

inline char folder[] = "/tmp/library-fuzz-XXXXXX";

inline void removeFolder() {
  for (const lib::DataFile& file : lib::dataFiles) unlink(file.name);
  rmdir(folder);
}

inline void enterFolder() {
  static bool entered = false;
  if (entered) return;
  check(mkdtemp(folder) && chdir(folder) == 0, "a folder can be made");
  std::atexit(removeFolder);
  entered = true;
}

}  // namespace fuzz
