#include "catalogue/catalogue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "console/text.h"
#include "fields/ask.h"
#include "fields/dates.h"
#include "files/book_lookup.h"
#include "files/removal.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "holds/holds.h"
#include "journal/operation.h"
#include "listings/listings.h"
#include "loans/loans.h"
#include "texts/texts.h"

namespace lib {
namespace {

// "Student updated" and the like, on the console before a held signal can
// end the program: a change that is stored is never left unsaid.
void said(std::string_view what) {
  out::text(what);
  out::flush();
}

// One question of an edit. The field's type chooses how the answer is read,
// its rule what it takes.
enum class Aside { none, onLoan };

template <class R> struct Field {
  std::string_view label;
  std::variant<TextField R::*, std::int32_t R::*, float R::*, date R::*> member;
  const fields::Rule* rule;
  bool secret = false;
  // What the prompt says beside the value shown: the copies on loan beside
  // those on the shelf, which the quantity counts.
  Aside aside = Aside::none;
  std::int32_t whole = 0;  // the whole text the field keeps the start of, if any (texts/texts.h)
};

template <auto member, class R = typename MemberOf<member>::record>
constexpr Field<R> field(std::string_view label, bool secret = false, Aside aside = Aside::none) {
  return {label, member, &fields::ruleOf<member>, secret, aside, texts::wholeOf<member>};
}

// What differs between the three files.
template <class R> struct Kind {
  std::string_view noun;  // as a sentence begins with it
  std::span<const Field<R>> fields;
  // Counts the open loans that keep a record from being deleted into
  // `open`; not ok when they could not be counted.
  Status (*openLoans)(const R&, long long& open);
  // The active holds that end with the record, into `holds`; not ok when
  // they could not be read.
  Status (*holdsOf)(const R&, std::vector<ActiveHold>& holds);
};

// "Student" as it stands inside a sentence.
std::string lowered(std::string_view noun) {
  std::string text(noun);
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void writePrompt(std::string_view label, const TextField& current, std::string_view aside) {
  out::Row row;
  row.text(label).text(" [").text(current).text("]").text(aside).text(": ");
}
// A title or a name, whole.
void writePrompt(std::string_view label, std::string_view current, std::string_view aside) {
  out::text(label);
  out::text(" [");
  out::stored(current);
  out::text("]");
  out::text(aside);
  out::text(": ");
}
void writePrompt(std::string_view label, std::int32_t current, std::string_view aside) {
  out::Row row;
  row.text(label).text(" [").integer(current).text("]").text(aside).text(": ");
}
void writePrompt(std::string_view label, float current, std::string_view aside) {
  out::Row row;
  row.text(label).text(" [").fixed2(current).text("]").text(aside).text(": ");
}
void writePrompt(std::string_view label, const date& current, std::string_view aside) {
  out::Row row;
  row.text(label).text(" (DD-MM-YYYY) [").padded(current.day, 2, '0').character('-');
  row.padded(current.month, 2, '0').character('-').padded(current.year, 4, '0').text("]").text(aside).text(": ");
}

enum class Answer { kept, changed, again, ended };

// A title or a name and the whole text it is now, for the change that
// stores it.
using WholeAnswers = std::vector<std::pair<std::int32_t, std::string>>;

// Asks one field once; `again` after saying why the answer does not fit, at
// a terminal; `ended` with what the edit ends in as `end`: ok when input
// ended, told when the answer was refused from a pipe (said), or why a file
// could not be read. The record being edited, at `offset`, may keep its own
// key. `aside` is what the prompt says beside the value shown. A field with
// a whole text shows it whole (`shown`) and, when changed, adds the new one
// to `wholes`.
template <class R>
Answer askOnce(const Field<R>& field, R& record, off_t offset, std::string_view aside, const texts::WholeTexts& shown,
               WholeAnswers& wholes, Status& end) {
  return std::visit(
      [&](auto member) {
        auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        fields::Typed typed{inputLine(), {}};
        std::optional<Line> line;
        if (field.secret) {
          line = readPassword(std::string(field.label) + " (empty keeps it): ");
        } else {
          if constexpr (std::is_same_v<Value, TextField>) {
            if (field.whole) {
              writePrompt(field.label, shown.of(record, field.whole), aside);
            } else {
              writePrompt(field.label, value, aside);
            }
          } else {
            writePrompt(field.label, value, aside);
          }
          line = readLine();
        }
        if (!line) return Answer::ended;
        if (line->typed.empty()) return Answer::kept;
        typed.text = line->typed;
        const fields::Rule& rule = *field.rule;
        std::string reason;
        Value answer{};
        if constexpr (std::is_same_v<Value, TextField>) {
          reason = fields::refusal(rule, std::string_view(line->typed));
          answer = lib::text::toField(line->typed);
        } else {
          std::optional<Value> parsed;
          if (!line->tooLong) {
            if constexpr (std::is_same_v<Value, std::int32_t>) {
              parsed = fields::parseWhole(line->text.view());
            } else if constexpr (std::is_same_v<Value, float>) {
              parsed = fields::parseAmount(line->text.view());
            } else {
              parsed = fields::parseDay(line->text.view());
            }
          }
          if (parsed) {
            answer = *parsed;
            reason = fields::typedRefusal(rule, answer);
          } else {
            reason = fields::notA(rule, answer);
          }
        }
        fields::Asked asked = fields::Asked::given;
        if (!reason.empty()) {
          asked = fields::refuse(rule, typed, reason, field.secret);
        } else if (rule.taken) {
          R changed = record;
          changed.*member = answer;
          char bytes[R::size];
          encode(changed, bytes);
          asked = fields::checkKey(rule, bytes, offset, typed, end);
        }
        if (asked == fields::Asked::again) return Answer::again;
        if (asked == fields::Asked::refused) end = Status::told();
        if (asked != fields::Asked::given) return Answer::ended;
        value = answer;
        if (field.whole) wholes.emplace_back(field.whole, line->typed);
        return Answer::changed;
      },
      field.member);
}

// A record's bytes and offset in its file.
struct Found {
  char bytes[256];
  off_t offset = 0;
};

// The first record holding `keys`; not found when there is none.
template <class R> Status findFirst(std::span<const FieldKey> keys, Found& found) {
  static_assert(R::size <= sizeof Found::bytes);
  RawScanner file(R::fileName, R::size);
  if (const char* record = file.find(keys)) {
    std::memcpy(found.bytes, record, R::size);
    found.offset = file.offsetOfLast();
    return {};
  }
  return file.status().ok() ? Status::notFound() : file.status().in(R::fileName);
}

// How an operation finds the record it works on: into `found`, with the
// key that finds it first again into `key`; not found when no record is
// named, the failure when a file cannot be read.
template <class R> using Finder = std::function<Status(FieldKey& key, Found& found)>;

// The first record with the key itself.
template <class R> Finder<R> byKey(const FieldKey& given) {
  return [given](FieldKey& key, Found& found) {
    key = given;
    return findFirst<R>({&key, 1}, found);
  };
}

// The record to show, into `found`, and its key into `key`: told when there
// is none ("No record found"), the failure when it cannot be read.
template <class R> Status lookUp(const Finder<R>& find, FieldKey& key, Found& found) {
  Status status = find(key, found);
  if (!status.isNotFound()) return status;
  out::text("No record found\n");
  hintWhenNoDataFile();
  return Status::told();
}

// Under the writers' lock: the record found afresh into `now`, when it is
// still the one shown; refused otherwise.
template <class R>
Status stillTheSame(const Kind<R>& kind, std::span<const FieldKey> keys, const char* shown, Found& now) {
  Status status = findFirst<R>(keys, now);
  if (status.failed()) return status;
  if (status.isNotFound() || std::memcmp(now.bytes, shown, R::size) != 0)
    return Status::refusal("the " + lowered(kind.noun) +
                           " was changed or deleted at another console meanwhile: nothing was changed");
  return {};
}

// Whether a key changed by the edit is still free under the writers' lock
// (ok): another console may have given it to another record meanwhile.
template <class R>
Status keysStillFree(std::span<const fields::Rule* const> changedKeys, const Found& now, const char* after) {
  for (const fields::Rule* rule : changedKeys) {
    bool taken = false;
    if (Status status = rule->taken(after, now.offset, taken); !status.ok())
      return couldNot(std::move(status), "read", R::fileName);
    if (taken)
      return Status::refusal("the " + std::string(rule->name) +
                             " was given to another record at another console meanwhile: nothing was changed");
  }
  return {};
}

// Writes `after` over the first record holding `keys` as one whole
// operation, when under the writers' lock it is still `before` and every key
// it changes (`changedKeys`) still free, with the whole texts it changes
// (`wholes`), then says `done`; ok when stored.
template <class R>
Status replaceRecord(const Kind<R>& kind, std::span<const FieldKey> keys, const char* before, const char* after,
                     std::string_view done, std::span<const fields::Rule* const> changedKeys = {},
                     const WholeAnswers& wholes = {}) {
  Operation operation;
  Status status = operation.status();
  texts::WholeTextChanges wholeChanges;
  Found now;
  if (status.ok()) {
    if (Status same = stillTheSame(kind, keys, before, now); !same.ok()) return same;
    if (Status free = keysStillFree<R>(changedKeys, now, after); !free.ok()) return free;
    const R changed = decode<R>(after);
    for (const auto& [which, text] : wholes)
      if (status.ok()) status = wholeChanges.set(changed, which, text);
  }
  if (status.ok()) {
    operation.change(R::fileName, now.offset, {now.bytes, R::size}, {after, R::size});
    wholeChanges.planInto(operation);
    status = operation.commit([&] { said(done); });
  }
  return couldNot(std::move(status), "save the change to", R::fileName);
}

// " (1 on loan)", what a prompt with `Aside::onLoan` says beside the
// copies on the shelf, for every field of `kind` that has one; told when
// the loans could not be counted (said).
template <class R> Status asides(const Kind<R>& kind, const R& record, std::vector<std::string>& said) {
  for (const Field<R>& field : kind.fields) {
    said.emplace_back();
    if (field.aside != Aside::onLoan) continue;
    long long open = 0;
    if (Status status = kind.openLoans(record, open); !status.ok()) return couldNot(status, "read", status.file());
    said.back() = " (" + std::to_string(open) + " on loan)";
  }
  return {};
}

template <class R> Status edit(const Kind<R>& kind, const Finder<R>& find) {
  if (Status status = folderWritable({R::fileName, wholeText::fileName}); !status.ok()) return status;
  FieldKey key;
  Found shown;
  if (Status found = lookUp<R>(find, key, shown); !found.ok()) return found;
  R record = decode<R>(shown.bytes);
  std::vector<std::string> aside;
  if (Status counted = asides(kind, record, aside); !counted.ok()) return counted;
  texts::WholeTexts wholeTexts;
  if (Status read = wholeTexts.load(); !read.ok()) return couldNot(read, "read", wholeText::fileName);
  std::vector<const fields::Rule*> changedKeys;
  WholeAnswers wholes;
  for (std::size_t at = 0; at < kind.fields.size(); ++at) {
    const Field<R>& field = kind.fields[at];
    Answer answer;
    Status end;
    while ((answer = askOnce(field, record, shown.offset, aside[at], wholeTexts, wholes, end)) == Answer::again) {
    }
    if (answer == Answer::ended) return end;  // nothing is changed
    if (answer == Answer::changed && field.rule->taken) changedKeys.push_back(field.rule);
  }
  char after[sizeof Found::bytes];
  encode(record, after);
  return replaceRecord(kind, {&key, 1}, shown.bytes, after, std::string(kind.noun) + " updated\n", changedKeys, wholes);
}

// Ok when the record has no open loans; told when it has (said why it
// stays); a count that failed keeps the record too.
template <class R> Status keptForLoans(const Kind<R>& kind, const R& record) {
  long long open = 0;
  if (Status status = kind.openLoans(record, open); !status.ok()) return couldNot(status, "read", status.file());
  if (open == 0) return {};
  out::text("Not deleted: " + out::count(static_cast<std::uint64_t>(open), "loan", "loans") + " of this " +
            lowered(kind.noun) + (open == 1 ? " is open\n" : " are open\n"));
  return Status::told();
}

// The holds that end with `record`, into `holds`, said before the
// question when there are any.
template <class R> Status holdsEnding(const Kind<R>& kind, const R& record, std::vector<ActiveHold>& holds) {
  if (Status status = kind.holdsOf(record, holds); !status.ok()) return couldNot(status, "read", hold::fileName);
  if (!holds.empty())
    out::text("This " + lowered(kind.noun) + " has " + out::count(holds.size(), "hold", "holds") +
              ", which the deletion ends\n");
  return {};
}

// Under the writers' lock: the holds that end with `record`, planned in
// `events`, when they are still those the question told of.
template <class R> Status planHoldsEnding(const Kind<R>& kind, const R& record, std::size_t told, HoldEvents& events) {
  std::vector<ActiveHold> holds;
  if (Status status = kind.holdsOf(record, holds); !status.ok()) return status;
  if (holds.size() > told)
    return Status::refusal("a hold on it was placed at another console meanwhile: nothing was deleted");
  planEnding(events, holds);
  return {};
}

template <class R> Status removeRecord(const Kind<R>& kind, const Finder<R>& find) {
  // The deletion writes its copy as a new file beside the old, and may end
  // holds.
  if (Status status = folderWritable({R::fileName, hold::fileName, wholeText::fileName}, true); !status.ok())
    return status;
  FieldKey key;
  Found shown;
  if (Status found = lookUp<R>(find, key, shown); !found.ok()) return found;
  R record = decode<R>(shown.bytes);
  showOne(record);
  // The loan files as the count saw them: while neither changes, neither
  // does the count.
  const LoanFiles counted;
  if (Status kept = keptForLoans(kind, record); !kept.ok()) return kept;
  std::vector<ActiveHold> holds;
  if (Status read = holdsEnding(kind, record, holds); !read.ok()) return read;
  if (!askYesOrNo("Delete it? (y/n) ")) return {};
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    Found now;
    if (Status same = stillTheSame(kind, {&key, 1}, shown.bytes, now); !same.ok()) return same;
    // Asked again when another console has written a loan or a return
    // since: it may have issued a copy meanwhile.
    if (!(LoanFiles{} == counted))
      if (Status kept = keptForLoans(kind, record); !kept.ok()) return kept;
    // Ended in the same whole operation: no hold outlives its student or
    // book, and its whole texts go with it.
    HoldEvents events;
    status = planHoldsEnding(kind, record, holds.size(), events);
    if (status.ok()) events.planIn(operation);
    if (status.ok()) status = planRemoval(operation, dataFileOf<R>(), now.offset);
    texts::WholeTextChanges wholes;
    if (status.ok()) status = wholes.clear(record);
    if (status.ok()) wholes.planInto(operation);
    if (status.ok()) status = operation.commit([&] { said(std::string(kind.noun) + " deleted\n"); });
  }
  return couldNot(std::move(status), "delete the record from", R::fileName);
}

Status loansOfStudent(const student& s, long long& open) {
  return forEachOpenLoan(s.enrollNo, [&](const bookStuMap&) { ++open; });
}

Status loansOfBook(const book& b, long long& open) {
  return forEachOpenLoanOf(b.isbn, [&](const bookStuMap&) { ++open; });
}

Status noLoans(const employee&, long long&) { return {}; }

Status holdsOfThe(const student& s, std::vector<ActiveHold>& holds) { return holdsOfStudent(s.enrollNo, holds); }
Status holdsOfThe(const book& b, std::vector<ActiveHold>& holds) { return holdsOfTitle(b.isbn, holds); }
Status noHolds(const employee&, std::vector<ActiveHold>&) { return {}; }

constexpr Field<student> studentFields[] = {
    field<&student::name>("Name"), field<&student::username>("User name"), field<&student::password>("Password", true),
    field<&student::age>("Age"),   field<&student::semester>("Semester"),
};
constexpr Field<employee> employeeFields[] = {
    field<&employee::name>("Name"),
    field<&employee::username>("User name"),
    field<&employee::password>("Password", true),
    field<&employee::dob>("Date of birth"),
};
constexpr Field<book> bookFields[] = {
    field<&book::name>("Name"),
    field<&book::author>("Author"),
    field<&book::quantity>("Copies on the shelf", false, Aside::onLoan),
    field<&book::costPerUnit>("Cost per unit"),
};

const Kind<student> students{"Student", studentFields, loansOfStudent, holdsOfThe};
const Kind<employee> employees{"Employee", employeeFields, noLoans, noHolds};
const Kind<book> books{"Book", bookFields, loansOfBook, holdsOfThe};

// The book a code names (files/book_lookup.h); its ISBN as stored finds it
// first again, as an earlier record with that ISBN would have been found.
Finder<book> byCode(std::string_view code) {
  return [code](FieldKey& key, Found& found) {
    FoundBook named;
    Status status = findBookByCode(code, named);
    if (!status.ok()) return status;
    key = keyOf<&book::isbn>(named.record.isbn);
    std::memcpy(found.bytes, named.bytes, book::size);
    found.offset = named.offset;
    return status;
  };
}

}  // namespace

Status editStudent(std::int32_t enrollNo) {
  return edit(students, byKey<student>(keyOf<&student::enrollNo>(enrollNo)));
}
Status editEmployee(std::int32_t empId) { return edit(employees, byKey<employee>(keyOf<&employee::empId>(empId))); }
Status editBook(std::string_view isbn) { return edit(books, byCode(isbn)); }

Status replaceStudent(std::span<const FieldKey> keys, const student& before, const student& after,
                      std::string_view done, std::optional<std::string_view> wholeName) {
  char beforeBytes[student::size], afterBytes[student::size];
  encode(before, beforeBytes);
  encode(after, afterBytes);
  WholeAnswers wholes;
  if (wholeName) wholes.emplace_back(wholeText::studentName, *wholeName);
  return replaceRecord(students, keys, beforeBytes, afterBytes, done, {}, wholes);
}

Status deleteStudent(std::int32_t enrollNo) {
  return removeRecord(students, byKey<student>(keyOf<&student::enrollNo>(enrollNo)));
}
Status deleteEmployee(std::int32_t empId) {
  return removeRecord(employees, byKey<employee>(keyOf<&employee::empId>(empId)));
}
Status deleteBook(std::string_view isbn) { return removeRecord(books, byCode(isbn)); }

// "1 copy", "-2 copies": a count may stand below zero in a file written
// before the issue kept it from falling there.
std::string copiesOf(std::int64_t copies) { return std::to_string(copies) + (copies == 1 ? " copy" : " copies"); }

Status restock(std::string_view isbn, std::int32_t copies) {
  if (Status status = folderWritable({book::fileName}); !status.ok()) return status;
  FieldKey key;
  Found shown;
  if (Status found = lookUp<book>(byCode(isbn), key, shown); !found.ok()) return found;
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    // Counted afresh under the writers' lock: an issue or a return at
    // another console may have changed the count since it was found.
    Found now;
    if (Status found = findFirst<book>({&key, 1}, now); !found.ok()) {
      if (found.failed()) return found;
      return Status::refusal("the book was deleted at another console meanwhile: nothing was changed");
    }
    book record = decode<book>(now.bytes);
    std::int64_t shelved = std::int64_t{record.quantity} + copies;
    if (copies < 0 && shelved < 0) {
      out::text("Not restocked: " + copiesOf(record.quantity) + " on the shelf, fewer than " +
                std::to_string(-std::int64_t{copies}) + "\n");
      return Status::told();
    }
    if (shelved > INT32_MAX) {
      out::text("Not restocked: more copies than a quantity holds\n");
      return Status::told();
    }
    long long open = 0;
    if (Status counted = loansOfBook(record, open); !counted.ok()) return couldNot(counted, "read", counted.file());
    // Every byte as it was read but the quantity's, as an issue or a
    // return changes it.
    char after[book::size];
    std::memcpy(after, now.bytes, book::size);
    codec::put(after + codec::offsetOf<book, &book::quantity>(), static_cast<std::int32_t>(shelved));
    operation.change(book::fileName, now.offset, {now.bytes, book::size}, {after, book::size});
    status = operation.commit(
        [&] { said("Restocked: " + copiesOf(shelved) + " on the shelf, " + std::to_string(open) + " on loan\n"); });
  }
  return couldNot(std::move(status), "save the change to", book::fileName);
}

}  // namespace lib
