#include "cli/operations.h"

#include <string>

#include "accounts/accounts.h"
#include "catalogue/catalogue.h"
#include "check/check.h"
#include "circulation/circulation.h"
#include "forms/forms.h"
#include "interchange/interchange.h"
#include "listings/listings.h"

namespace lib::cli {
namespace {

template <void (*operation)()> Outcome withoutArgument(std::span<const std::string_view>) {
  operation();
  return Outcome::done;
}

template <void (*operation)(std::int32_t)> Outcome withNumber(std::span<const std::string_view> arguments) {
  std::optional<std::int32_t> number = parseInt32(arguments[0]);
  if (!number) return Outcome::misuse;
  operation(*number);
  return Outcome::done;
}

Outcome exportFile(std::span<const std::string_view> arguments) {
  const interchange::Table* file = interchange::tableNamed(arguments[0]);
  if (!file) return Outcome::misuse;
  interchange::exportCsv(*file);
  return Outcome::done;
}

Outcome importFile(std::span<const std::string_view> arguments) {
  const interchange::Table* file = interchange::tableNamed(arguments[0]);
  if (!file || !file->importable()) return Outcome::misuse;
  interchange::importCsv(*file, std::string(arguments[1]).c_str());
  return Outcome::done;
}

template <void (*operation)(const date&)> Outcome withDate(std::span<const std::string_view> arguments) {
  std::optional<date> day = parseDate(arguments[0]);
  if (!day) return Outcome::misuse;
  operation(*day);
  return Outcome::done;
}

template <void (*operation)(std::string_view)> Outcome withText(std::span<const std::string_view> arguments) {
  operation(arguments[0]);
  return Outcome::done;
}

// Digits only, at least one and at most `most`.
std::optional<std::int32_t> parseDigits(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return parseInt32(text);
}

constexpr Operation table[] = {
    {"registerstu", "", "the student registration form", withoutArgument<registerstu>},
    {"registeremp", "", "the employee registration form", withoutArgument<registeremp>},
    {"bookEntry", "", "the book entry form", withoutArgument<bookEntry>},
    {"stulogin", "", "student login, then the student's menu", withoutArgument<stulogin>},
    {"emplogin", "", "employee login, then the employee's menu", withoutArgument<emplogin>},
    {"bookRelease", "", "issue a book to a student", withoutArgument<bookRelease>},
    {"showallstu", "", "list every student", withoutArgument<showallstu>},
    {"showallbooks", "", "list every book", withoutArgument<showallbooks>},
    {"showallemp", "", "list every employee", withoutArgument<showallemp>},
    {"showIssuedBooks", "ENROLLNO", "list the books issued to a student", withNumber<showIssuedBooks>},
    {"bookReturn", "", "return a book a student has on loan", withoutArgument<bookReturn>},
    {"showLoans", "ENROLLNO", "list a student's open loans", withNumber<showLoans>},
    {"showOverdue", "DD-MM-YYYY", "list the open loans due before a date", withDate<showOverdue>},
    {"searchBooks", "TEXT", "list the books whose name, author or ISBN holds TEXT", withText<searchBooks>},
    {"searchStudents", "TEXT", "list the students whose name or user name holds TEXT", withText<searchStudents>},
    {"export", "students|employees|books|issues", "write a file's records as CSV", exportFile},
    {"import", "students|employees|books FILE", "append the records of a CSV file", importFile},
    {"editStudent", "ENROLLNO", "change a student's fields", withNumber<editStudent>},
    {"editEmployee", "EMPID", "change an employee's fields", withNumber<editEmployee>},
    {"editBook", "ISBN", "change a book's fields, its quantity among them", withText<editBook>},
    {"deleteStudent", "ENROLLNO", "delete a student who has no open loans", withNumber<deleteStudent>},
    {"deleteEmployee", "EMPID", "delete an employee", withNumber<deleteEmployee>},
    {"deleteBook", "ISBN", "delete a book of which no copy is on loan", withText<deleteBook>},
    {"check", "", "report damaged records, broken links and duplicate keys", withoutArgument<check>, false},
};

}  // namespace

std::size_t Operation::argumentCount() const {
  std::size_t words = 0;
  bool inWord = false;
  for (char c : arguments) {
    if (c != ' ' && !inWord) ++words;
    inWord = c != ' ';
  }
  return words;
}

std::span<const Operation> operations() { return table; }

std::optional<date> parseDate(std::string_view text) {
  std::size_t first = text.find('-');
  std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<std::int32_t> day = parseDigits(text.substr(0, first), 2);
  std::optional<std::int32_t> month = parseDigits(text.substr(first + 1, second - first - 1), 2);
  std::optional<std::int32_t> year = parseDigits(text.substr(second + 1), 4);
  if (!day || !month || !year) return std::nullopt;
  return date{*day, *month, *year};
}

}  // namespace lib::cli
