// Text with case set aside, as the searches compare it: ASCII letters and
// the letters of the Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic
// written in UTF-8 take their simple case folding (É and é are é, Σ and ς
// are σ), whatever the locale. Every other byte, and every byte that is not
// part of a well-formed character, stays as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace lib {

// Writes `text` folded into `into` and returns its size, which is never more
// than `text.size()`: `into` needs no more room than the text has.
std::size_t foldCase(std::string_view text, char* into);

}  // namespace lib
