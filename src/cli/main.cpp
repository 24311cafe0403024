// library-op OPERATION [ENROLLNO]: runs one operation of the system by name.
// A missing or unknown operation, or a bad number, writes the usage text to
// standard error and exits with status 2 before any file is touched.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/operations.h"
#include "console/output.h"

namespace {

int usage() {
  std::string text = "usage: library-op OPERATION [ENROLLNO]\noperations:\n";
  for (const lib::cli::Operation& operation : lib::cli::operations()) {
    text += "  ";
    text += operation.name;
    if (!operation.argument.empty()) {
      text += ' ';
      text += operation.argument;
    }
    text += '\n';
  }
  std::fputs(text.c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  for (const lib::cli::Operation& operation : lib::cli::operations()) {
    if (operation.name != name) continue;
    std::int32_t number = 0;
    if (operation.argument.empty()) {
      if (argc != 2) return usage();
    } else {
      if (argc != 3) return usage();
      std::string_view text = argv[2];
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc{} || end != text.data() + text.size()) return usage();
    }
    operation.run(number);
    lib::out::flush();
    return 0;
  }
  return usage();
}
