// What both programs read at the start of their command line: "-C DIR", then
// "--help" or "--version" alone. What follows is each program's own; a
// problem with it is said as one line by `reportMisuse`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/quoting.h"

namespace lib::cli {

struct CommandLine {
  std::optional<std::string_view> folder;  // given with -C
  std::span<const std::string_view> rest;  // the words after it
  // The exit status when --help, --version or a misuse (reported) settled
  // the run: nothing more is to be done.
  std::optional<int> finished;
};

// Takes "-C DIR" off the front of `words`, and answers "--help" with
// `help()` and "--version" with the program's name and version on standard
// output. `finished` when that was all, or the command line was misused
// (which is reported); otherwise where to work and what is left.
CommandLine readCommandLine(std::span<const std::string_view> words, std::string (*help)());

// A word of the command line as a misuse quotes it: in single quotes, as
// typed.
inline constexpr Quoting asTyped{'\''};

// "unknown operation 'showalstu'", with the one of `known` meant when one is
// close.
std::string unknown(std::string_view what, std::string_view typed, std::span<const std::string_view> known);

// The one of `names` closest to `typed` (a typing slip: a letter missed, added,
// changed or two swapped, case aside), when exactly one is that close.
std::optional<std::string_view> closestTo(std::string_view typed, std::span<const std::string_view> names);

}  // namespace lib::cli
