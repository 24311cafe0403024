// Every limit that more than one room holds a value to, written once, with
// the words that messages show it in built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "records/constant_text.h"

namespace lib::limits {

// The bytes of text a field holds before its zero byte.
inline constexpr std::size_t textBytes = 19;
// As a refusal says it: "is too long: at most 19 bytes".
inline constexpr auto textLimitWords = join("at most ", decimal<textBytes>(), " bytes");
static_assert(textLimitWords.view() == "at most 19 bytes");
inline constexpr auto textCharacterWords = join("at most ", decimal<textBytes>(), " characters");
static_assert(textCharacterWords.view() == "at most 19 characters");

// A title, an author, a student's or an employee's name may be longer than
// its field: up to this many characters, kept whole in a file of their own
// (records.h, `wholeText`), and in UTF-8 at most four bytes each.
inline constexpr std::size_t wholeTextCharacters = 100;
inline constexpr std::size_t wholeTextBytes = 4 * wholeTextCharacters;
inline constexpr auto wholeTextLimitWords = join("at most ", decimal<wholeTextCharacters>(), " characters");
static_assert(wholeTextLimitWords.view() == "at most 100 characters");

// The most records a data file may hold: record numbers are int32 on the
// file and in the journal, and counts of them are kept as such.
inline constexpr std::uint64_t mostRecords = std::numeric_limits<std::int32_t>::max();
inline constexpr auto mostRecordsWords = decimal<mostRecords>();
static_assert(mostRecordsWords.view() == "2147483647");

}  // namespace lib::limits
