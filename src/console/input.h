// The console reads that every interactive operation uses.
//
// Standard input is read through one buffer. Each read flushes standard
// output first, so the prompt before it is on the console. Each read says
// whether input ended before its answer began (`endOfInput`); every loop of
// the system stops on that, so nothing repeats without new input.
//
// A read that finds no number leaves its target as it was and leaves the
// character that stopped it pending until the next `discardPendingInput`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/records.h"

namespace lib {

enum class Read { value, noValue, endOfInput };

// One typed line. A line longer than a text field holds is never cut into
// one: `tooLong` is set and `text` is left empty.
struct Line {
  TextField text;
  bool tooLong = false;
};

// The rest of the current line, its line break consumed and not stored.
// Nothing when input ended before the line began.
std::optional<Line> readLine();

// Writes `prompt` and reads a line as `readLine` does; at a terminal the
// typed characters are not echoed, and a line break is written after them.
std::optional<Line> readPassword(std::string_view prompt);

// Blank space and empty lines first, then an optional sign and digits. A
// number outside the int32 range counts as no number.
Read readInt(std::int32_t& target);

// As readInt, then digits with an optional decimal point and exponent,
// converted to the nearest float32.
Read readFloat(float& target);

// "%2d-%2d-%4d": each part is set in turn until one does not fit.
Read readDate(date& target);

// Takes the current line when it holds nothing but blanks: an empty answer,
// to a question that has a default. Otherwise takes only the blanks (which
// every number read skips) and says false; false too when input ends.
bool readEmptyAnswer();

// The next pending character: y or Y is yes, anything else (end of input
// included) is no.
bool readAnswer();

// Removes the unread rest of the current line with its line break; does
// nothing, and does not wait, when the last read took the whole line.
void discardPendingInput();

}  // namespace lib
