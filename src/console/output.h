// Standard output through one buffer. Nothing reaches the console until
// `flush`, which every console read calls first, so a prompt is always shown
// before the program waits. Numbers are formatted as printf would write them
// ("%d", "%02d", "%4d", "%.2f"), without a format-string parser.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/records.h"

namespace lib::out {

void text(std::string_view text);
inline void text(const TextField& field) { text(field.view()); }
void character(char c);
// "%d"
void integer(std::int32_t value);
// "%0Nd" with pad '0', "%Nd" with pad ' '.
void padded(std::int32_t value, int width, char pad);
// "%.2f" of the value as a double.
void fixed2(float value);

void flush();

}  // namespace lib::out
