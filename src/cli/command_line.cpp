#include "cli/command_line.h"

#include <algorithm>
#include <vector>

#include "cli/edge.h"
#include "console/output.h"
#include "console/process.h"

#ifndef LIBRARY_VERSION
#error "LIBRARY_VERSION is set by the build"
#endif

namespace lib::cli {
namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters to add, drop or change, or neighbours to swap, to make `a` into
// `b`, case aside (the optimal string alignment distance).
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t change = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Standard output is checked like every other output: a failed write is
// reported and ends the run with status 1.
int answer(std::string_view text) {
  out::text(text);
  return finishProgram(0);
}

// The command line when `status` settled the run.
CommandLine finished(int status) {
  CommandLine line;
  line.finished = status;
  return line;
}

}  // namespace

CommandLine readCommandLine(std::span<const std::string_view> words, std::string (*help)()) {
  CommandLine line{std::nullopt, words, std::nullopt};
  if (!words.empty() && words[0] == "-C") {
    if (words.size() == 1 || words[1].empty()) return finished(reportMisuse("'-C' needs a folder"));
    line.folder = words[1];
    line.rest = words.subspan(2);
    if (!line.rest.empty() && line.rest[0] == "-C") return finished(reportMisuse("'-C' given twice"));
  }
  if (line.rest.empty() || !line.rest[0].starts_with('-')) return line;
  std::string_view option = line.rest[0];
  if (option == "--help" || option == "--version") {
    if (line.rest.size() > 1) return finished(reportMisuse(quoted(option, asTyped) + " takes no argument"));
    if (option == "--help") return finished(answer(help()));
    return finished(answer(std::string(programName()) + " " LIBRARY_VERSION " (MIT licence)\n"));
  }
  const std::string_view options[] = {"--help", "--version", "-C"};
  return finished(reportMisuse(unknown("option", option, options)));
}

std::string unknown(std::string_view what, std::string_view typed, std::span<const std::string_view> known) {
  std::string problem = "unknown " + std::string(what) + " " + quoted(typed, asTyped);
  std::optional<std::string_view> meant = closestTo(typed, known);
  if (meant && *meant != typed) problem += "; did you mean " + quoted(*meant, asTyped) + "?";
  return problem;
}

std::optional<std::string_view> closestTo(std::string_view typed, std::span<const std::string_view> names) {
  // Further off is another word, not a slip; and in a short word one slip in
  // three letters is already another word ('-x' is not '-C').
  std::size_t slips = std::min<std::size_t>(2, typed.size() / 3);
  std::optional<std::string_view> closest;
  std::size_t best = slips + 1;
  bool tied = false;
  for (std::string_view name : names) {
    std::size_t d = distance(typed, name);
    if (d < best) {
      best = d;
      closest = name;
      tied = false;
    } else if (d == best) {
      tied = true;
    }
  }
  if (tied) return std::nullopt;
  return closest;
}

}  // namespace lib::cli
