// One field as CSV text and back, by its column's kind. What `writeValue`
// writes, `parseValue` reads back to the same bytes, for every value a
// number, cost or date field can hold:
//
// - text: its bytes up to the zero byte (all 20 when there is none), after
//   a quote when a spreadsheet would take it for a formula (it begins with
//   =, +, -, @, a tab or a CR, after any quotes of its own); import takes
//   that one quote away again;
// - integer: "%d";
// - date: "%02d-%02d-%04d" of day, month and year; a negative part keeps
//   its minus ("-5--3-2020"), so a date reads as three int32 numbers, each
//   with an optional minus, joined by single hyphens; YYYY-MM-DD (four
//   digits, then one or two, then one or two) reads as year, month, day;
// - decimal: the shortest text that reads back as the same float32, "inf"
//   and "-inf" for infinities, "nan" for the usual NaN, and "nan(0xHEX)"
//   naming the payload of any other, each with a minus when negative.
//
// `parseValue` takes whole numbers in the int32 range written as "%d" writes
// them (leading zeros allowed, no plus, no spaces), decimals with an
// optional minus, digits with an optional point and an optional exponent,
// within the float32 range, and text of UTF-8; then holds the value to its
// field's rule (fields/fields.h), as the forms and edits do. A file that is
// only exported has no rules: its values read back whatever they are.
#pragma once

#include <string>
#include <string_view>

#include "console/output.h"
#include "interchange/columns.h"

namespace lib::interchange {

// Writes a text cell as export writes one (a title or a name whole, a
// report's cell): quoted when it must be, after a quote when a spreadsheet
// would take it for a formula, masked at a terminal.
void writeText(out::Row& row, std::string_view text);

// Writes the column's field of `record` into the row, quoted when it must be.
void writeValue(out::Row& row, const Column& column, const char* record);

// Sets the column's field of `record` from `text`. Returns what is wrong
// with the text ("not a whole number from 1 to 150"), and leaves the
// field as it was; empty when it is set. A title or a name longer than its
// field holds is cut to it (console/text.h), and `whole`, when given, is
// set to the whole text; otherwise it is left empty.
std::string parseValue(const Column& column, std::string_view text, char* record, std::string_view* whole = nullptr);

}  // namespace lib::interchange
