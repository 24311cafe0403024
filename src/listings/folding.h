// Text as the searches compare it, whatever the locale: the full Unicode
// case folding, then the compatibility decomposition (NFKD), with the
// nonspacing marks (accents) and the default-ignorable characters (soft
// hyphens, joiners) left out, by utf8proc. So "É", "é" and "e" followed by a
// combining acute accent all read "e"; "ß" reads "ss", "ſ" "s", "ﬁ" "fi",
// "Σ" and "ς" "σ", "Ё" "е". Letters drawn with a stroke or a bar, which no
// normal form takes apart (Ł, Ø, Đ, Ħ, Ŧ, and the dotless ı), read as the
// letter under it: a school types "lukasz" for Łukasz.
//
// Each run of well-formed UTF-8 is folded as a whole; every byte that is no
// part of a well-formed character stays as it is, between them.
#pragma once

#include <string>
#include <string_view>

namespace lib {

// Appends `text`, folded, to `into`. Folding twice changes nothing more.
void foldForSearch(std::string_view text, std::string& into);

// Folds `text` into `into`, which has room for as many bytes, when it is
// all ASCII, as `foldForSearch` would; false otherwise, `into` then holding
// nothing of use. Inline: a search folds three fields of every record, and
// most are ASCII.
inline bool foldAscii(std::string_view text, char* into) {
  // Without a branch per byte, so that the compiler may take many at once.
  unsigned char seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    seen |= c;
    into[at] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
  return seen < 0x80;
}

// Whether the folded text has a word beginning at byte `at`: the first
// byte, or one after a character that is not a letter, a mark or a digit.
bool beginsWord(std::string_view folded, std::size_t at);

namespace detail {
// The folding without its shortcuts (ASCII, and a table of the two-byte
// characters), every run decomposed by utf8proc: what `foldForSearch` must
// make of any text, for the fuzz harness to hold it to.
void foldByDecomposition(std::string_view text, std::string& into);
}  // namespace detail

}  // namespace lib
