#include "listings/folding.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <vector>

namespace lib {
namespace {

constexpr utf8proc_option_t foldingOptions = static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE |
                                                                            UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);

// The letters that carry a stroke or a bar as part of their shape, not as a
// mark: Unicode gives them no decomposition, yet a reader takes each for the
// letter under it.
struct Unstroked {
  utf8proc_int32_t letter, base;
};
constexpr Unstroked unstrokedLetters[] = {
    {0x00d8, 'o'}, {0x00f8, 'o'},  // Ø ø
    {0x0110, 'd'}, {0x0111, 'd'},  // Đ đ
    {0x0126, 'h'}, {0x0127, 'h'},  // Ħ ħ
    {0x0131, 'i'},                 // ı
    {0x0141, 'l'}, {0x0142, 'l'},  // Ł ł
    {0x0166, 't'}, {0x0167, 't'},  // Ŧ ŧ
};

utf8proc_int32_t unstroked(utf8proc_int32_t c) {
  for (const Unstroked& u : unstrokedLetters)
    if (c == u.letter) return u.base;
  return c;
}

// The size of the well-formed character at the start of `text`, 0 when
// it starts with none.
std::size_t characterSize(std::string_view text) {
  utf8proc_int32_t c;
  const utf8proc_ssize_t size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                 static_cast<utf8proc_ssize_t>(text.size()), &c);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// The size of the run of well-formed characters at the start of `text`.
std::size_t wellFormedPrefix(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t size; at < text.size() && (size = characterSize(text.substr(at))) > 0;) at += size;
  return at;
}

// Decomposes a run of well-formed characters into `points`, growing it
// when the decomposition is longer than it holds. The count, or a negative
// utf8proc error.
utf8proc_ssize_t decomposed(std::string_view run, utf8proc_int32_t*& points, utf8proc_ssize_t room,
                            std::vector<utf8proc_int32_t>& more) {
  auto decompose = [&](utf8proc_int32_t* into, utf8proc_ssize_t size) {
    return utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                              static_cast<utf8proc_ssize_t>(run.size()), into, size, foldingOptions);
  };
  utf8proc_ssize_t count = decompose(points, room);
  if (count > room) {
    more.resize(static_cast<std::size_t>(count));
    points = more.data();
    count = decompose(points, count);
  }
  return count;
}

// Appends a run of well-formed characters, folded, to `into`: by utf8proc's
// decomposition of the whole run, which orders its marks.
void decomposeRun(std::string_view run, std::string& into) {
  // A field of twenty bytes decomposes into far fewer code points: the
  // vector is for the longer texts searched for.
  std::array<utf8proc_int32_t, 256> room;
  std::vector<utf8proc_int32_t> more;
  utf8proc_int32_t* points = room.data();
  utf8proc_ssize_t count = decomposed(run, points, room.size(), more);
  if (count < 0) {  // not expected of well-formed text; kept as it is rather than lost
    into.append(run);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    if (utf8proc_category(points[i]) == UTF8PROC_CATEGORY_MN) continue;
    utf8proc_uint8_t bytes[4];
    // After the decomposition, which leaves them in letters such as ǿ.
    const utf8proc_int32_t c = unstroked(points[i]);
    into.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(utf8proc_encode_char(c, bytes)));
  }
}

// The folding of each two-byte character (U+0080 to U+07FF: Latin, Greek,
// Cyrillic, Hebrew, Arabic and more), made once by utf8proc from the
// character alone. Folded alone, a character folds as it does in any run,
// unless its folding holds a mark that a decomposition would reorder and
// that stays (a nonspacing one is left out anyway): then `alone` is false,
// as it is for a folding longer than the entry holds.
struct TwoByteFolding {
  bool alone = false;
  unsigned char size = 0;
  char bytes[14];
};
constexpr char32_t firstTwoByte = 0x80, pastTwoByte = 0x800;

TwoByteFolding twoByteFoldingOf(char32_t c) {
  const char character[] = {static_cast<char>(0xc0 | c >> 6), static_cast<char>(0x80 | (c & 0x3f))};
  std::string folded;
  decomposeRun({character, 2}, folded);
  TwoByteFolding entry;
  if (folded.size() > sizeof entry.bytes) return entry;
  entry.alone = true;
  for (std::size_t at = 0; at < folded.size(); at += characterSize(std::string_view(folded).substr(at))) {
    utf8proc_int32_t point;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(folded.data() + at),
                     static_cast<utf8proc_ssize_t>(folded.size() - at), &point);
    if (utf8proc_get_property(point)->combining_class != 0) entry.alone = false;
  }
  entry.size = static_cast<unsigned char>(folded.size());
  std::copy(folded.begin(), folded.end(), entry.bytes);
  return entry;
}

