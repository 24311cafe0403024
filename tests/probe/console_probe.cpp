// console_probe READ...: calls the console reads named on its command line,
// in order, on its standard input, and writes one line per read saying what it
// gave. Number targets start at 42, so a read that sets nothing shows 42.
//
//   int, float, date, line, answer   one read each
//   discard                          discardPendingInput (writes nothing)
//   start                            what every program does first (writes nothing)
//   dumpable                         whether the process may dump core, 0 or 1
#include <sys/prctl.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/edge.h"
#include "console/input.h"
#include "console/output.h"

namespace {

std::string_view outcome(lib::Read read) {
  switch (read) {
    case lib::Read::value:
      return "value";
    case lib::Read::noValue:
      return "none";
    case lib::Read::endOfInput:
      return "end";
  }
  return "?";
}

std::string number(std::int32_t value) { return std::to_string(value); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    std::string shown;
    if (name == "int") {
      std::int32_t target = 42;
      lib::Read read = lib::readInt(target);
      shown = std::string{"int "}.append(outcome(read)) + " " + number(target);
    } else if (name == "float") {
      float target = 42;
      lib::Read read = lib::readFloat(target);
      char bits[9];
      std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<std::uint32_t>(target));
      shown = std::string{"float "}.append(outcome(read)) + " " + bits;
    } else if (name == "date") {
      lib::date target{42, 42, 42};
      lib::Read read = lib::readDate(target);
      shown = std::string{"date "}.append(outcome(read)) + " " + number(target.day) + " " + number(target.month) + " " +
              number(target.year);
    } else if (name == "line") {
      std::optional<lib::Line> line = lib::readLine();
      if (!line) {
        shown = "line end";
      } else if (line->tooLong) {
        shown = "line too long";
      } else {
        shown = std::string{"line \""}.append(line->text.view()) + "\"";
      }
    } else if (name == "answer") {
      shown = lib::readAnswer() ? "answer yes" : "answer no";
    } else if (name == "discard") {
      lib::discardPendingInput();
      continue;
    } else if (name == "start") {
      lib::startProgram("console_probe");
      continue;
    } else if (name == "dumpable") {
      shown = "dumpable " + number(::prctl(PR_GET_DUMPABLE));
    } else {
      std::fprintf(stderr, "console_probe: unknown read %s\n", argv[i]);
      return 2;
    }
    lib::out::text(shown);
    lib::out::text("\n");
  }
  lib::out::flush();
  return 0;
}
