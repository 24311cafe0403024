#include "listings/case_folding.h"

namespace lib {
namespace {

// Runs of letters that fold alike: every `step`-th code point from `first`
// to `last` folds to itself plus `delta`. Made from Unicode's CaseFolding.txt
// (the simple foldings, C and S) for the blocks named in the header; a letter
// whose folding is more than one character (ß, İ) keeps its case.
struct Run {
  char32_t first, last;
  int delta;
  char32_t step;
};

constexpr Run runs[] = {
    {0x00b5, 0x00b5, 775, 1}, {0x00c0, 0x00d6, 32, 1},   {0x00d8, 0x00de, 32, 1},  {0x0100, 0x012e, 1, 2},
    {0x0132, 0x0136, 1, 2},   {0x0139, 0x0147, 1, 2},    {0x014a, 0x0176, 1, 2},   {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017d, 1, 2},   {0x017f, 0x017f, -268, 1}, {0x0370, 0x0372, 1, 2},   {0x0376, 0x0376, 1, 1},
    {0x037f, 0x037f, 116, 1}, {0x0386, 0x0386, 38, 1},   {0x0388, 0x038a, 37, 1},  {0x038c, 0x038c, 64, 1},
    {0x038e, 0x038f, 63, 1},  {0x0391, 0x03a1, 32, 1},   {0x03a3, 0x03ab, 32, 1},  {0x03c2, 0x03c2, 1, 1},
    {0x03cf, 0x03cf, 8, 1},   {0x03d0, 0x03d0, -30, 1},  {0x03d1, 0x03d1, -25, 1}, {0x03d5, 0x03d5, -15, 1},
    {0x03d6, 0x03d6, -22, 1}, {0x03d8, 0x03ee, 1, 2},    {0x03f0, 0x03f0, -54, 1}, {0x03f1, 0x03f1, -48, 1},
    {0x03f4, 0x03f4, -60, 1}, {0x03f5, 0x03f5, -64, 1},  {0x03f7, 0x03f7, 1, 1},   {0x03f9, 0x03f9, -7, 1},
    {0x03fa, 0x03fa, 1, 1},   {0x03fd, 0x03ff, -130, 1}, {0x0400, 0x040f, 80, 1},  {0x0410, 0x042f, 32, 1},
    {0x0460, 0x0480, 1, 2},   {0x048a, 0x04be, 1, 2},    {0x04c0, 0x04c0, 15, 1},  {0x04c1, 0x04cd, 1, 2},
    {0x04d0, 0x052e, 1, 2},
};

constexpr char32_t folded(char32_t c) {
  for (const Run& run : runs) {
    if (c < run.first) break;
    if (c <= run.last && (c - run.first) % run.step == 0) return c + static_cast<char32_t>(run.delta);
  }
  return c;
}

// Every letter of the table is two bytes long in UTF-8 and so is its
// folding, or it is one ASCII byte: folding never lengthens a text, and the
// runs are in order, as `folded` needs.
constexpr bool foldsWithinTwoBytes() {
  char32_t previous = 0;
  for (const Run& run : runs) {
    if (run.first < previous || run.last < run.first || run.first < 0x80 || run.last >= 0x800) return false;
    for (char32_t c = run.first; c <= run.last; c += run.step)
      if (folded(c) >= 0x800 || folded(c) == c) return false;
    previous = run.last + 1;
  }
  return true;
}
static_assert(foldsWithinTwoBytes());

bool continues(unsigned char byte) { return (byte & 0xc0) == 0x80; }

}  // namespace

// On a boundary of its own: its loop is most of what a search costs, and
// where the link happened to put it moved a search by a tenth.
__attribute__((aligned(64))) std::size_t foldCase(std::string_view text, char* into) {
  char* at = into;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 'A' && byte <= 'Z') {
      *at++ = static_cast<char>(byte - 'A' + 'a');
      continue;
    }
    // Two-byte characters hold every letter of the table: C2 to DF lead them.
    if (byte < 0xc2 || byte > 0xdf || i + 1 == text.size() || !continues(static_cast<unsigned char>(text[i + 1]))) {
      *at++ = static_cast<char>(byte);
      continue;
    }
    char32_t c = folded(char32_t{byte & 0x1fu} << 6 | (static_cast<unsigned char>(text[++i]) & 0x3fu));
    if (c < 0x80) {
      *at++ = static_cast<char>(c);
    } else {
      *at++ = static_cast<char>(0xc0 | c >> 6);
      *at++ = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return static_cast<std::size_t>(at - into);
}

}  // namespace lib
