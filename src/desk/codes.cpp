#include "desk/codes.h"

#include <algorithm>
#include <iterator>

#include "files/scanner.h"
#include "records/records.h"

namespace lib {
namespace {

// Only codes that a terminal shows as they were typed are offered: a stored
// text may hold anything, and a completion is echoed.
bool shownAsTyped(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

void addSorted(std::vector<std::string>& into, std::vector<std::string> more) {
  std::sort(more.begin(), more.end());
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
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
  std::vector<std::string> read;
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock())
    for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size)
      if (std::string code = codeOf(bytes); shownAsTyped(code)) read.push_back(std::move(code));
  if (!file.status().ok()) return false;
  if (!grown) known.codes.clear();
  addSorted(known.codes, std::move(read));
  known.mark = now;
  return true;
}

std::string enrolmentNumber(const char* bytes) {
  std::int32_t number;
  codec::get(bytes + codec::offsetOf<student, &student::enrollNo>(), number);
  return std::to_string(number);
}

std::string isbnAsStored(const char* bytes) {
  const char* field = bytes + codec::offsetOf<book, &book::isbn>();
  return std::string(field, TextField::measure(field));
}

}  // namespace

std::span<const std::string> KnownCodes::now() {
  const bool studentsMoved = bringUpToDate<student>(students_, enrolmentNumber);
  const bool booksMoved = bringUpToDate<book>(books_, isbnAsStored);
  if (studentsMoved || booksMoved) {
    all_ = students_.codes;
    addSorted(all_, books_.codes);
  }
  return all_;
}

}  // namespace lib
