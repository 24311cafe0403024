/*
 * Turns the words after `report`, `notices` and `promote` into calls of the reports room. For the
 * first two, `split` takes the options out wherever they stand and `datesOf` reads the words left
 * over as dates. Whether an option suits the report is checked between the two, since `split`
 * accepts each option for any name. A helper that refuses leaves its reason in `problem`, which
 * the runner returns before a report is called.
 */
#include "cli/reporting.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/edge.h"
#include "fields/dates.h"
#include "fields/values.h"
#include "reports/notices.h"
#include "reports/reports.h"

namespace lib::cli {
namespace {

// What a report's command line holds once its options are taken out.
struct Words {
  // The name and the positional words are views into the arguments, which must outlive this.
  std::string_view name;
  std::vector<std::string_view> positional;
  reports::Form form;
  bool svgGiven = false;
};

Status refusal(std::string_view name, const std::string& words) {
  return Status::refusal(std::string(name) + ": " + words);
}

// Needs at least one argument, as the first is taken as the name unchecked. `loansPerMonth 2027
// --svg a.svg --csv` leaves 2027 as the one positional word, with `form.svg` a.svg and `form.csv`
// true.
std::optional<Words> split(std::span<const std::string_view> arguments, Status& problem) {
  Words words;
  words.name = arguments[0];
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    std::string_view word = arguments[at];
    if (word == "--csv") {
      words.form.csv = true;
    } else if (word == "--all") {
      words.form.all = true;
    } else if (word == "--svg") {
      if (at + 1 == arguments.size() || arguments[at + 1].empty()) {
        problem = refusal(words.name, "--svg needs a file to write");
        return std::nullopt;
      }
      // Stepping `at` here keeps the file's name from being read again as a positional word. It is
      // taken as it stands, even when it begins with two dashes.
      words.form.svg = std::string(arguments[++at]);
      words.svgGiven = true;
    } else if (word.starts_with("--")) {
      problem = refusal(words.name, "no option '" + std::string(word) + "'");
      return std::nullopt;
    } else {
      words.positional.push_back(word);
    }
  }
  return words;
}

// The dates given, at most `most` of them.
bool datesOf(const Words& words, std::size_t most, std::vector<date>& into, Status& problem) {
  if (words.positional.size() > most) {
    // With more than `most` words, the one at index `most` is the first too many.
    problem = refusal(words.name, "too many arguments: '" + std::string(words.positional[most]) + "'");
    return false;
  }
  for (std::string_view given : words.positional) {
    std::optional<date> day = parseDate(given);
    if (!day) {
      problem = refusal(words.name, "needs a date as DD-MM-YYYY or YYYY-MM-DD, not '" + std::string(given) + "'");
      return false;
    }
    into.push_back(*day);
  }
  return true;
}

}  // namespace

Status runReport(std::span<const std::string_view> arguments) {
  Status problem;
  std::optional<Words> words = split(arguments, problem);
  if (!words) return problem;
  const std::string_view name = words->name;
  if (words->form.all && name != "mostBorrowed") return refusal(name, "--all is for mostBorrowed");
  if (words->svgGiven && name != "loansPerMonth") return refusal(name, "--svg is for loansPerMonth");
  std::vector<date> dates;
  const date now = today();
  if (name == "mostBorrowed") {
    if (!datesOf(*words, 2, dates, problem)) return problem;
    std::optional<date> from, to;
    if (!dates.empty()) from = dates[0];
    // No date leaves both ends open, one runs from that day to today, and two give both ends.
    to = dates.size() > 1 ? dates[1] : (from ? std::optional<date>(now) : std::nullopt);
    return toldOnce(reports::mostBorrowed(from, to, words->form));
  }
  if (name == "loansPerMonth") {
    if (words->positional.size() > 1) return refusal(name, "takes one year at most");
    std::int32_t year = now.year;
    if (!words->positional.empty()) {
      std::optional<std::int32_t> given = parseInt32(words->positional[0]);
      // The range refuses a short year: 27 is not taken for 2027.
      if (!given || *given < 1000 || *given > 9999)
        return refusal(name, "needs a year in full, such as 2027, not '" + std::string(words->positional[0]) + "'");
      year = *given;
    }
    return toldOnce(reports::loansPerMonth(year, words->form));
  }
  if (name == "inactiveStudents") {
    if (!datesOf(*words, 1, dates, problem)) return problem;
    // A year back: the same day of the year before (the 28th for a 29th of
    // February).
    date since = dates.empty() ? date{now.day, now.month, now.year - 1} : dates[0];
    // On 29-02-2028 the year before gives 29-02-2027, which is no real day, so 28-02-2027 is used.
    if (!isRealDay(since)) since.day = 28;
    return toldOnce(reports::inactiveStudents(since, words->form));
  }
  if (name == "neverLent") {
    // With a limit of 0 a positional word is refused, so `dates` stays empty.
    if (!datesOf(*words, 0, dates, problem)) return problem;
    return toldOnce(reports::neverLent(words->form));
  }
  if (name == "overdueBySemester" || name == "summary") {
    if (!datesOf(*words, 1, dates, problem)) return problem;
    const date day = dates.empty() ? now : dates[0];
    return toldOnce(name == "summary" ? reports::summary(day, words->form)
                                      : reports::overdueBySemester(day, words->form));
  }
  std::vector<std::string_view> known;
  // A report added to this table needs a branch above too, or it is refused here while being
  // listed as known. Before `::` the word `reports` still means the namespace, because lookup
  // there passes over variables.
  for (const Report& report : reports) known.push_back(report.name);
  // "unknown report 'x'...", after the operation's name: "has no report 'x'...".
  std::string unknownWords = unknown("report", name, known);
  // Relies on the text from `unknown` beginning with "unknown ", whose eight characters are cut
  // off.
  return Status::refusal("has no " + unknownWords.substr(std::string_view("unknown ").size()));
}

Status runNotices(std::span<const std::string_view> arguments) {
  Status problem;
  std::optional<Words> words = split(arguments, problem);
  if (!words) return problem;
  if (words->form.all || words->svgGiven) return refusal(words->name, "takes --csv and a date only");
  std::vector<date> dates;
  if (!datesOf(*words, 1, dates, problem)) return problem;
  // A name other than `due` gives the overdue notices.
  const reports::NoticeKind kind = words->name == "due" ? reports::NoticeKind::due : reports::NoticeKind::overdue;
  return toldOnce(reports::notices(kind, dates.empty() ? today() : dates[0], words->form.csv));
}

Status runPromote(std::span<const std::string_view> arguments) {
  // An argument of whatever wording counts as `--dry-run`; its text is not looked at here.
  return toldOnce(reports::promote(!arguments.empty()));
}

bool reportNamesPath(std::span<const std::string_view> arguments, std::size_t at) {
  // The first argument has none before it, so `at` is tested before the index is lowered.
  return at > 0 && arguments[at - 1] == "--svg";
}

}  // namespace lib::cli
