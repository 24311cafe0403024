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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace lib {

enum class Read { value, noValue, endOfInput };

// One typed line. A line longer than a text field holds is never cut into
// one: `tooLong` is set and `text` is left empty. `typed` keeps the line's
// first `Line::kept` bytes as they came, a zero byte included, for the
// checks and messages that need more than the text, and for a whole title
// or name (records/limits.h), which a field keeps only the start of.
struct Line {
  static constexpr std::size_t kept = 512;
  static_assert(kept > limits::wholeTextBytes);
  TextField text;
  bool tooLong = false;
  std::string typed;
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
// Asks `question`, which destroys or replaces, and reads its whole line:
// y or yes, in any case, blank space around it ignored, is yes; anything
// else ("yo", "yeah", an empty line, the end of input) is no, so that only
// an answer that means yes can destroy.
bool askYesOrNo(std::string_view question);

// Removes the unread rest of the current line with its line break; does
// nothing, and does not wait, when the last read took the whole line.
void discardPendingInput();

// As `discardPendingInput`, giving the first `Line::kept` bytes removed, for
// a message that quotes a refused answer.
std::string takePendingInput();

// After a number or date read: skips the blanks that follow it on its line
// and says whether the answer ends there, at the line's end or the end of
// input. With `numbersAhead`, a number typed ahead for the next read may
// follow instead ("20 3 101" answers three questions).
bool answerEnds(bool numbersAhead);

// The number of the line of standard input that the next character taken
// stands on, counting from 1.
std::size_t inputLine();

// Whether a read has found the end of input, or reading was stopped: a
// menu whose operation met it ends there, as at its own prompt, rather than
// showing itself once more to no one.
bool inputEnded();

// Takes no more input: every read from now on finds the end of input, so
// that every loop of the system ends, as it does at the true end. From a
// pipe, after a refused answer: no later line may answer another question.
void stopReading();

// What a failed read of standard input calls with its errno: set by the
// program's edge (cli/edge.h), which says it and ends the program, as it
// does for a failed write. Without one the input ends there, as at its end.
using ReadFailureHandler = void (*)(int error);
void setReadFailureHandler(ReadFailureHandler handler);

// Whether standard input is a terminal: a person typing, who can be asked
// again, and not a pipe or a file whose later lines answer later questions.
bool atTerminal();

// While one lives, keeps what the reads take (blank space before the first
// character left out, at most `Line::kept` bytes): a refused number is quoted
// as it was typed.
class TypedAnswer {
 public:
  TypedAnswer();
  ~TypedAnswer();
  TypedAnswer(const TypedAnswer&) = delete;
  TypedAnswer& operator=(const TypedAnswer&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace lib
