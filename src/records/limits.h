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

// The most records a data file may hold: record numbers are int32 on the
// file and in the journal, and counts of them are kept as such.
inline constexpr std::uint64_t mostRecords = std::numeric_limits<std::int32_t>::max();
inline constexpr auto mostRecordsWords = decimal<mostRecords>();
static_assert(mostRecordsWords.view() == "2147483647");

}  // namespace lib::limits
