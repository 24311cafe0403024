// The one place that knows an ISBN: what a code typed or stored for a book
// is, its normal form and its check digit.
//
// A code is read without the blanks around it, which are never part of it.
// It is then one of four things:
//
// - an ISBN: 10 characters (digits, the last may be X) or 13 digits, with
//   hyphens or blanks between them, whose check digit is right. Its normal
//   form is the characters alone ("207036822X", "9782074762473"); an ISBN-10
//   and the ISBN-13 it becomes (978, its first nine digits, a check digit of
//   their own) are one book, so books are told apart by the 13-digit form;
// - the shape of one with a wrong check digit, which is most often a digit
//   mistyped: the digit the others call for is known;
// - a number in exponent form ("9.78208E+12", "9,78E+12"), which is what a
//   spreadsheet makes of an ISBN in a column of numbers: its digits are lost;
// - anything else, a school's own shelf code, which stays as it is.
//
// Nothing here reads a file or says anything: the field rules word the
// refusals (fields/fields.h) and the lookups compare by `sameBookKey`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::isbn {

enum class Shape { isbn, wrongCheckDigit, exponentForm, shelfCode };

struct Reading {
  Shape shape = Shape::shelfCode;
  // The code without the blanks around it, a view of the text read.
  std::string_view code;
  // An ISBN's characters, an X uppercase (also for a wrong check digit);
  // empty otherwise.
  std::string normal;
  // The ISBN-13 of an ISBN; empty otherwise.
  std::string thirteen;
  // For a wrong check digit: the one the other digits call for ('0' to '9',
  // or 'X' for an ISBN-10).
  char expected = 0;
};

Reading read(std::string_view text);

// `text` without the blanks (spaces and tabs) around it.
std::string_view withoutBlanks(std::string_view text);

// What two codes are one book by: the ISBN-13 of an ISBN, and the code
// without its blanks otherwise. No shelf code gives the key of an ISBN: a
// code whose key is 13 digits with a right check digit is that ISBN.
std::string sameBookKey(std::string_view text);

// The check digit of the first 9 digits of an ISBN-10 ('X' for ten), and of
// the first 12 of an ISBN-13. `digits` holds at least that many, all digits.
char checkDigit10(std::string_view digits);
char checkDigit13(std::string_view digits);

}  // namespace lib::isbn
