// The words of the reports on the command line: `report NAME [ARGUMENT...]`
// with its options (--csv, --all, --svg FILE), read into a call of the
// reports room.
#pragma once

#include <span>
#include <string_view>

#include "io/status.h"

namespace lib::cli {

// The reports' names, as `report` takes them and the usage lists them.
inline constexpr std::string_view reportNames =
    "mostBorrowed|loansPerMonth|inactiveStudents|neverLent|overdueBySemester|summary";

// Runs the report the arguments name; refused, in words that follow
// "'report' ", when they are not what it takes.
Status runReport(std::span<const std::string_view> arguments);

// `notices overdue|due [DATE] [--csv]`.
Status runNotices(std::span<const std::string_view> arguments);

// `promote [--dry-run]`.
Status runPromote(std::span<const std::string_view> arguments);

// Whether the argument at `at` names a file: the one after --svg.
bool reportNamesPath(std::span<const std::string_view> arguments, std::size_t at);

}  // namespace lib::cli
