#include "check/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/output.h"
#include "console/process.h"
#include "console/text.h"
#include "fields/dates.h"
#include "fields/fields.h"
#include "files/scanner.h"
#include "holds/queue.h"
#include "index/key_index.h"
#include "io/io.h"
#include "journal/journal_file.h"
#include "journal/operation.h"
#include "journal/problems.h"
#include "listings/key_index.h"
#include "passes/helper.h"
#include "passes/zeroed_array.h"
#include "records/isbn.h"
#include "rules/rules.h"
#include "texts/texts.h"

namespace lib {
namespace {

class Report {
 public:
  void problem(std::string_view file, std::uint64_t record, std::string_view what) {
    std::string line(file);
    if (record != 0) line += ": record " + std::to_string(record);
    line += ": ";
    line += what;
    line += '\n';
    out::text(line);
    ++problems_;
  }
  // A problem already put as "FILE: WHAT".
  void line(std::string_view problem) {
    out::text(std::string(problem) + "\n");
    ++problems_;
  }
  void counted(std::uint64_t records) { records_ += records; }
  // Said as it goes, between the problems, and the check goes on: this line
  // is part of what check writes, not its end.
  void readFailure(const char* file, const Status& status) {
    reportNotice(status.message("read", file));
    failed_ = true;
  }
  // The last line; told (exit status 1) when anything was found or a file
  // could not be read, since all of it is said already.
  Status end() {
    if (problems_ == 0 && !failed_) {
      out::text(out::count(records_, "record", "records") + " checked, no problems found\n");
      return {};
    }
    if (problems_ != 0) out::text(out::count(problems_, "problem", "problems") + " found\n");
    return Status::told();
  }

