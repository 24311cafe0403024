#include "cli/operations.h"

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "backup/backup.h"
#include "catalogue/catalogue.h"
#include "check/check.h"
#include "circulation/circulation.h"
#include "circulation/hold_desk.h"
#include "cli/command_line.h"
#include "cli/edge.h"
#include "cli/recovery_report.h"
#include "cli/reporting.h"
#include "desk/desk.h"
#include "fields/dates.h"
#include "fields/fields.h"
#include "fields/values.h"
#include "folder/folder.h"
#include "forms/forms.h"
#include "interchange/interchange.h"
#include "listings/listings.h"
#include "listings/search.h"
#include "rules/rules.h"

namespace lib::cli {
namespace {

// The end of a run whose arguments the operation does not take after all,
// before any file is touched: the table turns it into a misuse.
Status misuse() { return Status::refusal("cannot run with these arguments"); }

// Runs an operation and says at the edge what it ended with: an operation
// returns its Status, and only here is it put into words. Told when that
// called for a failing exit status.
template <class Call> Status ran(Call call) { return toldOnce(call()); }

template <auto operation> Status withoutArgument(std::span<const std::string_view>) {
  return ran([&] { return operation(); });
}

// A login, whose dashboard says each action's end at once through `tell`.
template <auto login> Status withTeller(std::span<const std::string_view>) {
  return ran([&] { return login(tell); });
}

template <auto operation> Status withNumber(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> number = parseInt32(arguments[0]);
  if (!number) return misuse();
  return ran([&] { return operation(*number); });
}

Status exportFile(std::span<const std::string_view> arguments) {
  const interchange::Table* file = interchange::tableNamed(arguments[0]);
  if (!file) return misuse();
  return ran([&] { return interchange::exportCsv(*file); });
}

Status importFile(std::span<const std::string_view> arguments) {
  interchange::ImportWay way;
  for (; arguments.size() > 2; arguments = arguments.subspan(1)) {
    if (arguments[0] == "--dry-run")
      way.dryRun = true;
    else if (arguments[0] == "--update")
      way.update = true;
    else
      return misuse();
  }
  const interchange::Table* file = interchange::tableNamed(arguments[0]);
  if (!file || !file->importable()) return misuse();
  return ran([&] { return interchange::importCsv(*file, std::string(arguments[1]).c_str(), way); });
}

// A day on the command line has its year in full, as every date asked for.
std::optional<date> dayGiven(std::string_view given) {
  std::optional<date> day = parseDate(given);
  if (day && fields::shortYear(*day)) return std::nullopt;
  return day;
}

std::string dayHint(std::string_view given) {
  std::optional<date> day = parseDate(given);
  return day && fields::shortYear(*day) ? fields::yearInFull(day->year) : std::string();
}

template <auto operation> Status withDate(std::span<const std::string_view> arguments) {
  std::optional<date> day = dayGiven(arguments[0]);
  if (!day) return misuse();
  return ran([&] { return operation(*day); });
}

template <auto operation> Status withDateOrToday(std::span<const std::string_view> arguments) {
  if (arguments.empty()) {
    return ran([&] { return operation(today()); });
  }
  return withDate<operation>(arguments);
}

// How many days ahead the desk looks: a week unless told.
constexpr std::int32_t defaultDaysAhead = 7;
// The DAYS entry of argumentKinds spells this limit out in its message, so the two change
// together.
constexpr std::int32_t mostDaysAhead = 3650;

std::optional<std::int32_t> daysAhead(std::string_view given) {
  std::optional<std::int32_t> days = fields::parseCount(given);
  if (!days || *days > mostDaysAhead) return std::nullopt;
  return days;
}

Status dueWithin(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> days = arguments.empty() ? defaultDaysAhead : daysAhead(arguments[0]);
  if (!days) return misuse();
  return ran([&] { return showDue(*days); });
}

Status renewLoan(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> enrollNo = parseInt32(arguments[0]);
  std::optional<std::string_view> isbn;
  if (arguments.size() > 1) isbn = arguments[1];
  std::optional<date> until;
  if (arguments.size() > 2) until = dayGiven(arguments[2]);
  if (!enrollNo || (arguments.size() > 2 && !until)) return misuse();
  return ran([&] { return renew(*enrollNo, isbn, until); });
}

// A number of copies: a whole number, a minus before it for copies taken
// off, a plus allowed for those added.
std::optional<std::int32_t> copiesGiven(std::string_view given) { return fields::parseWhole(given); }

Status restockBook(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> copies = copiesGiven(arguments[1]);
  if (!copies) return misuse();
  return ran([&] { return restock(arguments[0], *copies); });
}

template <auto operation> Status withText(std::span<const std::string_view> arguments) {
  return ran([&] { return operation(arguments[0]); });
}

template <auto operation> Status withPath(std::span<const std::string_view> arguments) {
  if (arguments[0].empty()) return misuse();
  return ran([&] { return operation(std::string(arguments[0]).c_str()); });
}

template <auto operation> Status withNumberAndText(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> number = parseInt32(arguments[0]);
  if (!number) return misuse();
  return ran([&] { return operation(*number, arguments[1]); });
}

Status holdsOf(std::span<const std::string_view> arguments) {
  std::optional<std::string_view> isbn;
  if (!arguments.empty()) isbn = arguments[0];
  return ran([&] { return showHolds(isbn); });
}

Status openDesk(std::span<const std::string_view>) {
  return ran([&] { return desk(tell, closestTo); });
}

Status recoverJournal(std::span<const std::string_view> arguments) {
  return ran([&] { return recover(!arguments.empty()); });
}

constexpr Command table[] = {
    {"registerstu", "", "the student registration form", withoutArgument<registerstu>},
    {"registeremp", "", "the employee registration form", withoutArgument<registeremp>},
    {"bookEntry", "", "the book entry form", withoutArgument<bookEntry>},
    {"stulogin", "", "student login and its menu", withTeller<stulogin>},
    {"emplogin", "", "employee login and its menu", withTeller<emplogin>},
    {"desk", "", "employee login, then the desk: scan cards and books, lend, take back, renew, hold", openDesk},
    {"bookRelease", "", "issue a book to a student", withoutArgument<bookRelease>},
    {"showallstu", "", "list every student", withoutArgument<showallstu>},
    {"showallbooks", "", "list every book", withoutArgument<showallbooks>},
    {"showallemp", "", "list every employee", withoutArgument<showallemp>},
    {"showIssuedBooks", "ENROLLNO", "list the books issued to a student", withNumber<showIssuedBooks>},
    {"bookReturn", "", "return a book a student has on loan", withoutArgument<bookReturn>},
    {"showLoans", "ENROLLNO", "list a student's open loans", withNumber<showLoans>},
    {"showOverdue", "[DD-MM-YYYY]", "list loans due before a date, or today", withDateOrToday<showOverdue>},
    {"renew", "ENROLLNO [ISBN] [DD-MM-YYYY]",
     "renew a loan, to a day or by the loan period; without an ISBN, every loan", renewLoan},
    {"showHistory", "ENROLLNO", "list every loan of a student, returned or not", withNumber<showHistory>},
    {"showDue", "[DAYS]", "list loans due from today to DAYS days on (7)", dueWithin},
    {"showBorrowers", "ISBN", "list who has a book on loan", withText<showBorrowers>},
    {"hold", "ENROLLNO ISBN", "hold a book for a student, when all are out", withNumberAndText<placeHold>},
    {"cancelHold", "ENROLLNO ISBN", "cancel a student's hold on a book", withNumberAndText<cancelHold>},
    {"showHolds", "[ISBN]", "list the queues of holds, or one book's", holdsOf},
    {"searchBooks", "TEXT", "search names, authors and ISBNs", withText<searchBooks>},
    {"searchStudents", "TEXT", "search names and user names", withText<searchStudents>},
    {"export", "students|employees|books|issues|returns|holds|renewals", "write a file's records as CSV", exportFile},
    {"import", "[--dry-run] [--update] students|employees|books FILE",
     "append the records of a CSV file; --update updates those already there, --dry-run only says what it would do",
     importFile},
    {"editStudent", "ENROLLNO", "change a student's fields", withNumber<editStudent>},
    {"editEmployee", "EMPID", "change an employee's fields", withNumber<editEmployee>},
    {"editBook", "ISBN", "change a book's fields, its copies on the shelf among them", withText<editBook>},
    {"restock", "ISBN COPIES", "add copies bought to those on the shelf; negative, take copies off", restockBook},
    {"deleteStudent", "ENROLLNO", "delete a student who has no open loans", withNumber<deleteStudent>},
    {"deleteEmployee", "EMPID", "delete an employee", withNumber<deleteEmployee>},
    {"deleteBook", "ISBN", "delete a book of which no copy is on loan", withText<deleteBook>},
    {"where", "", "print the data folder in use", withoutArgument<where>},
    {"check", "", "report damaged records and broken links", withoutArgument<check>, false, false},
    {"rules", "", "print the rules in force, each with where it comes from", withoutArgument<showRules>},
    {"backup", "DIR", "copy every data file into a new folder", withPath<backup>},
    {"restore", "DIR", "put back the data files of a backup", withPath<restore>},
    {"recover", "[--discard]", "complete a change a stopped operation left, or drop one that cannot be", recoverJournal,
     false},
    {"report", "REPORT [ARGUMENT...]", "a report for the office (below), at the terminal or --csv", runReport},
    {"notices", "overdue|due [ARGUMENT...]", "a notice a page for each student with books overdue or due soon",
     runNotices},
    {"promote", "[--dry-run]", "move every student up a semester at the year's end", runPromote},
};

// What each argument word of the table stands for: what the operation needs
// there, and whether a word given is one.
struct ArgumentKind {
  std::string_view word;
  std::string_view needs;
  bool (*accepts)(std::string_view given);
  bool path = false;
  // What to add to the refusal of a word given, when there is more to say.
  std::string (*hint)(std::string_view given) = nullptr;
};

constexpr ArgumentKind argumentKinds[] = {
    {"ENROLLNO", "an enrolment number", [](std::string_view given) { return parseInt32(given).has_value(); }},
    {"EMPID", "an employee id", [](std::string_view given) { return parseInt32(given).has_value(); }},
    {"DD-MM-YYYY", "a date as DD-MM-YYYY or YYYY-MM-DD",
     [](std::string_view given) { return dayGiven(given).has_value(); }, false, dayHint},
    {"DAYS", "a number of days from 0 to 3650", [](std::string_view given) { return daysAhead(given).has_value(); }},
    {"TEXT", "a text to look for", [](std::string_view) { return true; }},
    {"ISBN", "an ISBN", [](std::string_view) { return true; }},
    {"COPIES", "a whole number of copies, negative to take them off",
     [](std::string_view given) { return copiesGiven(given).has_value(); }},
    {"students|employees|books|issues|returns|holds|renewals",
     "students, employees, books, issues, returns, holds or renewals",
     [](std::string_view given) { return interchange::tableNamed(given) != nullptr; }},
    {"students|employees|books", "students, employees or books",
     [](std::string_view given) {
       const interchange::Table* file = interchange::tableNamed(given);
       return file && file->importable();
     }},
    {"FILE", "a file to read", [](std::string_view) { return true; }, true},
    {"DIR", "a folder", [](std::string_view given) { return !given.empty(); }, true},
    {"--discard", "--discard", [](std::string_view given) { return given == "--discard"; }},
    {"--dry-run", "--dry-run", [](std::string_view given) { return given == "--dry-run"; }},
    {"--update", "--update", [](std::string_view given) { return given == "--update"; }},
    // The report names the report itself refuses, with the one meant.
    {"REPORT", "a report's name", [](std::string_view) { return true; }},
    {"overdue|due", "overdue or due", [](std::string_view given) { return given == "overdue" || given == "due"; }},
    // The words a report takes after its name, which the report reads.
    {"ARGUMENT...", "an argument", [](std::string_view) { return true; }},
};

// Whether the last of the words takes every argument from there on.
constexpr bool variadic(const std::vector<std::string_view>& words) {
  return !words.empty() && words.back().ends_with("...");
}

// The words of an operation's arguments as written, brackets kept.
constexpr std::vector<std::string_view> writtenWords(std::string_view arguments) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < arguments.size();) {
    std::size_t end = std::min(arguments.find(' ', at), arguments.size());
    std::string_view word = arguments.substr(at, end - at);
    if (!word.empty()) words.push_back(word);
    at = end + 1;
  }
  return words;
}

