// The library's rules: what library.conf in the data folder sets, each key
// with its default, LIBRARY_LOAN_DAYS over the loan period. The defaults
// are a library without limits or closed days, as a folder without the
// file has always worked.
//
// The file is TOML. Every key it may hold is one of the struct's below (the
// names are an interface: scripts and other consoles rely on them); an
// unknown key or table is refused rather than ignored, since a misspelt
// limit would otherwise be no limit at all. A file that does not parse, or
// a value out of its range, stops library-op before anything else, in one
// line naming the file, the line and the key (exit status 2).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/status.h"
#include "records/records.h"

namespace lib {

struct Rules {
  struct Library {
    std::string name = "Library";  // printed on notices
    int lastSemester = 12;         // students past it are leavers at the year's end
  } library;
  struct Loans {
    int days = 14;  // the loan period
    int most = 0;   // open loans a student may have at once (0: no limit)
    bool oneCopyPerTitle = false;
    bool blockWhenOverdue = false;
    int renewals = 0;  // renewals of one loan (0: no limit)
  } loans;
  struct Holds {
    int keepDays = 7;  // open days a caught copy waits on the hold shelf
    int most = 3;      // holds a student may have waiting
  } holds;
  struct Calendar {
    std::vector<int> closedWeekdays;            // 0 Monday .. 6 Sunday
    std::vector<std::pair<date, date>> closed;  // days and ranges, both ends closed
    std::vector<date> termEnds;                 // in order
  } calendar;
  struct Notices {
    int dueDays = 7;  // what "due soon" means
  } notices;
};

// The rules in force for this run: the defaults until `loadRules`.
const Rules& rules();

// Where a rule in force came from.
enum class RuleSource { byDefault, file, environment };

// The rules as one text of library.conf gives them, into `into` (the
// defaults for what it does not set), with each key's source through
// `sources` (in the order `ruleKeys` names them). Refused, in one line
// ("library.conf, line 4: loans.most must be ..."), when the text does
// not parse, holds an unknown key or a value out of its range.
inline constexpr std::size_t ruleKeyCount = 13;
using RuleSources = std::array<RuleSource, ruleKeyCount>;
Status parseRules(std::string_view text, Rules& into, RuleSources& sources);

// The keys as the file spells them, "section.key", in the file's order.
const std::array<std::string_view, ruleKeyCount>& ruleKeys();

// The loan period that LIBRARY_LOAN_DAYS sets, a whole number from 1 to
// 365, into `days`; nothing when it is not set. Refused, in words naming
// the variable and what it holds, when it holds anything else: library-op
// refuses to start then, before the data folder is chosen.
inline constexpr const char* loanDaysVariable = "LIBRARY_LOAN_DAYS";
Status loanDaysFromEnvironment(std::optional<int>& days);

// Reads library.conf in the data folder (the defaults when there is none)
// and LIBRARY_LOAN_DAYS into the rules in force. The file is input like any
// other: it must be a regular file (not a link, FIFO or device) of the data
// folder's owner or root, of at most `mostRulesBytes`. Refused in one line
// naming the file when it is not, or does not parse (`parseRules`).
inline constexpr std::size_t mostRulesBytes = 64 * 1024;
Status loadRules();

// `loadRules`' reading alone, for `check`: the file's problem in the words
// `loadRules` refuses with; ok when it has none or there is no file.
Status checkRulesFile();

// The `rules` operation: every rule in force, one line each in the file's
// syntax, with where it came from.
Status showRules();

}  // namespace lib
