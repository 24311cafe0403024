// The searches' folding over any bytes: beyond not crashing, its shortcuts
// make what utf8proc's decomposition of every run makes, folding twice
// gives what folding once gave, and a text is always found in a text that
// holds it between two letters, whatever bytes it has.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listings/folding.h"
#include "property.h"

namespace {
std::string folded(std::string_view text) {
  std::string into;
  lib::foldForSearch(text, into);
  return into;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = folded(text);
  std::string decomposed;
  lib::detail::foldByDecomposition(text, decomposed);
  fuzz::check(once == decomposed, "the shortcuts fold as the decomposition does");
  fuzz::check(folded(once) == once, "folding twice changes nothing more");
  std::string held = "X";
  held.append(text).append("Y");
  const std::string around = folded(held);
  fuzz::check(around.find(once) != std::string::npos, "a text is found in a text that holds it");
  fuzz::check(around.starts_with("x") && around.ends_with("y"), "the letters around it fold alone");
  for (std::size_t at = 0; at <= around.size(); ++at) (void)lib::beginsWord(around, at);
  return 0;
}