constexpr std::string_view unbracketed(std::string_view word) {
  return word.size() >= 2 && word.front() == '[' && word.back() == ']' ? word.substr(1, word.size() - 2) : word;
}

// An option ("[--dry-run]" before other words) may be given or not, in any
// order with the others before them; an optional word at the end is the
// last argument's.
constexpr bool isOption(std::span<const std::string_view> written, std::size_t at) {
  return at + 1 < written.size() && written[at].starts_with("[--");
}

// The words of an operation's arguments after its options, brackets taken
// off.
constexpr std::vector<std::string_view> wordsOf(std::string_view arguments) {
  std::vector<std::string_view> written = writtenWords(arguments), words;
  for (std::size_t at = 0; at < written.size(); ++at)
    if (!isOption(written, at)) words.push_back(unbracketed(written[at]));
  return words;
}

// Its options' words, brackets taken off.
constexpr std::vector<std::string_view> optionsOf(std::string_view arguments) {
  std::vector<std::string_view> written = writtenWords(arguments), options;
  for (std::size_t at = 0; at < written.size(); ++at)
    if (isOption(written, at)) options.push_back(unbracketed(written[at]));
  return options;
}

// How many of the arguments given first are the operation's options, each
// once.
std::size_t optionsGiven(const Command& operation, std::span<const std::string_view> arguments) {
  std::vector<std::string_view> options = optionsOf(operation.arguments);
  std::size_t given = 0;
  for (; given < arguments.size(); ++given) {
    auto known = std::find(options.begin(), options.end(), arguments[given]);
    if (known == options.end()) break;
    options.erase(known);
  }
  return given;
}

