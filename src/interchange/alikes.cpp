/*
 * Warns when an imported book shares its folded title and author with another book under a
 * different ISBN. Rows are gathered one at a time as hashes, then settled in one pass: sorted so
 * that equal titles and authors sit together, marked against each other, matched against a single
 * scan of the stored books, and sorted back by line. Only then can the wording be asked for,
 * through a cursor that moves forward over the same rows.
 */
#include "interchange/alikes.h"

#include <algorithm>
#include <functional>
#include <new>

#include "files/scanner.h"
#include "listings/folding.h"
#include "records/isbn.h"
#include "records/records.h"
#include "texts/texts.h"

namespace lib::interchange {
namespace {

std::string_view fieldAt(const char* record, std::size_t offset) {
  return {record + offset, TextField::measure(record + offset)};
}

// The title and the author folded, a zero byte between them, which no
// text holds: what two books that look alike have in common.
std::uint64_t looksOf(std::string_view title, std::string_view author) {
  std::string folded;
  foldForSearch(title, folded);
  folded.push_back('\0');
  foldForSearch(author, folded);
  return std::hash<std::string_view>{}(folded);
}

std::uint64_t bookOf(const char* record) {
  return std::hash<std::string>{}(isbn::sameBookKey(fieldAt(record, codec::offsetOf<book, &book::isbn>())));
}

constexpr std::size_t titleAt = codec::offsetOf<book, &book::name>();
constexpr std::size_t authorAt = codec::offsetOf<book, &book::author>();

}  // namespace

Status LookAlikes::add(std::size_t line, const char* record, const Wholes& wholes) {
  std::string_view title = fieldAt(record, titleAt), author = fieldAt(record, authorAt);
  // Whole texts replace the record's fields before hashing; any kind other than the author is
  // taken as the title.
  for (const auto& [which, text] : wholes) (which == wholeText::bookAuthor ? author : title) = text;
  try {
    rows_.push_back({looksOf(title, author), bookOf(record), static_cast<std::uint32_t>(line)});
  } catch (const std::bad_alloc&) {
    return Status(Status::Code::outOfMemory).doing("compare", "the titles and authors");
  }
  return {};
}

// Among the rows of one title and author, in line order, each is like the
// first: no two of them name one book, or the duplicate check refused one.
void LookAlikes::likeEarlierRows() {
  for (auto group = rows_.begin(); group != rows_.end();) {
    auto end = std::find_if(group, rows_.end(), [&](const Row& row) { return row.looks != group->looks; });
    for (auto row = group + 1; row != end; ++row)
      if (row->book != group->book) row->like = group->line;
    group = end;
  }
}

Status LookAlikes::likeStoredBooks() {
  texts::WholeTexts wholes;
  if (Status read = wholes.load(); !read.ok()) return read;
  RawScanner file(book::fileName, book::size);
  std::uint32_t number = 0;
  while (const char* record = file.next()) {
    ++number;
    auto text = [&](std::size_t offset, std::int32_t which) {
      std::string_view whole = wholes.keptFor(record, which);
      return whole.empty() ? fieldAt(record, offset) : whole;
    };
    const std::uint64_t looks = looksOf(text(titleAt, wholeText::bookName), text(authorAt, wholeText::bookAuthor));
    // The comparison ignores line and book, so the probe finds the whole group by its looks alone.
    auto [from, to] = std::equal_range(rows_.begin(), rows_.end(), Row{looks, 0, 0},
                                       [](const Row& a, const Row& b) { return a.looks < b.looks; });
    if (from == to) continue;
    const std::uint64_t book = bookOf(record);
    // A stored match overwrites an earlier line, and the first one stays: a mark of 2 becomes
    // 0x80000007 at record 7, and record 9 then changes nothing.
    for (auto row = from; row != to; ++row)
      if (row->book != book && !(row->like & stored)) row->like = stored | number;
  }
  return file.status().in(book::fileName);
}

Status LookAlikes::settle() {
  auto byLooks = [](const Row& a, const Row& b) { return a.looks != b.looks ? a.looks < b.looks : a.line < b.line; };
  std::sort(rows_.begin(), rows_.end(), byLooks);
  likeEarlierRows();
  Status status = likeStoredBooks();
  // Runs even when the stored books could not be read, since the lookup by line relies on this
  // order.
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.line < b.line; });
  return status;
}

// The cursor never goes back, so asking for a line before one already passed gives an empty
// answer.
std::string LookAlikes::of(std::size_t line) {
  while (next_ < rows_.size() && rows_[next_].line < line) ++next_;
  if (next_ == rows_.size() || rows_[next_].line != line || rows_[next_].like == 0) return {};
  const std::uint32_t like = rows_[next_].like;
  std::string words = "; looks like the book ";
  if (like & stored)
    words += std::string("already in ") + book::fileName + " as record " + std::to_string(like & ~stored);
  else
    words += "on line " + std::to_string(like);
  return words + ": the same title and author, another ISBN";
}

}  // namespace lib::interchange
