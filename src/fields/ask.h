// Asking for one field at the console, under its rule (fields.h).
//
// A refused answer is said at once. At a terminal, one line on standard
// output says why ("Not a whole number from 1 to 150. Please try again ..")
// and the caller asks the same question again. From a pipe or a file the
// later lines answer later questions, so asking again would shift every
// answer after it into the wrong field: the operation ends instead, with one
// line on standard error naming the input line, the question and why
// (`line 4 (student age): "twenty" is not a whole number from 1 to 150`),
// and the operation ends in `Status::told()`, exit status 1. No more input
// is read then, so a menu that ran the operation ends as at the end of
// input. Nothing of the refused record is stored; records confirmed before
// it stay.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fields/fields.h"

namespace lib::fields {

enum class Asked {
  given,    // the field holds the answer
  again,    // refused at a terminal: ask the same question again
  ended,    // input ended: the operation ends as at the end of input
  refused,  // refused from a pipe, said: the operation ends, told
  failed,   // (checkKey) a file could not be read: its Status says why
};

// What was typed for a question, and on which input line, for a message.
struct Typed {
  std::size_t line = 0;
  std::string text;
};

// A refusal's reason (fields.h) as a sentence of its own at the console:
// "is too long: ..." becomes "Too long: ...".
std::string asSentence(std::string_view reason);

// Says that `typed` was refused for `reason` (fields.h), as above. A secret
// answer (a password) is never quoted.
Asked refuse(const Rule& rule, const Typed& typed, std::string_view reason, bool secret = false);

// Writes `prompt` (readPassword writes it when `secret`), reads a line and
// sets `into` when the rule takes it.
Asked readText(const Rule& rule, std::string_view prompt, bool secret, TextField& into, Typed& typed);

// Writes `prompt`, reads a number, amount or date as readInt, readFloat or
// readDate do, and sets `into` when the rule takes it. Only blanks may
// follow it on its line; with `numbersAhead`, also the numbers typed ahead
// for the next questions. A refused answer takes the rest of its line. The
// caller discards what is pending where its question says so.
Asked readValue(const Rule& rule, std::string_view prompt, std::int32_t& into, bool numbersAhead, Typed& typed);
Asked readValue(const Rule& rule, std::string_view prompt, float& into, bool numbersAhead, Typed& typed);
Asked readValue(const Rule& rule, std::string_view prompt, date& into, bool numbersAhead, Typed& typed);

// For a key's rule: refuses the key of the encoded `record` when another
// record of its file holds it (`except` is the offset of the record being
// changed, -1 for a new one). Failed, with why in `failure`, when the file
// cannot be read. Given for a rule that is no key.
Asked checkKey(const Rule& rule, const char* record, off_t except, const Typed& typed, Status& failure);

}  // namespace lib::fields
