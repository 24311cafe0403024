// The table from an operation's name to the operation, for library-op. It is
// the one list of operations: the usage text, --help and the bash completion
// are all made from it, and so is what a misused operation is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/status.h"
#include "records/records.h"

namespace lib::cli {

struct Command {
  std::string_view name;
  // As the usage shows them, one word each: options in brackets first
  // ("[--update]"), given in any order, then the others, optional ones in
  // brackets at the end (each may be left out, from the last), the last
  // taking every argument from there on when it ends in "..."; empty when it
  // takes none. Each word names a kind of argument
  // that `misuseOf` knows how to check.
  std::string_view arguments;
  std::string_view summary;
  // Called with arguments that `misuseOf` accepted. Runs the operation and
  // tells its end (cli/edge.h): told when that called for a failing exit
  // status. Refused, in words that follow the operation's quoted name, when
  // one of the arguments is not what the operation takes after all, before
  // any file is touched: a misuse.
  Status (*run)(std::span<const std::string_view> arguments);
  // Whether an unfinished change is finished or undone before it runs: all
  // but `check`, which reports one and changes nothing.
  bool recoverFirst = true;
  // Whether library.conf is read before it runs, and a file of rules that
  // cannot be followed stops it: all but `check`, which reports one.
  bool followsRules = true;

  std::size_t leastArguments() const;
  std::size_t mostArguments() const;
};

std::span<const Command> operations();

// What is wrong with running `operation` with `arguments`: refused, in one
// line without its line end ("'showLoans' needs an enrolment number"); ok
// when they are what it takes.
Status misuseOf(const Command& operation, std::span<const std::string_view> arguments);

// Whether the argument at `at` names a file or folder, which the user types
// from where they stand whatever the data folder.
bool namesPath(const Command& operation, std::span<const std::string_view> arguments, std::size_t at);

}  // namespace lib::cli