constexpr const ArgumentKind* findKind(std::string_view word) {
  for (const ArgumentKind& kind : argumentKinds)
    if (kind.word == word) return &kind;
  return nullptr;
}

// Every argument word of the table has a kind: checked when this compiles.
constexpr bool everyWordHasAKind() {
  for (const Command& command : table) {
    for (std::string_view word : wordsOf(command.arguments))
      if (!findKind(word)) return false;
    for (std::string_view word : optionsOf(command.arguments))
      if (!findKind(word)) return false;
  }
  return true;
}
static_assert(everyWordHasAKind(), "an argument word of the operation table has no kind");

// Dereferences without a test, which holds only for words that come from the table, as the
// static_assert proves for those.
const ArgumentKind& kindOf(std::string_view word) { return *findKind(word); }

}  // namespace

std::size_t Command::mostArguments() const {
  std::vector<std::string_view> words = wordsOf(arguments);
  return variadic(words) ? static_cast<std::size_t>(-1) : words.size();
}

std::size_t Command::leastArguments() const {
  // The words after the options, less those in brackets: each may be left
  // out, from the last.
  std::vector<std::string_view> written = writtenWords(arguments);
  std::size_t least = 0;
  for (std::size_t at = 0; at < written.size(); ++at)
    if (!isOption(written, at) && !written[at].starts_with('[')) ++least;
  return least;
}

