// The one table of field rules. Every value the system stores, whether a
// form, an edit, the book issue or return, or an import gives it, is held to
// the rule of its field here, so that what one of them accepts all accept:
//
// - whole numbers are int32, with nothing after the number on its line;
//   age 1 to 150, semester 1 to 20, enrolment number and employee id 1 or
//   more, quantity 0 or more;
// - a cost is finite, 0 or more;
// - dates are days of the calendar (years 1 to 9999); one typed at the
//   console or on the command line has its year in full: a year below 1000
//   is one typed short ("27" for 2027), refused with the year meant;
// - texts are at most 19 bytes of UTF-8 without control characters (C0
//   below 0x20, DEL, and C1, U+0080 to U+009F: console/text.h), as a
//   terminal would take them for commands; a raw byte 0x80 to 0x9f is no
//   UTF-8; names, user names, passwords and ISBNs are not empty (an empty
//   password would let anyone in with an empty answer); a title, an author,
//   a student's and an employee's name may hold up to 100 characters, of
//   which the record keeps the first 19 bytes (cut where a character ends)
//   and the whole-text file the whole (texts/texts.h);
// - user name and enrolment number (students), user name and employee id
//   (employees) and ISBN (books) are keys: a new value is in no other record
//   of the file. Records that already share one are left as they are; the
//   first in the file is the one found;
// - an ISBN is a code (records/isbn.h): the blanks around it are not part
//   of it, a code of an ISBN's shape needs its right check digit, a number
//   in exponent form is refused, and two codes of one book are one key.
//
// A refusal is said as what follows the quoted answer: `"twenty" is not a
// whole number from 1 to 150`. Nothing here writes; `ask.h` says it.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/text.h"
#include "fields/values.h"
#include "files/scanner.h"
#include "records/quoting.h"

namespace lib::fields {

// Whether another record of a key's file holds the key of `record` (the
// encoded record, of which only the key's bytes are read). `except` is the
// offset of the record being changed, which may keep its own key; -1 for a
// new record. Not ok when the file cannot be read; the status then names
// the file.
using TakenCheck = Status (*)(const char* record, off_t except, bool& taken);

struct Rule {
  std::string_view name;  // the question, as messages name it: "student age"
  // Whole numbers: the least and the most allowed.
  std::int32_t least = INT32_MIN, most = INT32_MAX;
  // Texts: whether an empty one is refused, and whether it may be longer
  // than its field, kept whole beside its record (`limits::wholeText...`).
  bool needed = false;
  bool whole = false;
  // Keys: how to tell a value already taken, and who holds it then.
  TakenCheck taken = nullptr;
  std::string_view holder;  // "another student has this user name"
  // Texts: a book's code (records/isbn.h), as above.
  bool code = false;

