// The searches, in the format of the full listings: the books whose name,
// author or ISBN, and the students whose name or user name, hold `text`,
// case and accents aside (listings/folding.h), or whose enrolment number it
// is, or whose ISBN names the book `text` does (records/isbn.h), best
// matches first; with none, a line that says so. Titles, authors and names
// kept whole (texts/texts.h) are searched and shown whole. Each ends in a
// Status, as the listings do (listings/listings.h).
#pragma once

#include <string_view>

#include "io/status.h"

namespace lib {

Status searchBooks(std::string_view text);
Status searchStudents(std::string_view text);

}  // namespace lib
