/*
 * Builds a message's quoted text in one string, which the chosen mask then edits in place.
 */
#include "records/quoting.h"

namespace lib {

std::size_t maskControlBytes(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = '?';
  return size;
}

std::string quoted(std::string_view text, const Quoting& how) {
  std::string shown(1, how.mark);
  shown.append(text.substr(0, how.most));
  if (text.size() > how.most) shown += "...";
  // The 1 is the opening mark, kept from the mask; when masking returns fewer bytes, resize drops
  // the leftover tail.
  if (how.mask) shown.resize(1 + how.mask(shown.data() + 1, shown.size() - 1));
  shown.push_back(how.mark);
  return shown;
}

}  // namespace lib
