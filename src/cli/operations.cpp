#include "cli/operations.h"

#include <charconv>

#include "accounts/accounts.h"
#include "circulation/circulation.h"
#include "forms/forms.h"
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
