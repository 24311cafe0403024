// The table from an operation's name to the operation, for library-op. It is
// the one list of operations: the usage text, --help and the bash completion
// are all made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "records/records.h"

namespace lib::cli {

enum class Outcome { done, misuse };

struct Operation {
  std::string_view name;
  std::string_view arguments;  // as the usage shows them, one word each; empty when it takes none
  std::string_view summary;
  // Called with exactly as many arguments as `arguments` names; misuse when
  // one of them is not what the operation takes, before any file is touched.
  Outcome (*run)(std::span<const std::string_view> arguments);
  // Whether an unfinished change is finished or undone before it runs: all
  // but `check`, which reports one and changes nothing.
  bool recoverFirst = true;

  std::size_t argumentCount() const;
};

std::span<const Operation> operations();

// DD-MM-YYYY: one or two digits, a hyphen, one or two digits, a hyphen, one
// to four digits, and nothing else.
std::optional<date> parseDate(std::string_view text);

}  // namespace lib::cli
