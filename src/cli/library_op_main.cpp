// library-op [-C DIR] OPERATION [ARGUMENT...]: runs one operation of the
// system by name, in the data folder chosen by -C, LIBRARY_DIR or the current
// directory. A command line it cannot run gets one line saying what is wrong
// and a pointer to --help on standard error, exit status 2, before any file
// or folder is touched.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/edge.h"
#include "cli/operations.h"
#include "cli/recovery_report.h"
#include "cli/reporting.h"
#include "console/process.h"
#include "folder/folder.h"
#include "rules/rules.h"

namespace {

constexpr std::size_t screenWidth = 80;
// Where the summaries begin. A call that reaches it has its summary on the
// next line, indented to it: one long call must not push every summary
// right and squeeze them into a strip at the edge of the screen.
constexpr std::size_t summaryColumn = 28;

// Appends `summary` at the summary column, carrying words over to lines of
// their own there, so that no line reaches the last column of a screen.
void appendWrapped(std::string& text, std::string_view summary) {
  std::size_t lineStart = text.rfind('\n') + 1;
  for (std::size_t at = 0; at < summary.size();) {
    std::size_t end = std::min(summary.find(' ', at), summary.size());
    std::string_view word = summary.substr(at, end - at);
    bool first = text.size() == lineStart + summaryColumn;
    if (!first && text.size() - lineStart + 1 + word.size() >= screenWidth) {
      text += '\n';
      lineStart = text.size();
      text.append(summaryColumn, ' ');
      first = true;
    }
    if (!first) text += ' ';
    text += word;
    at = end + 1;
  }
  text += '\n';
}

std::string helpText() {
  std::string text =
      "usage: library-op [-C DIR] OPERATION [ARGUMENT...]\n"
      "       library-op --help | --version\n"
      "Runs one operation on the library's data files: in DIR with -C, else in\n"
      "the folder that LIBRARY_DIR names, else in the current directory.\n"
      "operations:\n";
  auto entry = [&](std::string_view name, std::string_view arguments, std::string_view summary) {
    text += "  ";
    text += name;
    if (!arguments.empty()) {
      text += ' ';
      text += arguments;
    }
    std::size_t width = text.size() - (text.rfind('\n') + 1);
    if (width + 1 >= summaryColumn) {
      text += '\n';
      width = 0;
    }
    text.append(summaryColumn - width, ' ');
    appendWrapped(text, summary);
  };
  for (const lib::cli::Command& operation : lib::cli::operations())
    entry(operation.name, operation.arguments, operation.summary);
  text += "reports (report REPORT), --csv for each:\n";
  for (const lib::cli::Report& report : lib::cli::reports) entry(report.name, report.arguments, report.summary);
  text += "See 'man library-op' for each operation in full.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  lib::startProgram("library-op");
  lib::startReading();
  std::vector<std::string_view> words(argv + 1, argv + argc);
  lib::cli::CommandLine line = lib::cli::readCommandLine(words, helpText);
  if (line.finished) return *line.finished;
  std::optional<std::string_view> folder = line.folder;
  std::span<const std::string_view> rest = line.rest;
  if (rest.empty()) return lib::reportMisuse("no operation given");
  std::string_view name = rest[0];
  std::span<const std::string_view> arguments = rest.subspan(1);

  const lib::cli::Command* operation = nullptr;
  std::vector<std::string_view> names;
  for (const lib::cli::Command& candidate : lib::cli::operations()) {
    names.push_back(candidate.name);
    if (candidate.name == name) operation = &candidate;
  }
  if (!operation) return lib::reportMisuse(lib::cli::unknown("operation", name, names));
  if (lib::Status problem = lib::cli::misuseOf(*operation, arguments); !problem.ok())
    return lib::reportMisuse(problem.words());
  // Files and folders named on the command line are where the user stands,
  // not in the data folder; so they are pinned down before it is entered.
  // The environment is part of the command: checked before any question.
  std::optional<int> loanDays;
  if (lib::Status checked = lib::loanDaysFromEnvironment(loanDays); !checked.ok()) {
    lib::reportNotice(checked.words());
    return 2;
  }
  std::vector<std::string> given(arguments.begin(), arguments.end());
  if (lib::chosenDataFolder(folder)) {
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (!lib::cli::namesPath(*operation, arguments, i)) continue;
      std::string path;
      if (lib::Status status = lib::fromHere(given[i], path); !status.ok())
        return lib::finishProgram(lib::tell(status));
      given[i] = std::move(path);
    }
  }
  std::vector<std::string_view> pinned(given.begin(), given.end());
  arguments = pinned;
  // The command line is checked before the folder is chosen, so that a
  // misused command fails the same way wherever it runs and touches nothing.
  if (lib::Status status = lib::enterDataFolder(folder); !status.ok()) return lib::finishProgram(lib::tell(status));
  // From here on the data files are those of the chosen folder. Every
  // console on it follows its rules, so a file of rules that cannot be
  // followed stops the operation before anything is read or changed; `check`
  // reports it instead.
  if (operation->followsRules) {
    if (lib::Status read = lib::loadRules(); !read.ok()) {
      lib::reportNotice(read.words());
      return lib::finishProgram(2);
    }
  }
  // Before the first read, what a writer that died left is finished or
  // undone.
  int status = 0;
  if (operation->recoverFirst) status = lib::tellRecovery(lib::recoverAtStart());
  try {
    lib::Status ran = operation->run(arguments);
    if (ran.code() == lib::Status::Code::refused)
      return lib::reportMisuse(lib::quoted(name, lib::cli::asTyped) + " " + ran.words());
    if (!ran.ok()) status = 1;
  } catch (const std::bad_alloc&) {
    // The last resort of the edge, and the one place an exception is
    // caught across rooms: the standard library's own allocations (vectors,
    // strings) anywhere below. Whatever the operation had begun to write is
    // undone on the way out.
    status = lib::tell(lib::Status::refusal("not enough memory"));
  }
  return lib::finishProgram(status);
}
