// The table from an operation's name to the operation, for library-op.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lib::cli {

struct Operation {
  std::string_view name;
  std::string_view argument;  // empty, or the name of the one number it takes
  void (*run)(std::int32_t argument);
};

std::span<const Operation> operations();

}  // namespace lib::cli
