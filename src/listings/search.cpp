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
#include <vector>

#include "console/output.h"
#include "console/text.h"
#include "fields/values.h"
#include "files/scanner.h"
#include "listings/folding.h"
#include "listings/rows.h"
#include "passes/ordered_pass.h"

namespace lib {
namespace {

// The text of a record's field that a search looks in: the field up to its
// zero byte. The one place that reads it, where a text kept whole
// elsewhere would take the field's place; `longestSearched` is then its
// limit.
std::string_view searchedText(const char* record, std::size_t offset) {
  return {record + offset, TextField::measure(record + offset)};
}
// No record holds a longer text, not even a field of 20 bytes with no zero
// byte, which the listings show whole.
constexpr std::size_t longestSearched = TextField::maxLength;

// A record's place among the matches, best first; `Rank(ranks)` for one
// that does not match.
using Rank = std::size_t;

// The text looked for, folded once.
struct Query {
  std::string folded;
  bool everything = false;  // the empty text: every record, in file order
  bool nothing = false;     // longer than any text a record holds
};

Query queryOf(std::string_view text) {
  Query query;
  query.everything = text.empty();
  query.nothing = text.size() > longestSearched;
  foldForSearch(text, query.folded);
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

// Books: by the title as above, then the author, then the ISBN.
constexpr Rank bookRanks = places + 2;
Rank bookRank(const char* record, const Query& query) {
  if (query.everything) return 0;
  if (query.nothing) return bookRanks;
  if (auto place = placeIn(searchedText(record, codec::offsetOf<book, &book::name>()), query)) return *place;
  if (holds(searchedText(record, codec::offsetOf<book, &book::author>()), query)) return places;
  if (holds(searchedText(record, codec::offsetOf<book, &book::isbn>()), query)) return places + 1;
  return bookRanks;
}

// Students: the one whose enrolment number the text is, then by the name
// as above, then the user name; never the password.
constexpr Rank studentRanks = 1 + places + 1;
auto studentRank(std::string_view text, const Query& query) {
  std::optional<FieldKey> number;
  if (std::optional<std::int32_t> enrollNo = parseInt32(text)) number = keyOf<&student::enrollNo>(*enrollNo);
  return [number, &query](const char* record) -> Rank {
    if (query.everything) return 0;
    if (number && number->matches(record)) return 0;
    if (query.nothing) return studentRanks;
    if (auto place = placeIn(searchedText(record, codec::offsetOf<student, &student::name>()), query))
      return 1 + *place;
    if (holds(searchedText(record, codec::offsetOf<student, &student::username>()), query)) return 1 + places;
    return studentRanks;
  };
}

// The matches of one block, by rank, in file order.
template <class R, Rank ranks> struct alignas(64) Matches {
  std::array<std::vector<R>, ranks> byRank;
  bool outOfRoom = false;
};

// Writes the header, then a row for each record that `rankOf` ranks, best
// rank first and in file order within a rank, counting them into `count`.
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
    for (const R& record : records) {
      out::Row row;
      writeRow(row, record);
    }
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

}  // namespace

Status searchBooks(std::string_view text) {
  const Query query = queryOf(text);
  long long count;
  Status read = listRanked<book, bookRanks>(
      rows::bookHeader, [&](const char* record) { return bookRank(record, query); }, rows::bookRow, count);
  return sayWhenNone(std::move(read), count, "book", text);
}

Status searchStudents(std::string_view text) {
  const Query query = queryOf(text);
  long long count;
  Status read = listRanked<student, studentRanks>(rows::studentHeader, studentRank(text, query), rows::studentRow,
                                                  count);
  return sayWhenNone(std::move(read), count, "student", text);
}

}  // namespace lib
