#include "records/isbn.h"

namespace lib::isbn {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '-' || c == ' '; }

// Digits, then optionally a point or a comma and more digits, then E, an
// optional sign and digits: a point or a sign must be there, so that a shelf
// code such as 1E5 stays one.
bool isExponentForm(std::string_view code) {
  std::size_t at = 0;
  auto digits = [&] {
    std::size_t from = at;
    while (at < code.size() && isDigit(code[at])) ++at;
    return at - from;
  };
  if (digits() == 0) return false;
  bool point = at < code.size() && (code[at] == '.' || code[at] == ',');
  if (point) {
    ++at;
    digits();
  }
  if (at == code.size() || (code[at] != 'E' && code[at] != 'e')) return false;
  ++at;
  bool sign = at < code.size() && (code[at] == '+' || code[at] == '-');
  if (sign) ++at;
  return digits() > 0 && at == code.size() && (point || sign);
}

// The characters of an ISBN's shape, separators left out and an X made
// uppercase; empty when `code` has no such shape: 10 characters with an X
// last at most, or 13 digits, each separator between two of them.
std::string characters(std::string_view code) {
  std::string kept;
  if (code.empty() || isSeparator(code.front()) || isSeparator(code.back())) return {};
  for (char c : code) {
    if (isDigit(c)) {
      if (!kept.empty() && kept.back() == 'X') return {};
      kept.push_back(c);
    } else if (c == 'X' || c == 'x') {
      if (!kept.empty() && kept.back() == 'X') return {};
      kept.push_back('X');
    } else if (!isSeparator(c)) {
      return {};
    }
    if (kept.size() > 13) return {};
  }
  bool ten = kept.size() == 10;
  bool thirteen = kept.size() == 13 && kept.back() != 'X';
  if (!ten && !thirteen) return {};
  return kept;
}

}  // namespace

char checkDigit10(std::string_view digits) {
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += (10 - i) * (digits[i] - '0');
  int check = (11 - sum % 11) % 11;
  return check == 10 ? 'X' : static_cast<char>('0' + check);
}

char checkDigit13(std::string_view digits) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (i % 2 == 0 ? 1 : 3) * (digits[i] - '0');
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string_view withoutBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Reading read(std::string_view text) {
  Reading reading;
  reading.code = withoutBlanks(text);
  if (isExponentForm(reading.code)) {
    reading.shape = Shape::exponentForm;
    return reading;
  }
  std::string normal = characters(reading.code);
  if (normal.empty()) return reading;
  char expected = normal.size() == 10 ? checkDigit10(normal) : checkDigit13(normal);
  reading.normal = std::move(normal);
  if (reading.normal.back() != expected) {
    reading.shape = Shape::wrongCheckDigit;
    reading.expected = expected;
    return reading;
  }
  reading.shape = Shape::isbn;
  if (reading.normal.size() == 13) {
    reading.thirteen = reading.normal;
  } else {
    reading.thirteen = "978" + reading.normal.substr(0, 9);
    reading.thirteen.push_back(checkDigit13(reading.thirteen));
  }
  return reading;
}

std::string sameBookKey(std::string_view text) {
  Reading reading = read(text);
  if (reading.shape == Shape::isbn) return std::move(reading.thirteen);
  return std::string(reading.code);
}

}  // namespace lib::isbn
