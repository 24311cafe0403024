// The searches: each record's texts folded (listings/folding.h) and
// compared with the folded text looked for, the matches listed best first.
// They are listings too, and keep the listings' tricks: fields read in
// place and only matches decoded, the file passed by two threads.
#include "listings/search.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/output.h"
#include "console/text.h"
#include "fields/values.h"
#include "files/scanner.h"
#include "listings/folding.h"
#include "listings/rows.h"
#include "passes/ordered_pass.h"
#include "records/isbn.h"
#include "records/limits.h"
#include "texts/texts.h"

namespace lib {
namespace {

// The text of a record's field that a search looks in: the whole text the
// field keeps the start of (`which`, texts/texts.h), when it has one, else
// the field up to its zero byte. `anyWhole`: whether the file holds any
// whole texts, known before the search, so that without any its loop is
// as tight as the fields alone make it.
template <bool anyWhole>
std::string_view searchedText(const char* record, std::size_t offset, std::int32_t which,
                              const texts::WholeTexts& wholes) {
  const std::string_view field{record + offset, TextField::measure(record + offset)};
  // A field that keeps the start of a longer text is all but full: the cut
  // leaves out at most the three first bytes of a character. Most fields
  // are shorter, and are not looked up.
  if (!anyWhole || which == 0 || field.size() + 3 < TextField::maxLength) return field;
  const std::string_view whole = wholes.keptFor(record, which);
  return whole.empty() ? field : whole;
}

// Calls `search(anyWhole)` with `anyWhole` a std::bool_constant.
template <class Search> auto withWholes(const texts::WholeTexts& wholes, Search search) {
  return wholes.empty() ? search(std::false_type{}) : search(std::true_type{});
}
// No record holds a longer text: not even a field of 20 bytes with no zero
// byte, which the listings show whole, when no text is kept whole.
std::size_t longestSearched(const texts::WholeTexts& wholes) {
  return wholes.empty() ? TextField::maxLength : limits::wholeTextBytes;
}

// A record's place among the matches, best first; `Rank(ranks)` for one
// that does not match.
using Rank = std::size_t;

// The text looked for, folded once, and the whole texts of the file
// searched.
struct Query {
  explicit Query(const texts::WholeTexts& searched) : wholes(searched) {}

  std::string folded;
  bool everything = false;  // the empty text: every record, in file order
  bool nothing = false;     // longer than any text a record holds
  // When the text reads as an ISBN: its ISBN-13, and the ISBN-10 of the
  // same book when it has one (records/isbn.h), both without separators.
  std::string thirteen, ten;
  const texts::WholeTexts& wholes;
};

Query queryOf(std::string_view text, const texts::WholeTexts& wholes) {
  Query query(wholes);
  query.everything = text.empty();
  query.nothing = text.size() > longestSearched(wholes);
  foldForSearch(text, query.folded);
  isbn::Reading reading = isbn::read(text);
  if (reading.shape == isbn::Shape::isbn) {
    query.thirteen = std::move(reading.thirteen);
    if (query.thirteen.starts_with("978")) {
      query.ten = query.thirteen.substr(3, 9);
      query.ten.push_back(isbn::checkDigit10(query.ten));
    }
  }
  return query;
}

// `text` folded. Most stored text is ASCII and fits a field: it is folded
// on the stack; the rest in a buffer of the calling thread's, as the
// searches fold in two threads at once, which one Folded at a time in a
// thread may use.
class Folded {
 public:
  explicit Folded(std::string_view text) {
    if (text.size() <= sizeof ascii_ && foldAscii(text, ascii_)) {
      view_ = {ascii_, text.size()};
      return;
    }
    thread_local std::string into;
    into.clear();
    foldForSearch(text, into);
    view_ = into;
  }
  std::string_view view() const { return view_; }

