#include "desk/codes.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <utility>

#include "files/scanner.h"
#include "records/records.h"

namespace lib {
namespace {

// Only codes that a terminal shows as they were typed are offered: a stored
// text may hold anything, and a completion is echoed.
bool shownAsTyped(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// A code's first 16 bytes as two numbers that order as the bytes do, the
// missing ones as zeros (which no code holds, so a code sorts after its
// start as it should).
struct Head {
  std::uint64_t high = 0, low = 0;
  auto operator<=>(const Head&) const = default;
};
Head headOf(std::string_view code) {
  Head head;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t byte = i < code.size() ? static_cast<unsigned char>(code[i]) : 0;
    (i < 8 ? head.high : head.low) |= byte << (8 * (7 - i % 8));
  }
  return head;
}

// As std::sort of the codes, in about half its time at a million: most are
// told apart by their heads, compared as numbers, without a call.
void sortQuickly(std::vector<std::string_view>& codes) {
  std::vector<std::pair<Head, std::string_view>> keyed;
  keyed.reserve(codes.size());
  for (std::string_view code : codes) keyed.emplace_back(headOf(code), code);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = keyed[i].second;
}

// `more`, sorted, merged into `into`, sorted too: each once.
void mergeSorted(std::vector<std::string_view>& into, std::span<const std::string_view> more) {
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), more.begin(), more.end());
  std::inplace_merge(into.begin(), into.begin() + middle, into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

// The codes of `R`'s file brought up to its mark now: false when they were
// so already or the file could not be read.
template <class R, class Code> bool bringUpToDate(KnownCodes::OfFile& known, Code codeOf) {
  RawScanner file(R::fileName, R::size);
  const FileMark now{file.id(), file.end()};
  if (now == known.mark) return false;
  const bool grown = !known.mark.id.none() && now.id == known.mark.id && now.committed > known.mark.committed;
  if (grown) file.startAt(known.mark.committed);
  std::string texts;
  std::vector<std::size_t> ends;
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock())
    for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size)
      if (codeOf(bytes, texts)) ends.push_back(texts.size());
  if (!file.status().ok()) return false;
  if (!grown) {
    known.texts.clear();
    known.codes.clear();
  }
  // The views are taken once the text is in its place, which a deque keeps.
  const std::string& kept = known.texts.emplace_back(std::move(texts));
  std::vector<std::string_view> read;
  read.reserve(ends.size());
  for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
    read.emplace_back(kept.data() + start, ends[i] - start);
  sortQuickly(read);
  mergeSorted(known.codes, read);
  known.mark = now;
  return true;
}

// Each appends the record's code to `texts` when it is one to offer.
bool enrolmentNumber(const char* bytes, std::string& texts) {
  std::int32_t number;
  codec::get(bytes + codec::offsetOf<student, &student::enrollNo>(), number);
  texts += std::to_string(number);
  return true;
}

bool isbnAsStored(const char* bytes, std::string& texts) {
  const char* field = bytes + codec::offsetOf<book, &book::isbn>();
  std::string_view isbn(field, TextField::measure(field));
  if (!shownAsTyped(isbn)) return false;
  texts += isbn;
  return true;
}

}  // namespace

std::span<const std::string_view> KnownCodes::now() {
  const bool studentsMoved = bringUpToDate<student>(students_, enrolmentNumber);
  const bool booksMoved = bringUpToDate<book>(books_, isbnAsStored);
  if (studentsMoved || booksMoved) {
    all_ = students_.codes;
    mergeSorted(all_, books_.codes);
  }
  return all_;
}

}  // namespace lib
