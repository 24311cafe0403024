#include "cli/operations.h"

#include <charconv>
#include <string>

#include "accounts/accounts.h"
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
  std::optional<std::int32_t> number = parseNumber(arguments[0]);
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
  if (!file || !file->appendEncoded) return Outcome::misuse;
  interchange::importCsv(*file, std::string(arguments[1]).c_str());
  return Outcome::done;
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
    {"export", "students|employees|books|issues", "write a file's records as CSV", exportFile},
    {"import", "students|employees|books FILE", "append the records of a CSV file", importFile},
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

std::optional<std::int32_t> parseNumber(std::string_view text) {
  std::int32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace lib::cli