 private:
  char ascii_[TextField::size];
  std::string_view view_;
};

bool holds(std::string_view text, const Query& query) {
  return Folded(text).view().find(query.folded) != std::string_view::npos;
}

// Where the folded text looked for stands in the text a record is known by
// (a title, a name): 0 the whole text, 1 its start, 2 the start of a later
// word, 3 elsewhere; nothing when it is not there.
std::optional<Rank> placeIn(std::string_view text, const Query& query) {
  const Folded folded(text);
  const std::string_view own = folded.view();
  std::size_t at = own.find(query.folded);
  if (at == own.npos) return std::nullopt;
  if (at == 0) return own.size() == query.folded.size() ? 0 : 1;
  for (; at != own.npos; at = own.find(query.folded, at + 1))
    if (beginsWord(own, at)) return 2;
  return 3;
}
constexpr Rank places = 4;

// Whether a book's code and the ISBN looked for are one book, however
// either is written. Its last character, then its characters but the
// separators, are compared first, in place: most codes differ there, and
// are never read as ISBNs.
bool sameBook(std::string_view code, const Query& query) {
  if (query.thirteen.empty()) return false;
  std::size_t end = code.size();
  while (end > 0 && (code[end - 1] == ' ' || code[end - 1] == '\t')) --end;
  if (end == 0) return false;
  const char check = code[end - 1] == 'x' ? 'X' : code[end - 1];
  if (check != query.thirteen.back() && (query.ten.empty() || check != query.ten.back())) return false;
  char kept[13];
  std::size_t size = 0;
  for (char c : code) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    if (size == sizeof kept) return false;
    kept[size++] = c == 'x' ? 'X' : c;
  }
  const std::string_view characters(kept, size);
  if (characters != query.thirteen && characters != query.ten) return false;
  return isbn::sameBookKey(code) == query.thirteen;
}

// Books: by the title as above, then the author, then the ISBN, as its
// text or as the book it names.
constexpr Rank bookRanks = places + 2;
template <bool anyWhole> Rank bookRank(const char* record, const Query& query) {
  if (query.everything) return 0;
  if (query.nothing) return bookRanks;
  const auto text = [&](std::size_t offset, std::int32_t which) {
    return searchedText<anyWhole>(record, offset, which, query.wholes);
  };
  if (auto place = placeIn(text(codec::offsetOf<book, &book::name>(), wholeText::bookName), query)) return *place;
  if (holds(text(codec::offsetOf<book, &book::author>(), wholeText::bookAuthor), query)) return places;
  const std::string_view code = text(codec::offsetOf<book, &book::isbn>(), 0);
  if (holds(code, query) || sameBook(code, query)) return places + 1;
  return bookRanks;
}

// Students: the one whose enrolment number the text is, then by the name
// as above, then the user name; never the password.
constexpr Rank studentRanks = 1 + places + 1;
template <bool anyWhole> auto studentRank(std::string_view text, const Query& query) {
  std::optional<FieldKey> number;
  if (std::optional<std::int32_t> enrollNo = parseInt32(text)) number = keyOf<&student::enrollNo>(*enrollNo);
  return [number, &query](const char* record) -> Rank {
    if (query.everything) return 0;
    if (number && number->matches(record)) return 0;
    if (query.nothing) return studentRanks;
    const auto text = [&](std::size_t offset, std::int32_t which) {
      return searchedText<anyWhole>(record, offset, which, query.wholes);
    };
    if (auto place = placeIn(text(codec::offsetOf<student, &student::name>(), wholeText::studentName), query))
      return 1 + *place;
    if (holds(text(codec::offsetOf<student, &student::username>(), 0), query)) return 1 + places;
    return studentRanks;
  };
}

// The matches of one block, by rank, in file order.
template <class R, Rank ranks> struct alignas(64) Matches {
  std::array<std::vector<R>, ranks> byRank;
  bool outOfRoom = false;
};

// Writes the header, then a row for each record that `rankOf` ranks (by
// `writeRow(record)`), best rank first and in file order within a rank,
// counting them into `count`.
// The best rank's rows are written as their blocks are finished; the others
// are held until the end of the file. Not ok when the file could not be read
// to its end (the rows read before it are written), or the matches held do
// not fit in memory.
template <class R, Rank ranks, class RankOf, class WriteRow>
Status listRanked(const std::string& header, RankOf rankOf, WriteRow writeRow, long long& count) {
  out::text(header);
  RawScanner file(R::fileName, R::size);
  count = 0;
  Matches<R, ranks> blocks[statesInFlight], later;
  auto write = [&](const std::vector<R>& records) {
    for (const R& record : records) writeRow(record);
    count += static_cast<long long>(records.size());
  };
  Status status = forEachBlockInOrder(
      file, blocks,
      [&](std::span<const char> records, Matches<R, ranks>& into) {
        for (const char* bytes = records.data(); bytes != records.data() + records.size(); bytes += R::size) {
          const Rank rank = rankOf(bytes);
          if (rank >= ranks) continue;
          try {
            into.byRank[rank].push_back(decode<R>(bytes));
          } catch (const std::bad_alloc&) {  // the vector's room
            into.outOfRoom = true;
          }
        }
      },
      [&](Matches<R, ranks>& done) {
        write(done.byRank[0]);
        done.byRank[0].clear();
        for (Rank rank = 1; rank < ranks; ++rank) {
          try {
            later.byRank[rank].insert(later.byRank[rank].end(), done.byRank[rank].begin(), done.byRank[rank].end());
          } catch (const std::bad_alloc&) {
            later.outOfRoom = true;
          }
          done.byRank[rank].clear();
        }
        later.outOfRoom = later.outOfRoom || done.outOfRoom;
      });
  if (later.outOfRoom) return Status(Status::Code::outOfMemory).doing("gather", "the matches");
  for (Rank rank = 1; rank < ranks; ++rank) write(later.byRank[rank]);
  return std::move(status).doing("read", R::fileName);
}

// After the rows, when there are none and the file was read: "No book
// matches 'x'", the text as typed (masked at a terminal, as stored text is).
Status sayWhenNone(Status read, long long count, std::string_view kind, std::string_view text) {
  if (read.ok() && count == 0)
    out::text("No " + std::string(kind) + " matches '" +
              (out::masksStoredText() ? text::masked(text) : std::string(text)) + "'\n");
  return read;
}

// A row with whole texts in a piece of its own, which has room for them:
// `writeWith(row)`.
template <class WriteWith> void writeLongRow(WriteWith writeWith) {
  static_assert(2 * limits::wholeTextBytes + 256 <= 3 * out::Row::capacity);
  out::Piece piece(3);
  {
    out::Row row(piece);
    writeWith(row);
  }
  out::text(piece.view());
}

// The whole text `member` of a match when it is longer than the field's
// own; empty otherwise.
template <auto member, class R> std::string_view longer(const R& record, const texts::WholeTexts& wholes) {
  if (wholes.empty()) return {};
  const std::string_view whole = wholes.of<member>(record);
  return whole.size() > (record.*member).length() ? whole : std::string_view();
}
std::string_view orField(std::string_view whole, const TextField& field) {
  return whole.empty() ? field.view() : whole;
}

// Writes a match's row, with its whole texts when it has any.
void writeBook(const book& b, const texts::WholeTexts& wholes) {
  const std::string_view name = longer<&book::name>(b, wholes), author = longer<&book::author>(b, wholes);
  if (name.empty() && author.empty()) {
    out::Row row;
    rows::bookRow(row, b);
    return;
  }
  writeLongRow([&](out::Row& row) { rows::bookRowWith(row, b, orField(name, b.name), orField(author, b.author)); });
}

void writeStudent(const student& s, const texts::WholeTexts& wholes) {
  const std::string_view name = longer<&student::name>(s, wholes);
  if (name.empty()) {
    out::Row row;
    rows::studentRow(row, s);
    return;
  }
  writeLongRow([&](out::Row& row) { rows::studentRowWith(row, s, name); });
}

}  // namespace

Status searchBooks(std::string_view text) {
  texts::WholeTexts wholes;
  if (Status loaded = wholes.load(); !loaded.ok()) return loaded;
  const Query query = queryOf(text, wholes);
  long long count;
  Status read = withWholes(wholes, [&](auto anyWhole) {
    return listRanked<book, bookRanks>(
        rows::bookHeader, [&](const char* record) { return bookRank<anyWhole>(record, query); },
        [&](const book& b) { writeBook(b, wholes); }, count);
  });
  return sayWhenNone(std::move(read), count, "book", text);
}

Status searchStudents(std::string_view text) {
  texts::WholeTexts wholes;
  if (Status loaded = wholes.load(); !loaded.ok()) return loaded;
  const Query query = queryOf(text, wholes);
  long long count;
  Status read = withWholes(wholes, [&](auto anyWhole) {
    return listRanked<student, studentRanks>(
        rows::studentHeader, studentRank<anyWhole>(text, query), [&](const student& s) { writeStudent(s, wholes); },
        count);
  });
  return sayWhenNone(std::move(read), count, "student", text);
}

}  // namespace lib