const TwoByteFolding* twoByteFoldings() {
  static const std::vector<TwoByteFolding> table = [] {
    std::vector<TwoByteFolding> entries;
    for (char32_t c = firstTwoByte; c < pastTwoByte; ++c) entries.push_back(twoByteFoldingOf(c));
    return entries;
  }();
  return table.data();
}

// Appends `text`, folded, to `into` when it is all ASCII and well-formed
// two-byte characters that fold alone, each by the table; false, with
// `into` as it was, otherwise.
bool foldByTable(std::string_view text, std::string& into) {
  const TwoByteFolding* table = twoByteFoldings();
  const std::size_t before = into.size();
  // Room for the longest folding of every two bytes, then cut to size:
  // one check of room for the whole text.
  into.resize(before + text.size() / 2 * sizeof TwoByteFolding::bytes + 1);
  char* at = into.data() + before;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      *at++ = lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead - 'A' + 'a') : static_cast<char>(lead);
      continue;
    }
    const TwoByteFolding* entry = nullptr;
    if (lead >= 0xc2 && lead <= 0xdf && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80)
      entry = &table[(char32_t{lead & 0x1fu} << 6 | (static_cast<unsigned char>(text[++i]) & 0x3fu)) - firstTwoByte];
    if (!entry || !entry->alone) {
      into.resize(before);
      return false;
    }
    at = std::copy_n(entry->bytes, entry->size, at);
  }
  into.resize(static_cast<std::size_t>(at - into.data()));
  return true;
}

// Appends a run of well-formed characters, folded, to `into`: by the table
// where it can, a tenth of the time a decomposition takes.
void foldRun(std::string_view run, std::string& into) {
  if (!foldByTable(run, into)) decomposeRun(run, into);
}

using RunFolding = void (*)(std::string_view run, std::string& into);

// The size of the characters at the start of a well-formed run that each
// fold to nothing (accents, soft hyphens).
std::size_t vanishingPrefix(std::string_view run, RunFolding fold) {
  std::size_t at = 0;
  std::string folded;
  while (at < run.size()) {
    const std::size_t size = characterSize(run.substr(at));
    fold(run.substr(at, size), folded);
    if (!folded.empty()) break;
    at += size;
  }
  return at;
}

// Appends `text`, folded run by run with `fold`, to `into`.
void foldRuns(std::string_view text, std::string& into, RunFolding fold) {
  for (bool afterStray = false; !text.empty(); afterStray = true) {
    const std::size_t length = wellFormedPrefix(text);
    std::string_view run = text.substr(0, length);
    if (afterStray) {
      // Characters that fold to nothing right after a byte of no character
      // are kept as they are: the stray bytes around them would otherwise
      // meet and might read as a character the text does not have.
      const std::size_t kept = vanishingPrefix(run, fold);
      into.append(run.substr(0, kept));
      run.remove_prefix(kept);
    }
    fold(run, into);
    if (length < text.size()) into.push_back(text[length]);  // a byte of no character
    text.remove_prefix(std::min(length + 1, text.size()));
  }
}

}  // namespace

void foldForSearch(std::string_view text, std::string& into) {
  // Most stored text is ASCII: the general path makes the same of it.
  const std::size_t size = into.size();
  into.resize(size + text.size());
  if (foldAscii(text, into.data() + size)) return;
  into.resize(size);
  if (!foldByTable(text, into)) foldRuns(text, into, foldRun);
}

namespace detail {
void foldByDecomposition(std::string_view text, std::string& into) { foldRuns(text, into, decomposeRun); }
}  // namespace detail

bool beginsWord(std::string_view folded, std::size_t at) {
  if (at == 0) return true;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(folded[start]) & 0xc0) == 0x80) --start;
  utf8proc_int32_t c;
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(folded.data() + start),
                       static_cast<utf8proc_ssize_t>(at - start), &c) != static_cast<utf8proc_ssize_t>(at - start))
    return true;  // after a byte of no character
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return false;
    default:
      return true;
  }
}

}  // namespace lib