  // Known at compile time, as a pointer's comparison with null is not
  // under every build's flags.
  constexpr bool isKey() const { return !holder.empty(); }
};

// Whether a record of the key's file other than the one at `except` holds
// the key `member` of `record`: a scan of the whole file.
template <auto member> Status takenIn(const char* record, off_t except, bool& taken) {
  using R = typename MemberOf<member>::record;
  typename MemberOf<member>::field value;
  codec::get(record + codec::offsetOf<R, member>(), value);
  FieldKey key = keyOf<member>(value);
  RawScanner file(R::fileName, R::size);
  taken = false;
  while (!taken && file.find({&key, 1})) taken = file.offsetOfLast() != except;
  return file.status().in(R::fileName);
}

// Whether any record of `fileName` holds `key` (a text's bytes before its
// zero byte, or an int32's four), in the field of `width` bytes at `offset`,
// for a key that nothing changes in place: the file is read once, and then
// only the records appended since, for as long as the name holds that file.
// A batch of forms then reads each record once, not once for each new one.
// With `sameKey`, texts are compared by what it makes of them.
using SameKey = std::string (*)(std::string_view text);
Status heldAppended(const char* fileName, std::size_t recordSize, std::size_t offset, std::size_t width,
                    std::string_view key, bool& held, SameKey sameKey = nullptr);

// `takenIn` for a key no edit changes (the ISBN, the enrolment number and
// the employee id): a new record is its only user.
template <auto member> Status takenAppended(const char* record, off_t except, bool& taken) {
  using R = typename MemberOf<member>::record;
  using F = typename MemberOf<member>::field;
  if (except >= 0) return takenIn<member>(record, except, taken);
  constexpr std::size_t offset = codec::offsetOf<R, member>();
  std::string_view key(record + offset, codec::width<F>);
  if constexpr (std::is_same_v<F, TextField>) key = key.substr(0, TextField::measure(record + offset));
  return heldAppended(R::fileName, R::size, offset, codec::width<F>, key, taken);
}

// `takenAppended` for a book's code, compared by the book it names: no edit
// changes one either.
Status takenCode(const char* record, off_t except, bool& taken);

template <auto member> struct RuleFor;  // one for each field, below

// The rule of a field, by its member: `ruleOf<&student::age>`.
template <auto member> inline constexpr const Rule& ruleOf = RuleFor<member>::rule;

// The table.
namespace rules {
enum class Empty { allowed, refused };
constexpr Rule text(std::string_view name, Empty empty = Empty::allowed) {
  Rule rule;
  rule.name = name;
  rule.needed = empty == Empty::refused;
  return rule;
}
// A title, an author or a name: kept whole when longer than its field.
constexpr Rule wholeText(std::string_view name, Empty empty = Empty::allowed) {
  Rule rule = text(name, empty);
  rule.whole = true;
  return rule;
}
constexpr Rule whole(std::string_view name, std::int32_t least, std::int32_t most = INT32_MAX) {
  Rule rule;
  rule.name = name;
  rule.least = least;
  rule.most = most;
  return rule;
}
// A cost or a date: the kind says it all.
constexpr Rule value(std::string_view name) { return text(name); }
constexpr Rule key(Rule rule, TakenCheck taken, std::string_view holder) {
  rule.taken = taken;
  rule.holder = holder;
  return rule;
}
constexpr Rule code(Rule rule) {
  rule.code = true;
  return rule;
}
}  // namespace rules

template <> struct RuleFor<&student::name> {
  static constexpr Rule rule = rules::wholeText("student name", rules::Empty::refused);
};
template <> struct RuleFor<&student::username> {
  static constexpr Rule rule = rules::key(rules::text("student user name", rules::Empty::refused),
                                          takenIn<&student::username>, "another student has this user name");
};
template <> struct RuleFor<&student::password> {
  static constexpr Rule rule = rules::text("student password", rules::Empty::refused);
};
template <> struct RuleFor<&student::age> { static constexpr Rule rule = rules::whole("student age", 1, 150); };
template <> struct RuleFor<&student::semester> {
  static constexpr Rule rule = rules::whole("student semester", 1, 20);
};
template <> struct RuleFor<&student::enrollNo> {
  static constexpr Rule rule = rules::key(rules::whole("student enrolment number", 1),
                                          takenAppended<&student::enrollNo>,
                                          "another student has this enrolment number");
};
template <> struct RuleFor<&employee::name> {
  static constexpr Rule rule = rules::wholeText("employee name", rules::Empty::refused);
};
template <> struct RuleFor<&employee::username> {
  static constexpr Rule rule = rules::key(rules::text("employee user name", rules::Empty::refused),
                                          takenIn<&employee::username>, "another employee has this user name");
};
template <> struct RuleFor<&employee::password> {
  static constexpr Rule rule = rules::text("employee password", rules::Empty::refused);
};
template <> struct RuleFor<&employee::dob> { static constexpr Rule rule = rules::value("employee date of birth"); };
template <> struct RuleFor<&employee::empId> {
  static constexpr Rule rule = rules::key(rules::whole("employee id", 1), takenAppended<&employee::empId>,
                                          "another employee has this id");
};
template <> struct RuleFor<&book::name> {
  static constexpr Rule rule = rules::wholeText("book name", rules::Empty::refused);
};
template <> struct RuleFor<&book::author> { static constexpr Rule rule = rules::wholeText("book author"); };
template <> struct RuleFor<&book::isbn> {
  static constexpr Rule rule =
      rules::code(rules::key(rules::text("book ISBN", rules::Empty::refused), takenCode, "another book has this ISBN"));
};
template <> struct RuleFor<&book::quantity> { static constexpr Rule rule = rules::whole("book quantity", 0); };
template <> struct RuleFor<&book::costPerUnit> { static constexpr Rule rule = rules::value("book cost per unit"); };
// An issue names a registered student and a known book, which the issue
// finds by lookup; a return is a record of the same layout.
template <> struct RuleFor<&bookStuMap::isbn> {
  static constexpr Rule rule = rules::text("ISBN", rules::Empty::refused);
};
template <> struct RuleFor<&bookStuMap::enrollNo> { static constexpr Rule rule = rules::whole("enrolment number", 1); };
template <> struct RuleFor<&bookStuMap::doi> { static constexpr Rule rule = rules::value("date of issue"); };
template <> struct RuleFor<&bookStuMap::dor> { static constexpr Rule rule = rules::value("date of return"); };

// What is wrong with a value under `rule`, as it follows the quoted answer
// ("is not a whole number from 1 to 150"); empty when it fits. A text is
// given as typed, before it is made a field: too long, a zero byte and all.
// Its limit is said in characters ("at most 100 characters"), but where a
// text of few enough characters takes more bytes than a field of 19 holds.
std::string refusal(const Rule& rule, std::string_view text);
// The text a rule stores of `text` it takes: a code without the blanks
// around it, any other text as it is.
std::string_view storedText(const Rule& rule, std::string_view text);

// Whether a text is too long for its rule: the first refusal above.
bool isTooLong(const Rule& rule, std::string_view text);
std::string refusal(const Rule& rule, std::int32_t value);
std::string refusal(const Rule& rule, float value);
std::string refusal(const Rule& rule, const date& value);

// As `refusal`, for a value just typed at the console: a date's year
// written short is refused first ("has the year 27: write the year in full:
// 2027"). Stored dates (import, check) are held to the rule alone, so that
// every date a file holds comes back as it was.
std::string typedRefusal(const Rule& rule, std::int32_t value);
std::string typedRefusal(const Rule& rule, float value);
std::string typedRefusal(const Rule& rule, const date& value);

// The part of every text's rule that is about its bytes, whatever its
// field: a control character ("is not plain text: it holds a control
// byte") or a byte that is no UTF-8 (`notUtf8`). `check` holds stored texts
// to it.
std::string bytesRefusal(std::string_view text);
inline constexpr std::string_view notUtf8 = "is not UTF-8";

// The part of a code's rule that is about its shape: an ISBN's wrong check
// digit ("is not a valid ISBN: its check digit would be 3") or a number in
// exponent form. `check` holds stored ISBNs to it.
std::string codeRefusal(std::string_view text);

// The refusal of an answer that holds no value of the rule's kind: what a
// typed "twenty" or "20 years" gets for a number.
std::string notA(const Rule& rule, const std::int32_t&);
std::string notA(const Rule& rule, const float&);
std::string notA(const Rule& rule, const date&);

// The refusal of a key that `taken` found in another record.
std::string takenRefusal(const Rule& rule);

// Whether a date is a day of the calendar.
bool isDay(const date& day);
// Whether a date's year is written short (below 1000, 0 and up) in a date
// that is a day with the year meant (`yearMeant`: the current century's),
// and the hint that says that year: "write the year in full: 2027".
bool shortYear(const date& day);
std::int32_t yearMeant(std::int32_t year);
std::string yearInFull(std::int32_t year);
// Whether `later` is on or after `earlier`.
bool onOrAfter(const date& later, const date& earlier);

// An answer as a message quotes it (records/quoting.h): in quotes, cut at
// 40 bytes, masked as a terminal shows stored text (console/text.h), so
// that the message stays on one line and commands nothing.
inline constexpr Quoting asAnswer{'"', lib::text::mask, 40};

}  // namespace lib::fields
