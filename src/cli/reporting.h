// The words of the reports on the command line: `report NAME [ARGUMENT...]`
// with its options (--csv, --all, --svg FILE), read into a call of the
// reports room.
#pragma once

#include <span>
#include <string_view>

#include "io/status.h"

namespace lib::cli {

// The reports `report` takes, as the usage lists them.
struct Report {
  std::string_view name, arguments, summary;
};
inline constexpr Report reports[] = {
    {"mostBorrowed", "[FROM [TO]] [--all]", "titles by their loans in a period, the first 20"},
    {"loansPerMonth", "[YEAR] [--svg FILE]", "loans and returns per month, with a chart"},
    {"inactiveStudents", "[SINCE]", "students with no loan since a day (a year back)"},
    {"neverLent", "", "books never lent"},
    {"overdueBySemester", "[DATE]", "the overdue loans by semester, counts first"},
    {"summary", "[DATE]", "the library in figures"},
};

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
