// The one way a name or an answer is quoted in a message: between two
// marks, cut when long, masked so that the message stays on one line and
// commands nothing at a terminal. Each kind of message says how it quotes
// (a `Quoting`): the field rules' answers (fields.h), the console's names
// (console/text.h), the command line's words, the journal's file names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib {

// Masks the `size` bytes at `text` in place and returns their new size.
using Masking = std::size_t (*)(char* text, std::size_t size);

// Each C0 control byte and DEL as '?', byte for byte; every other byte as
// it is.
std::size_t maskControlBytes(char* text, std::size_t size);

struct Quoting {
  char mark = '"';
  Masking mask = nullptr;  // none: the bytes as they are
  // A longer text is cut here and shown with "..." after it; the cut is
  // made before masking, so part of a character is masked as any is.
  std::size_t most = std::string_view::npos;
};

std::string quoted(std::string_view text, const Quoting& how);

}  // namespace lib