Status misuseOf(const Command& operation, std::span<const std::string_view> arguments) {
  std::string name(1, '\'');
  name.append(operation.name).push_back('\'');
  arguments = arguments.subspan(optionsGiven(operation, arguments));
  std::vector<std::string_view> words = wordsOf(operation.arguments);
  if (words.empty() && !arguments.empty()) return Status::refusal(name + " takes no argument");
  // A word that is not what its place takes is said before a count that is
  // wrong: an option given twice is told as the word it displaces.
  const std::size_t checked = variadic(words) ? arguments.size() : std::min(arguments.size(), words.size());
  for (std::size_t at = 0; at < checked; ++at) {
    const ArgumentKind& kind = kindOf(words[std::min(at, words.size() - 1)]);
    if (kind.accepts(arguments[at])) continue;
    std::string said = name + " needs " + std::string(kind.needs) + ", not '" + std::string(arguments[at]) + "'";
    if (std::string more = kind.hint ? kind.hint(arguments[at]) : std::string(); !more.empty()) said += ": " + more;
    return Status::refusal(said);
  }
  if (arguments.size() > words.size() && !variadic(words))
    return Status::refusal("too many arguments for " + name + ": '" + std::string(arguments[words.size()]) + "'");
  if (arguments.size() < operation.leastArguments())
    return Status::refusal(name + " needs " + std::string(kindOf(words[arguments.size()]).needs));
  return {};
}

bool namesPath(const Command& operation, std::span<const std::string_view> arguments, std::size_t at) {
  if (operation.run == runReport) return reportNamesPath(arguments, at);
  std::size_t options = optionsGiven(operation, arguments);
  if (at < options) return false;
  std::vector<std::string_view> words = wordsOf(operation.arguments);
  return at - options < words.size() && kindOf(words[at - options]).path;
}

// The table lasts as long as the program, so callers may keep pointers to its entries.
std::span<const Command> operations() { return table; }

}  // namespace lib::cli
