// library-op OPERATION [ARGUMENT...]: runs one operation of the system by name.
// A missing or unknown operation, or a bad argument, writes the usage text to
// standard error and exits with status 2 before any file is touched.
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/operations.h"
#include "console/process.h"
#include "records/journal.h"

#ifndef LIBRARY_VERSION
#error "LIBRARY_VERSION is set by the build"
#endif

namespace {

std::string usageText() {
  std::vector<std::string> calls;
  std::size_t widest = 0;
  for (const lib::cli::Operation& operation : lib::cli::operations()) {
    std::string call = "  ";
    call += operation.name;
    if (!operation.arguments.empty()) {
      call += ' ';
      call += operation.arguments;
    }
    widest = std::max(widest, call.size());
    calls.push_back(std::move(call));
  }
  std::string text =
      "usage: library-op OPERATION [ARGUMENT...]\n"
      "       library-op --help | --version\n"
      "operations:\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    calls[i].resize(widest + 2, ' ');  // the summaries line up
    text += calls[i];
    text += lib::cli::operations()[i].summary;
    text += '\n';
  }
  return text;
}

int usage() {
  std::fputs(usageText().c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lib::startProgram();
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  if (argc == 2 && name == "--help") {
    std::fputs(usageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && name == "--version") {
    std::fputs("library-op " LIBRARY_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const lib::cli::Operation& operation : lib::cli::operations()) {
    if (operation.name != name) continue;
    std::vector<std::string_view> arguments(argv + 2, argv + argc);
    if (arguments.size() != operation.argumentCount()) return usage();
    if (operation.recoverFirst) {
      if (std::optional<std::string> problem = lib::recoverAtStart()) lib::reportFailure(*problem);
    }
    try {
      if (operation.run(arguments) == lib::cli::Outcome::misuse) return usage();
    } catch (const std::bad_alloc&) {
      // Whatever the operation had begun to write is undone on the way out.
      lib::reportFailure("not enough memory");
    }
    return lib::finishProgram();
  }
  return usage();
}
