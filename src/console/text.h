// Text as a terminal takes it: UTF-8 (RFC 3629), of which the control
// characters are commands, not text. The field rules (fields.h) refuse
// both faults before a text is stored, and the console masks them where
// stored bytes reach a terminal (output.h), since a file may hold anything.
//
// The control characters: C0 (below 0x20), DEL (0x7f) and C1 (U+0080 to
// U+009F, in UTF-8 the bytes C2 80 to C2 9F). A terminal in 8-bit mode also
// takes a raw byte 0x80 to 0x9f for C1; such a byte is never part of a valid
// UTF-8 character unless a lead byte comes before it, so it is a fault of
// UTF-8 too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/quoting.h"
#include "records/records.h"

namespace lib::text {

// The length of the UTF-8 character that `text` starts with (1 to 4), or 0
// when its first bytes are none: a stray continuation byte, a lead that no
// character has, an overlong form, a surrogate, a value past U+10FFFF, or a
// sequence cut short. `text` is not empty.
std::size_t characterLength(std::string_view text);

// Whether `text` is all whole UTF-8 characters.
bool isUtf8(std::string_view text);

// The characters of `text`: its bytes but those that continue a character
// (0x80 to 0xbf), so that a byte that is no UTF-8 counts as one.
std::size_t characters(std::string_view text);

// The longest start of `text` of at most `most` bytes that does not end
// inside a UTF-8 character: what a field of `most` bytes keeps of a longer
// text.
std::string_view cut(std::string_view text, std::size_t most);
// What a record's text field keeps of `text`: `cut` to its 19 bytes.
TextField toField(std::string_view text);

enum class Fault {
  none,
  control,  // a control character (C0, DEL, or C1 in UTF-8)
  notUtf8,  // a byte that is no part of a UTF-8 character (a raw C1 byte among them)
};

// The first fault of `text`, from its start.
Fault faultOf(std::string_view text);

// Masks `text` in place, as a terminal should show it: each control
// character (one '?' for the two bytes of a C1), and each byte that is no
// part of a UTF-8 character, becomes '?'; every other character stays as it
// is. Returns the new size, at most `size`. Bytes below 0x80 cost one test
// each, as they did before anything above them was looked at.
std::size_t mask(char* text, std::size_t size);

// A masked copy of `text`.
std::string masked(std::string_view text);

// A name as a message shows it: masked, in double quotes, on one line
// whatever its bytes (records/quoting.h).
inline constexpr Quoting asName{'"', mask};

}  // namespace lib::text
