// library-op [-C DIR] OPERATION [ARGUMENT...]: runs one operation of the
// system by name, in the data folder chosen by -C, LIBRARY_DIR or the current
// directory. A command line it cannot run gets one line saying what is wrong
// and a pointer to --help on standard error, exit status 2, before any file
// or folder is touched.
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/operations.h"
#include "console/output.h"
#include "console/process.h"
#include "folder/folder.h"
#include "loans/dates.h"
#include "recovery/recovery.h"

#ifndef LIBRARY_VERSION
#error "LIBRARY_VERSION is set by the build"
#endif

namespace {

constexpr std::size_t screenWidth = 80;

// Appends `summary` at `column`, carrying words over to lines of their own at
// that column, so that no line reaches the last column of a screen.
void appendWrapped(std::string& text, std::size_t lineStart, std::size_t column, std::string_view summary) {
  std::size_t at = 0;
  while (at < summary.size()) {
    std::size_t end = std::min(summary.find(' ', at), summary.size());
    std::string_view word = summary.substr(at, end - at);
    bool first = text.size() == lineStart + column;
    if (!first && text.size() - lineStart + 1 + word.size() >= screenWidth) {
      text += '\n';
      lineStart = text.size();
      text.append(column, ' ');
      first = true;
    }
    if (!first) text += ' ';
    text += word;
    at = end + 1;
  }
  text += '\n';
}

std::string helpText() {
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
      "usage: library-op [-C DIR] OPERATION [ARGUMENT...]\n"
      "       library-op --help | --version\n"
      "Runs one operation on the library's data files: in DIR with -C, else in\n"
      "the folder that LIBRARY_DIR names, else in the current directory.\n"
      "operations:\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::size_t lineStart = text.size();
    calls[i].resize(widest + 2, ' ');  // the summaries line up
    text += calls[i];
    appendWrapped(text, lineStart, widest + 2, lib::cli::operations()[i].summary);
  }
  text += "See 'man library-op' for each operation in full.\n";
  return text;
}

// Says what is wrong and where to look, on standard error: nothing of it is
// output a script would want to read.
int misuse(const std::string& problem) {
  std::string text = "library: " + problem + "\nTry 'library-op --help' for more information.\n";
  std::fputs(text.c_str(), stderr);
  return 2;
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// "unknown operation 'showalstu'", with the name meant when one is close.
std::string unknown(std::string_view what, std::string_view typed, std::span<const std::string_view> known) {
  std::string problem = "unknown " + std::string(what) + " " + quoted(typed);
  std::optional<std::string_view> meant = lib::cli::closestTo(typed, known);
  if (meant && *meant != typed) problem += "; did you mean " + quoted(*meant) + "?";
  return problem;
}

// Standard output is checked like every other output: a failed write is
// reported and ends the run with status 1.
int answer(std::string_view text) {
  lib::out::text(text);
  return lib::finishProgram();
}

}  // namespace

int main(int argc, char** argv) {
  lib::startProgram();
  std::vector<std::string_view> words(argv + 1, argv + argc);
  std::optional<std::string_view> folder;
  std::size_t at = 0;
  if (at < words.size() && words[at] == "-C") {
    if (at + 1 == words.size() || words[at + 1].empty()) return misuse("'-C' needs a folder");
    folder = words[at + 1];
    at += 2;
    if (at < words.size() && words[at] == "-C") return misuse("'-C' given twice");
  }
  if (at == words.size()) return misuse("no operation given");
  std::string_view name = words[at];
  std::span<const std::string_view> arguments(words.data() + at + 1, words.size() - at - 1);

  if (name == "--help" || name == "--version") {
    if (!arguments.empty()) return misuse(quoted(name) + " takes no argument");
    return answer(name == "--help" ? helpText() : "library-op " LIBRARY_VERSION " (MIT licence)\n");
  }
  if (name.starts_with('-')) {
    const std::string_view options[] = {"--help", "--version", "-C"};
    return misuse(unknown("option", name, options));
  }

  const lib::cli::Operation* operation = nullptr;
  std::vector<std::string_view> names;
  for (const lib::cli::Operation& candidate : lib::cli::operations()) {
    names.push_back(candidate.name);
    if (candidate.name == name) operation = &candidate;
  }
  if (!operation) return misuse(unknown("operation", name, names));
  if (std::optional<std::string> problem = lib::cli::misuseOf(*operation, arguments)) return misuse(*problem);

  // Files and folders named on the command line are where the user stands,
  // not in the data folder; so they are pinned down before it is entered.
  // The environment is part of the command: checked before any question.
  if (!lib::loanDays()) {
    std::fputs(("library: " + lib::loanDaysProblem() + "\n").c_str(), stderr);
    return 2;
  }
  std::vector<std::string> given(arguments.begin(), arguments.end());
  if (lib::chosenDataFolder(folder)) {
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (!lib::cli::namesPath(*operation, i)) continue;
      std::optional<std::string> path = lib::fromHere(given[i]);
      if (!path) return lib::finishProgram();
      given[i] = std::move(*path);
    }
  }
  std::vector<std::string_view> pinned(given.begin(), given.end());
  arguments = pinned;
  // The command line is checked before the folder is chosen, so that a
  // misused command fails the same way wherever it runs and touches nothing.
  if (!lib::enterDataFolder(folder)) return lib::finishProgram();
  // From here on the data files are those of the chosen folder. Before the
  // first read, what a writer that died left is finished or undone.
  if (operation->recoverFirst) {
    lib::tellRecovery(lib::recoverAtStart());
  }
  try {
    if (operation->run(arguments) == lib::cli::Outcome::misuse)
      return misuse(quoted(name) + " cannot run with these arguments");
  } catch (const std::bad_alloc&) {
    // Whatever the operation had begun to write is undone on the way out.
    lib::reportFailure("not enough memory");
  }
  return lib::finishProgram();
}