 private:
  std::uint64_t records_ = 0, problems_ = 0;
  bool failed_ = false;
};

// Masked: a stored text may hold anything.
std::string quoted(const TextField& text) { return lib::quoted(text.view(), fields::asAnswer); }

// Reports a stored text whose bytes its field's rule would refuse (a control
// character, or no UTF-8): a form would not store it, and a terminal would
// take it for commands. A password is named, never shown.
void checkText(Report& report, const char* file, std::uint64_t number, const fields::Rule& rule, const TextField& text,
               bool secret = false) {
  std::string why = fields::bytesRefusal(text.view());
  if (why.empty()) [[likely]]
    return;
  std::string what(rule.name);
  if (!secret) what.append(" ").append(quoted(text));
  report.problem(file, number, what.append(" ").append(why));
}

// Nothing to ask for ahead.
inline constexpr auto askNothing = [](const auto&...) {};

// No number for a record: its pass needs none from the helper.
struct Unnumbered {
  std::uint32_t operator()(const auto&, std::uint64_t, bool) const { return 0; }
};

// A record as a pass is given it: its number in the file (from 1), whether
// its bytes were all zero, which no form writes, and what the helper took
// of it.
template <class R, class Number> struct Read {
  R record;
  std::uint64_t at = 0;
  bool zero = false;
  Number number{};
};

// Runs `work`, keeping what it throws in `thrown`: neither share of
// bothAtOnce may throw.
template <class Work> void caught(std::exception_ptr& thrown, Work work) noexcept {
  try {
    work();
  } catch (...) {
    thrown = std::current_exception();
  }
}

// Reads R's file in blocks, and calls `visit(read)` with each record in
// file order, `ahead` records after `ask(read)` has asked for the table
// slots its checks will look at: a pass over millions of records then
// waits for memory at many lookups at once, not at each in turn. Given a
// `numberOf`, the helper thread takes `numberOf(record, at, zero)` of each
// record of a block, in file order (asked for ahead by `askNumber(record)`),
// while this thread visits the block before: a loan's two lookups, its
// ISBN's number and its pair's count, are then waited for on two cores,
// and a table that only the helper fills is filled on it. The status of the
// read.
template <class R, class Ask, class Visit, class NumberOf = Unnumbered, class AskNumber = decltype(askNothing)>
Status readAhead(Ask ask, Visit visit, NumberOf numberOf = {}, AskNumber askNumber = askNothing) {
  // A block of 1,024 loans is some 64 KB: in the core's own cache, and
  // taken again from the heap for each pass where a larger one is mapped
  // and faulted in afresh.
  constexpr std::size_t ahead = 32, blockSize = 1024, minShared = 64 * blockSize;
  constexpr bool numbered = !std::is_same_v<NumberOf, Unnumbered>;
  using Block = std::vector<Read<R, std::invoke_result_t<NumberOf&, const R&, std::uint64_t, bool>>>;
  auto eachAhead = [](Block& block, auto askOne, auto doOne) {
    const std::size_t size = block.size();
    for (std::size_t at = 0; at < size && at < ahead; ++at) askOne(block[at]);
    for (std::size_t at = 0; at < size; ++at) {
      if (at + ahead < size) askOne(block[at + ahead]);
      doOne(block[at]);
    }
  };
  auto visitAll = [&](Block& block) {
    eachAhead(block, ask, visit);
    block.clear();
  };
  auto numberAll = [&](Block& block) {
    eachAhead(
        block, [&](const auto& one) { askNumber(one.record); },
        [&](auto& one) { one.number = numberOf(one.record, one.at, one.zero); });
  };
  std::array<Block, 2> blocks;
  std::size_t turn = 0;
  // A file of a few blocks is not worth the thread: its tables are in the
  // cache, and the helper's start and hand-overs cost more than it saves.
  const bool shared = recordCountHint<R>(SIZE_MAX) >= minShared;
  // The block just read is numbered on the helper while the one before,
  // numbered a step before, is visited here.
  auto step = [&] {
    Block& fresh = blocks[turn % 2];
    if constexpr (numbered) {
      Block& last = blocks[++turn % 2];
      std::exception_ptr there, here;
      auto numberFresh = [&] { caught(there, [&] { numberAll(fresh); }); };
      auto visitLast = [&] { caught(here, [&] { visitAll(last); }); };
      if (shared) {
        bothAtOnce(numberFresh, visitLast);
      } else {
        numberFresh();
        visitLast();
      }
      if (there) std::rethrow_exception(there);
      if (here) std::rethrow_exception(here);
    } else {
      visitAll(fresh);
    }
  };
  bool zero = false;
  std::uint64_t read = 0;
  // The bytes are looked at as stored, then decoded.
  auto whole = [&](const char* bytes) {
    zero = std::none_of(bytes, bytes + R::size, [](char c) { return c != 0; });
    return true;
  };
  Status status = forEachRecord<R>(whole, [&](const R& record) {
    blocks[turn % 2].push_back({record, ++read, zero});
    if (blocks[turn % 2].size() == blockSize) step();
  });
  step();
  if constexpr (numbered) step();
  return status;
}

// Visits every whole record with its number (and with what `numberOf`
// took for it, given one, as readAhead says), and reports a torn tail and
// all-zero records on the way. False when the file could not be read to its
// end (reported): what the other files are checked against is then partial.
// The problems are said in the order of the records.
template <class R, class Visit, class Ask = decltype(askNothing), class NumberOf = Unnumbered,
          class AskNumber = decltype(askNothing)>
bool eachRecord(Report& report, Visit visit, Ask ask = askNothing, NumberOf numberOf = {},
                AskNumber askNumber = askNothing) {
  constexpr bool numbered = !std::is_same_v<NumberOf, Unnumbered>;
  std::uint64_t number = 0;
  Status status = readAhead<R>(
      [&](const auto& read) {
        if (read.zero) return;
        if constexpr (numbered)
          ask(read.record, read.number);
        else
          ask(read.record);
      },
      [&](const auto& read) {
        number = read.at;
        if (read.zero) {
          report.problem(R::fileName, number, "all zero bytes, which no form writes");
        } else if constexpr (numbered) {
          visit(number, read.record, read.number);
        } else {
          visit(number, read.record);
        }
      },
      numberOf, askNumber);
  report.counted(number);
  if (!status.ok()) {
    report.readFailure(R::fileName, status);
    return false;
  }
  // A missing file has no committed bytes; anything but a regular file
  // failed the scan above.
  auto committed = static_cast<std::uint64_t>(markOf(R::fileName).committed);
  if (committed % R::size != 0)
    report.problem(R::fileName, 0,
                   "a torn piece of " + out::count(committed % R::size, "byte", "bytes") + " after record " +
                       std::to_string(committed / R::size));
  return true;
}

// A table's value for `key`, added as `fresh` when the table has none. The
// tables hold a key for each record, so a million records cost tens of
// bytes each, not a node and a string each.
template <class Key, class Value> Value& valueOf(KeyIndex<Key, Value>& table, const Key& key, const Value& fresh = {}) {
  const std::uint64_t hash = hashOf(key);
  if (Value* value = table.of(key, hash)) return *value;
  table.add(key, hash, fresh);
  if (table.outOfMemory()) throw std::bad_alloc();
  return *table.of(key, hashOf(key));
}

// Room for a key of each record of R's file, as its size says now: a hint
// only (a sparse file may claim anything), so without that room the table
// grows as the keys come.
template <class R, class Key, class Value> void reserveFor(KeyIndex<Key, Value>& table) {
  static_cast<void>(table.reserve(recordCountHint<R>(std::size_t{1} << 26)));
}

// A record number as the tables keep it, in half the room: a file of more
// records than that is beyond any memory the tables could have. The numbers
// from `unheld` up stand for keys that no record holds.
constexpr std::uint32_t unheld = std::uint32_t{1} << 31;
// Whether a number that FirstHolders gave stands for a record's key.
inline bool isHeld(std::uint32_t number) { return number != 0 && number < unheld; }
inline std::uint32_t narrowed(std::uint64_t number) {
  if (number >= unheld) [[unlikely]]
    throw std::bad_alloc();
  return static_cast<std::uint32_t>(number);
}

// The first record of a key and what is kept of it.
template <class Extra> struct First {
  std::uint32_t number = 0;
  [[no_unique_address]] Extra extra{};
};
struct Nothing {};

// Says that record `number` holds the key of record `first` too.
template <class Shown>
void alsoHeld(Report& report, const char* file, std::string_view what, std::uint64_t number, Shown shown,
              std::uint32_t first) {
  report.problem(file, number,
                 std::string(what) + " " + std::string(shown()) + " is also record " + std::to_string(first) +
                     "'s; lookups find only the first");
}

// Reports a key that an earlier record of the file holds too; `shown(key)`
// says it, made only for a problem.
template <class R, class Key, class Extra = Nothing> class FirstHolders {
 public:
  // Room for a key of each record of R's file at first, or for `keys`;
  // the table grows when more come.
  explicit FirstHolders(std::string_view what) : what_(what) { reserveFor<R>(first_); }
  FirstHolders(std::string_view what, std::size_t keys) : what_(what) { static_cast<void>(first_.reserve(keys)); }
  template <class Shown>
  void see(Report& report, std::uint64_t number, const Key& key, Shown shown, const Extra& extra = {}) {
    said(report, number, firstOf(key, number, extra), shown);
  }
  // The first record that holds the key, kept as record `number` when it
  // is the first.
  std::uint32_t firstOf(const Key& key, std::uint64_t number, const Extra& extra = {}) {
    return valueOf(first_, key, First<Extra>{narrowed(number), extra}).number;
  }
  // Reports record `number` when record `first` holds its key before it.
  template <class Shown> void said(Report& report, std::uint64_t number, std::uint32_t first, Shown shown) const {
    if (first != number) alsoHeld(report, R::fileName, what_, number, shown, first);
  }
  bool holds(const Key& key) const {
    const First<Extra>* first = first_.of(key);
    return first != nullptr && isHeld(first->number);
  }
  // The number that stands for a key: its first record's, or `next++`
  // (from `unheld` up), kept from then on, for a key that no record holds.
  // Keys counted by it take 8 bytes, not the key's own.
  std::uint32_t idOf(const Key& key, std::uint32_t& next) {
    if (const First<Extra>* first = first_.of(key)) return first->number;
    if (next == UINT32_MAX) [[unlikely]]
      throw std::bad_alloc();
    return valueOf(first_, key, First<Extra>{next++}).number;
  }
  // The number that stands for a key, or 0 for a key that idOf never gave.
  std::uint32_t knownIdOf(const Key& key) const {
    const First<Extra>* first = first_.of(key);
    return first != nullptr ? first->number : 0;
  }
  // Asks for the key's slot ahead of `see` or `holds`. Inlined always: GCC
  // takes a function that only prefetches for one without effects, and
  // drops its calls.
  [[gnu::always_inline]] void ask(const Key& key) const { first_.prefetch(hashOf(key)); }
  const First<Extra>* of(const Key& key) const { return first_.of(key); }

 private:
  std::string_view what_;
  KeyIndex<Key, First<Extra>> first_;
};

// An ISBN of thirteen digits and nothing else, as most are written (and
// all that the forms store), as the number it makes: a table slot of 16
// bytes, one cache line's quarter, where the text takes 28.
struct Digits13 {
  std::uint64_t value = 0;
  bool operator==(const Digits13&) const = default;
};
inline std::uint64_t hashOf(const Digits13& key) { return hash::ofWords(key.value, 0); }

std::optional<Digits13> digits13Of(const IsbnKey& key) {
  Digits13 digits;
  for (std::size_t at = 0; at < 13; ++at) {
    const char c = key.bytes[at];
    if (c < '0' || c > '9') return std::nullopt;
    digits.value = digits.value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (std::any_of(key.bytes.begin() + 13, key.bytes.end(), [](char c) { return c != 0; })) return std::nullopt;
  return digits;
}

// The first holders of the books' ISBNs as written: those of thirteen
// digits by their number, any other by its text, in a table sized for a
// quarter of the books at first (as many as the benchmark writes with
// hyphens) that grows when more are. The numbers of keys that no book
// holds are given from one count.
class IsbnFirsts {
 public:
  std::uint32_t firstOf(const IsbnKey& key, std::uint64_t number) {
    auto digits = digits13Of(key);
    return digits ? digits_.firstOf(*digits, number) : texts_.firstOf(key, number);
  }
  template <class Shown> void said(Report& report, std::uint64_t number, std::uint32_t first, Shown shown) const {
    digits_.said(report, number, first, shown);
  }
  bool holds(const IsbnKey& key) const { return isHeld(knownIdOf(key)); }
  std::uint32_t idOf(const IsbnKey& key) {
    auto digits = digits13Of(key);
    return digits ? digits_.idOf(*digits, next_) : texts_.idOf(key, next_);
  }
  std::uint32_t knownIdOf(const IsbnKey& key) const {
    auto digits = digits13Of(key);
    return digits ? digits_.knownIdOf(*digits) : texts_.knownIdOf(key);
  }
  [[gnu::always_inline]] void ask(const IsbnKey& key) const {
    if (auto digits = digits13Of(key)) {
      digits_.ask(*digits);
    } else {
      texts_.ask(key);
    }
  }

 private:
  FirstHolders<book, Digits13> digits_{"ISBN"};
  FirstHolders<book, IsbnKey> texts_{"ISBN", recordCountHint<book>(std::size_t{1} << 26) / 4};
  std::uint32_t next_ = unheld;
};

// The students' first holders of each enrolment number. Schools number
// their students from 1 up, about as many numbers as students: those up to
// the count of the file's records are kept in an array of 4 bytes each by
// the number itself, a quarter of a table's room, small enough for the
// cache, and found with no hash and no probe. Any other number is kept in
// a table, which takes room only if one comes.
class EnrolmentNumbers {
 public:
  EnrolmentNumbers() {
    const std::size_t count = recordCountHint<student>(std::size_t{1} << 26);
    if (count != 0 && !ZeroedArray<std::uint32_t>::allocate(count + 1, dense_).ok()) throw std::bad_alloc();
  }
  template <class Shown> void see(Report& report, std::uint64_t number, std::int32_t enrollNo, Shown shown) {
    std::uint32_t* first = denseOf(enrollNo);
    if (first == nullptr) return others_.see(report, number, enrollNo, shown);
    if (*first == 0) *first = narrowed(number);
    if (*first != number) alsoHeld(report, student::fileName, what, number, shown, *first);
  }
  bool holds(std::int32_t enrollNo) const {
    const std::uint32_t* first = denseOf(enrollNo);
    return first != nullptr ? *first != 0 : others_.holds(enrollNo);
  }
  [[gnu::always_inline]] void ask(std::int32_t enrollNo) const {
    if (const std::uint32_t* first = denseOf(enrollNo)) {
      __builtin_prefetch(first);
    } else {
      others_.ask(enrollNo);
    }
  }

 private:
  std::uint32_t* denseOf(std::int32_t enrollNo) const {
    const auto at = static_cast<std::uint32_t>(enrollNo);
    return at < dense_.size() ? &dense_[at] : nullptr;
  }
  ZeroedArray<std::uint32_t> dense_;
  static constexpr std::string_view what = "enrolment number";
  FirstHolders<student, std::int32_t> others_{what, 0};
};

// A student and an ISBN, for counting loans: the ISBN by the number that
// stands for it (FirstHolders::idOf), so that a pair takes 8 bytes.
struct LoanKey {
  std::int32_t enrollNo = 0;
  std::uint32_t isbn = 0;

  bool operator==(const LoanKey& other) const { return enrollNo == other.enrollNo && isbn == other.isbn; }
};

inline std::uint64_t hashOf(const LoanKey& key) {
  return hash::ofWords(std::uint64_t{static_cast<std::uint32_t>(key.enrollNo)} | std::uint64_t{key.isbn} << 32, 0);
}

// How many returns and issues of each student and ISBN that has a return:
// an issue of any other is open, and its count is asked for by no return.
struct LoanCount {
  std::uint32_t returns = 0, issued = 0;
};
using LoanCounts = KeyIndex<LoanKey, LoanCount>;

// What the loans are checked against: the students' enrolment numbers and
// the books' ISBNs, each with whether its file was read to its end.
struct Known {
  EnrolmentNumbers enrollNos;
  // Also the ISBNs of returns that no book has, for counting loans.
  IsbnFirsts isbns;
  bool studentsRead = false, booksRead = false, employeesRead = false;
  // When the whole-text file holds any: the text of the first record of
  // each key a whole text may have, as lookups find it (texts/texts.h).
  bool wholesWanted = markOf(wholeText::fileName).committed > 0;
  std::unordered_map<std::string, std::string> wholeFields;

  template <class R> void seeFields(const R& record) {
    if (!wholesWanted) return;
    for (std::int32_t which : texts::textsOf(record))
      wholeFields.emplace(texts::WholeTexts::mapKey(texts::keyFor(record, which)),
                          texts::fieldOf(record, which).view());
  }
};

void checkStudents(Report& report, Known& known) {
  FirstHolders<student, IsbnKey> userNames("user name");
  known.studentsRead = eachRecord<student>(
      report,
      [&](std::uint64_t number, const student& s, std::uint32_t firstUser) {
        checkText(report, student::fileName, number, fields::ruleOf<&student::name>, s.name);
        checkText(report, student::fileName, number, fields::ruleOf<&student::username>, s.username);
        checkText(report, student::fileName, number, fields::ruleOf<&student::password>, s.password, true);
        known.enrollNos.see(report, number, s.enrollNo, [&] { return std::to_string(s.enrollNo); });
        known.seeFields(s);
        userNames.said(report, number, firstUser, [&] { return quoted(s.username); });
      },
      [&](const student& s, std::uint32_t) { known.enrollNos.ask(s.enrollNo); },
      // The user names' table, the larger, is filled by the helper (for a
      // large file).
      [&](const student& s, std::uint64_t number, bool zero) {
        return zero ? 0 : userNames.firstOf(IsbnKey(s.username), number);
      },
      [&](const student& s) { userNames.ask(IsbnKey(s.username)); });
}

void checkEmployees(Report& report, Known& known) {
  FirstHolders<employee, std::int32_t> empIds("employee id");
  FirstHolders<employee, IsbnKey> userNames("user name");
  known.employeesRead = eachRecord<employee>(
      report,
      [&](std::uint64_t number, const employee& e) {
        known.seeFields(e);
        checkText(report, employee::fileName, number, fields::ruleOf<&employee::name>, e.name);
        checkText(report, employee::fileName, number, fields::ruleOf<&employee::username>, e.username);
        checkText(report, employee::fileName, number, fields::ruleOf<&employee::password>, e.password, true);
        empIds.see(report, number, e.empId, [&] { return std::to_string(e.empId); });
        userNames.see(report, number, IsbnKey(e.username), [&] { return quoted(e.username); });
      },
      [&](const employee& e) {
        empIds.ask(e.empId);
        userNames.ask(IsbnKey(e.username));
      });
}

// Reports an ISBN the field rules would refuse for its shape (a wrong check
// digit, exponent form), and one that names the same book as an earlier
// record's written otherwise: a lookup beyond the book issue finds the
// first by any spelling but the later one's own. A text `repeated` from an earlier record is said
// as a key held twice already.
class BookCodes {
 public:
  // Thirteen digits with their right check digit, as the forms store an
  // ISBN, are their own key and refused by no rule: most books, each read
  // here without the two readings of its code that the rest take.
  static bool isPlainIsbn13(std::string_view text) {
    return text.size() == 13 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           isbn::checkDigit13(text) == text.back();
  }

  // Asks for the slot that `sameBookOf` looks at first, for an ISBN written
  // as its key; any other is too few to be worth its normal form twice.
  [[gnu::always_inline]] void ask(const TextField& isbn) const {
    if (isPlainIsbn13(isbn.view())) first_.prefetch(hashOf(IsbnKey(isbn)));
  }

  // The earlier record whose ISBN, written otherwise, names the same book
  // as this one's, and that ISBN as it is written there; none (0) when it
  // is not to be said.
  struct SameBook {
    std::uint32_t first = 0;
    IsbnKey written;
  };

  // Of the books in file order, by the one thread that keeps these tables
  // (the helper, for a large file). `exact` holds the ISBNs as written,
  // this record's among them.
  SameBook sameBookOf(std::uint64_t number, const TextField& isbn, bool repeated, const IsbnFirsts& exact) {
    std::string_view text = isbn.view();
    const IsbnKey written(isbn);
    const IsbnKey key = isPlainIsbn13(text) ? written : IsbnKey(isbn::sameBookKey(text));
    // The book's first record is the earlier of the first written as its
    // key, which `exact` holds, and the first written otherwise, which
    // this table holds alone: most are written as their key, and take no
    // room here.
    const First* other = first_.of(key);
    std::uint32_t first = exact.holds(key) ? exact.knownIdOf(key) : 0;
    const IsbnKey* firstText = &key;
    if (other != nullptr && (first == 0 || other->number < first)) {
      first = other->number;
      firstText = &spellings_[other->spelling];
    }
    if (other == nullptr && !(written == key)) valueOf(first_, key, First{narrowed(number), spellingOf(written)});
    if (first == 0 || first == number || repeated || *firstText == written) return {};
    return {first, *firstText};
  }

  // What is wrong with the book's ISBN, `same` as sameBookOf found it.
  static void say(Report& report, std::uint64_t number, const TextField& isbn, const SameBook& same) {
    if (!isPlainIsbn13(isbn.view())) refusals(report, number, isbn);
    if (same.first != 0)
      report.problem(book::fileName, number,
                     "ISBN " + quoted(isbn) + " names the same book as record " + std::to_string(same.first) + "'s " +
                         lib::quoted(viewOf(same.written), fields::asAnswer) +
                         ", written otherwise; a lookup finds this one only as it is written here");
  }

 private:
  static void refusals(Report& report, std::uint64_t number, const TextField& isbn) {
    std::string_view text = isbn.view();
    if (std::string why = fields::codeRefusal(text); !why.empty())
      report.problem(book::fileName, number, "ISBN " + quoted(isbn) + " " + why);
    // What no form or import stores now, and the book issue, which
    // matches exactly, finds only typed with the blanks.
    if (isbn::withoutBlanks(text).size() != text.size())
      report.problem(book::fileName, number,
                     "ISBN " + quoted(isbn) + " has blanks around it: the book issue finds it only typed with them");
  }
  // The first record written otherwise of a key, and its text: where in
  // spellings_.
  struct First {
    std::uint32_t number;
    std::uint32_t spelling;
  };
  std::uint32_t spellingOf(const IsbnKey& written) {
    spellings_.push_back(written);
    return narrowed(spellings_.size() - 1);
  }
  static std::string_view viewOf(const IsbnKey& text) {
    return {text.bytes.data(), TextField::measure(text.bytes.data())};
  }
  std::vector<IsbnKey> spellings_;
  // Room for a quarter of the books at first, as many as the benchmark
  // writes with hyphens; it grows when more are.
  KeyIndex<IsbnKey, First> first_ = [] {
    KeyIndex<IsbnKey, First> table;
    static_cast<void>(table.reserve(recordCountHint<book>(std::size_t{1} << 26) / 4));
    return table;
  }();
};

// The first record of a book's ISBN as written, and the one written
// otherwise: taken on the helper, which alone fills the ISBNs' tables while
// the books are read.
struct BookFirsts {
  std::uint32_t exact = 0;
  BookCodes::SameBook other;
};

void checkBooks(Report& report, Known& known) {
  BookCodes codes;
  known.booksRead = eachRecord<book>(
      report,
      [&](std::uint64_t number, const book& b, const BookFirsts& firsts) {
        checkText(report, book::fileName, number, fields::ruleOf<&book::name>, b.name);
        checkText(report, book::fileName, number, fields::ruleOf<&book::author>, b.author);
        checkText(report, book::fileName, number, fields::ruleOf<&book::isbn>, b.isbn);
        known.isbns.said(report, number, firsts.exact, [&] { return quoted(b.isbn); });
        BookCodes::say(report, number, b.isbn, firsts.other);
        known.seeFields(b);
        if (b.quantity < 0) report.problem(book::fileName, number, "negative quantity " + std::to_string(b.quantity));
      },
      askNothing,
      [&](const book& b, std::uint64_t number, bool zero) {
        BookFirsts firsts;
        if (zero) return firsts;
        firsts.exact = known.isbns.firstOf(IsbnKey(b.isbn), number);
        firsts.other = codes.sameBookOf(number, b.isbn, firsts.exact != number, known.isbns);
        return firsts;
      },
      [&](const book& b) {
        known.isbns.ask(IsbnKey(b.isbn));
        codes.ask(b.isbn);
      });
}

// The number that stands for a loan's or return's ISBN, from the helper:
// every ISBN that a return names has its number by then, and any other
// has none (0).
inline auto isbnNumbers(const Known& known) {
  return [&known](const bookStuMap& loan, std::uint64_t, bool) { return known.isbns.knownIdOf(IsbnKey(loan.isbn)); };
}
inline auto askIsbn(const Known& known) {
  return [&known](const bookStuMap& loan) { known.isbns.ask(IsbnKey(loan.isbn)); };
}

// The returns of each student and ISBN, into `returns`; false when the file
// could not be read (reported). The helper gives each ISBN its number,
// since the ISBNs of returns that no book has are counted too.
bool countReturns(Report& report, Known& known, LoanCounts& returns) {
  auto pairOf = [](const auto& read) { return LoanKey{read.record.enrollNo, read.number}; };
  Status status = readAhead<bookStuReturn>(
      [&](const auto& read) { returns.prefetch(hashOf(pairOf(read))); },
      [&](const auto& read) { ++valueOf(returns, pairOf(read)).returns; },
      [&](const bookStuReturn& returned, std::uint64_t, bool) { return known.isbns.idOf(IsbnKey(returned.isbn)); },
      askIsbn(known));
  if (!status.ok()) report.readFailure(bookStuReturn::fileName, status);
  return status.ok();
}

// The pair of a loan or return among the counted, by its ISBN's number,
// or null.
LoanCount* countOf(LoanCounts& counts, const bookStuMap& loan, std::uint32_t isbn) {
  if (isbn == 0) return nullptr;
  const LoanKey key{loan.enrollNo, isbn};
  return counts.of(key, hashOf(key));
}
[[gnu::always_inline]] inline void askCountOf(const LoanCounts& counts, const bookStuMap& loan, std::uint32_t isbn) {
  if (isbn != 0) counts.prefetch(hashOf(LoanKey{loan.enrollNo, isbn}));
}

// Each issue, and each open loan against what is known; the issues of each
// student and ISBN into `issued`. False when the file could not be read to
// its end (reported).
bool checkIssues(Report& report, const Known& known, LoanCounts& counts) {
  return eachRecord<bookStuMap>(
      report,
      [&](std::uint64_t number, const bookStuMap& loan, std::uint32_t isbn) {
        checkText(report, bookStuMap::fileName, number, fields::ruleOf<&bookStuMap::isbn>, loan.isbn);
        LoanCount* count = countOf(counts, loan, isbn);
        if (count != nullptr && count->issued++ < count->returns) return;
        if (known.studentsRead && !known.enrollNos.holds(loan.enrollNo))
          report.problem(bookStuMap::fileName, number,
                         "no student has enrolment number " + std::to_string(loan.enrollNo));
        if (known.booksRead && !isHeld(isbn))
          report.problem(bookStuMap::fileName, number, "no book has ISBN " + quoted(loan.isbn));
      },
      [&](const bookStuMap& loan, std::uint32_t isbn) {
        known.enrollNos.ask(loan.enrollNo);
        askCountOf(counts, loan, isbn);
      },
      isbnNumbers(known), askIsbn(known));
}

// Each return, and whether it closes an issue of `issued` that no earlier
// return closed (when the issues were read to their end).
void checkReturns(Report& report, const Known& known, LoanCounts& counts, bool issuesRead) {
  eachRecord<bookStuReturn>(
      report,
      [&](std::uint64_t number, const bookStuReturn& returned, std::uint32_t isbn) {
        checkText(report, bookStuReturn::fileName, number, fields::ruleOf<&bookStuMap::isbn>, returned.isbn);
        if (!issuesRead) return;
        LoanCount* open = countOf(counts, returned, isbn);
        if (open == nullptr || open->issued == 0) {
          report.problem(bookStuReturn::fileName, number,
                         "closes no loan: no open issue of ISBN " + quoted(returned.isbn) + " to enrolment number " +
                             std::to_string(returned.enrollNo));
        } else {
          --open->issued;
        }
      },
      [&](const bookStuReturn& returned, std::uint32_t isbn) {
        if (issuesRead) askCountOf(counts, returned, isbn);
      },
      isbnNumbers(known), askIsbn(known));
}

// The rule of a whole text, its record's file, whether that file was read
// to its end, and its record's key as a problem names it.
struct WholeOwner {
  const fields::Rule* rule;
  const char* file;
  bool read;
  std::string key;
};

std::optional<WholeOwner> ownerOf(const wholeText& text, const Known& known) {
  std::string number = std::to_string(text.number);
  switch (text.which) {
    case wholeText::studentName:
      return WholeOwner{&fields::ruleOf<&student::name>, student::fileName, known.studentsRead,
                        "enrolment number " + number};
    case wholeText::employeeName:
      return WholeOwner{&fields::ruleOf<&employee::name>, employee::fileName, known.employeesRead,
                        "employee id " + number};
    case wholeText::bookName:
    case wholeText::bookAuthor:
      return WholeOwner{
          text.which == wholeText::bookName ? &fields::ruleOf<&book::name> : &fields::ruleOf<&book::author>,
          book::fileName, known.booksRead, "ISBN " + quoted(text.isbn)};
  }
  return std::nullopt;
}

// The whole titles and names in force (the last record of each key): each
// of a record that exists, beginning with that record's text and longer,
// and held to its field's rule. An empty one stands for none.
void checkWholeTexts(Report& report, const Known& known) {
  const char* file = wholeText::fileName;
  std::unordered_map<std::string, std::pair<std::uint64_t, wholeText>> inForce;
  std::vector<std::pair<std::uint64_t, std::string>> problems;  // said in the order of the records
  eachRecord<wholeText>(report, [&](std::uint64_t number, const wholeText& text) {
    if (!ownerOf(text, known)) {
      problems.emplace_back(number, "names no text that a record has (" + std::to_string(text.which) + ")");
      return;
    }
    inForce.insert_or_assign(texts::WholeTexts::mapKey(text), std::pair{number, text});
  });
  for (const auto& [key, entry] : inForce) {
    const auto& [number, text] = entry;
    std::string_view whole = text.text.view();
    if (whole.empty()) continue;
    WholeOwner owner = *ownerOf(text, known);
    std::string what = "whole " + std::string(owner.rule->name) + " " + lib::quoted(whole, fields::asAnswer);
    if (std::string why = fields::refusal(*owner.rule, whole); !why.empty()) {
      problems.emplace_back(number, what + " " + why);
      continue;
    }
    if (!owner.read) continue;
    auto field = known.wholeFields.find(key);
    if (field == known.wholeFields.end()) {
      problems.emplace_back(number, what + " is of " + owner.key + ", which no record of " + owner.file + " has");
    } else if (!texts::extends(whole, field->second)) {
      problems.emplace_back(number, what + " does not go with its record's " +
                                        lib::quoted(field->second, fields::asAnswer) + ", which would hold " +
                                        lib::quoted(text::cut(whole, TextField::maxLength), fields::asAnswer));
    }
  }
  std::sort(problems.begin(), problems.end());
  for (const auto& [number, what] : problems) report.problem(file, number, what);
}

// Each hold event, then the holds active today against what is known: an
// active hold names a known student and book, and no title has more
// copies caught than it has on the shelf. An ended hold is history, as a
// returned loan is.
void checkHolds(Report& report, const Known& known) {
  const bool read = eachRecord<hold>(report, [&](std::uint64_t number, const hold& event) {
    checkText(report, hold::fileName, number, fields::ruleOf<&bookStuMap::isbn>, event.isbn);
    if (event.event < hold::placed || event.event > hold::ended)
      report.problem(hold::fileName, number, "event " + std::to_string(event.event) + ", which no operation writes");
  });
  std::vector<ActiveHold> holds;
  if (!read) return;
  if (Status status = activeHolds(today(), holds); !status.ok()) return report.readFailure(hold::fileName, status);
  std::map<std::string, std::int32_t> caught;  // in order, so the report reads the same each time
  for (const ActiveHold& h : holds) {
    const std::string isbn(h.isbn.view());
    const std::string which = "the hold of enrolment number " + std::to_string(h.enrollNo) + " on ISBN " +
                              quoted(h.isbn);
    if (known.studentsRead && !known.enrollNos.holds(h.enrollNo))
      report.problem(hold::fileName, 0, which + ": no student has enrolment number " + std::to_string(h.enrollNo));
    if (known.booksRead && !known.isbns.holds(IsbnKey(h.isbn)))
      report.problem(hold::fileName, 0, which + ": no book has ISBN " + quoted(h.isbn));
    if (h.keptUntil) ++caught[isbn];
  }
  if (!known.booksRead || caught.empty()) return;
  // The quantity of the first book of each ISBN that has copies caught,
  // whose count lending lowers: read again, since the tables keep none.
  std::unordered_map<std::uint32_t, std::int32_t> quantities;
  for (const auto& [isbn, count] : caught)
    if (known.isbns.holds(IsbnKey(std::string_view(isbn))))
      quantities.emplace(known.isbns.knownIdOf(IsbnKey(std::string_view(isbn))), 0);
  std::uint32_t number = 0;
  Status books = forEachRecord<book>(everyRecord, [&](const book& b) {
    if (auto first = quantities.find(++number); first != quantities.end()) first->second = b.quantity;
  });
  if (!books.ok()) return report.readFailure(book::fileName, books);
  for (const auto& [isbn, count] : caught) {
    auto first = quantities.find(known.isbns.knownIdOf(IsbnKey(std::string_view(isbn))));
    if (first != quantities.end() && count > first->second)
      report.problem(hold::fileName, 0,
                     out::count(static_cast<std::uint64_t>(count), "copy", "copies") + " of ISBN " +
                         lib::quoted(isbn, fields::asAnswer) + " caught for holds, more than its quantity " +
                         std::to_string(first->second));
  }
}

// Each renewal, by the issue record it names (its number and its record).
using RenewalsByIssue = std::unordered_map<std::int32_t, std::vector<std::pair<std::uint64_t, renewal>>>;

// Each renewal renews a loan: the issue record it names holds the loan of
// its student, ISBN and date of issue. Checked when the renewals and the
// issues were both read to their end.
void checkRenewals(Report& report) {
  RenewalsByIssue renewals;
  bool read = eachRecord<renewal>(report, [&](std::uint64_t number, const renewal& r) {
    checkText(report, renewal::fileName, number, fields::ruleOf<&bookStuMap::isbn>, r.isbn);
    renewals[r.issueNo].push_back({number, r});
  });
  if (!read || renewals.empty()) return;
  std::int32_t issueNo = 0;
  Status issues = forEachRecord<bookStuMap>(everyRecord, [&](const bookStuMap& loan) {
    auto named = renewals.find(++issueNo);
    if (named == renewals.end()) return;
    std::erase_if(named->second, [&](const std::pair<std::uint64_t, renewal>& one) {
      const renewal& r = one.second;
      return r.enrollNo == loan.enrollNo && r.isbn.view() == loan.isbn.view() && r.doi.day == loan.doi.day &&
             r.doi.month == loan.doi.month && r.doi.year == loan.doi.year;
    });
  });
  if (!issues.ok()) return;  // said by the issues' own check
  std::vector<std::pair<std::uint64_t, const renewal*>> unknown;
  for (const auto& [issue, left] : renewals)
    for (const auto& [number, r] : left) unknown.push_back({number, &r});
  std::sort(unknown.begin(), unknown.end());
  for (const auto& [number, r] : unknown)
    report.problem(renewal::fileName, number,
                   "renews no loan: issue record " + std::to_string(r->issueNo) + " is no loan of ISBN " +
                       quoted(r->isbn) + " to enrolment number " + std::to_string(r->enrollNo));
}

// A file of rules that every other operation would stop at; its words may
// quote the file's bytes, so they are masked.
void checkRules(Report& report) {
  Status rules = checkRulesFile();
  if (rules.code() == Status::Code::refused) {
    report.line(text::masked(rules.words()));
  } else if (!rules.ok()) {
    report.readFailure(rulesFileName, rules);
  }
}

// The key indexes: a cache, so one that no longer describes its file (a
// folder copied elsewhere, a file put back by hand) is a note, never a
// problem. Where this user may take the writers' lock at once,
// each missing or stale one is built afresh; otherwise the next writer of
// its file does it. While an intent is pending no index is read, and the
// next start rebuilds what it touched: there is nothing to note.
void noteIndexes() {
  for (const keyindex::Brought& index : keyindex::bringUpToDate(false))
    // On standard error, beside the report: a note, not one of its lines.
    if (index.was == keyindex::State::stale)
      reportNotice(std::string("note: ") + index.file->indexName + " does not describe " + index.file->name +
                   " as it is" + (index.built ? ": built afresh" : "; the next change of the file builds it afresh"));
}

}  // namespace

Status check() {
  Report report;
  // What the journal names may be forged: masked, as the refusal is.
  for (const std::string& problem : journalProblems()) report.line(text::masked(problem));
  checkRules(report);
  Known known;
  checkStudents(report, known);
  checkEmployees(report, known);
  checkBooks(report, known);
  checkWholeTexts(report, known);
  // An open loan names a known student and book. A returned one is
  // history: its student or book may have been deleted since, as a deletion
  // allows once nothing is on loan. Each return closes an issue of its
  // student and ISBN that no earlier return closed, oldest first. A file
  // that could not be read is checked against by nothing: a student, book
  // or issue missing from it may be one the failed read never reached.
  // Without the returns no loan can be told open or returned: the loans are
  // left unchecked.
  LoanCounts counts;
  reserveFor<bookStuReturn>(counts);
  if (countReturns(report, known, counts)) {
    const bool issuesRead = checkIssues(report, known, counts);
    checkReturns(report, known, counts, issuesRead);
  }
  checkHolds(report, known);
  checkRenewals(report);
  noteIndexes();
  return report.end();
}

}  // namespace lib
