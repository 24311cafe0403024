#include "catalogue/catalogue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "fields/ask.h"
#include "fields/dates.h"
#include "files/removal.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "journal/operation.h"
#include "listings/listings.h"
#include "loans/loans.h"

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
template <class R> struct Field {
  std::string_view label;
  std::variant<TextField R::*, std::int32_t R::*, float R::*, date R::*> member;
  const fields::Rule* rule;
  bool secret = false;
};

template <auto member, class R = typename MemberOf<member>::record>
constexpr Field<R> field(std::string_view label, bool secret = false) {
  return {label, member, &fields::ruleOf<member>, secret};
}

// What differs between the three files.
template <class R> struct Kind {
  std::string_view noun;  // as a sentence begins with it
  std::span<const Field<R>> fields;
  // Counts the open loans that keep a record from being deleted into
  // `open`; not ok when they could not be counted.
  Status (*openLoans)(const R&, long long& open);
};

// "Student" as it stands inside a sentence.
std::string lowered(std::string_view noun) {
  std::string text(noun);
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void writePrompt(std::string_view label, const TextField& current) {
  out::Row row;
  row.text(label).text(" [").text(current).text("]: ");
}
void writePrompt(std::string_view label, std::int32_t current) {
  out::Row row;
  row.text(label).text(" [").integer(current).text("]: ");
}
void writePrompt(std::string_view label, float current) {
  out::Row row;
  row.text(label).text(" [").fixed2(current).text("]: ");
}
void writePrompt(std::string_view label, const date& current) {
  out::Row row;
  row.text(label).text(" (DD-MM-YYYY) [").padded(current.day, 2, '0').character('-');
  row.padded(current.month, 2, '0').character('-').padded(current.year, 4, '0').text("]: ");
}

enum class Answer { kept, changed, again, ended };

// Asks one field once; `again` after saying why the answer does not fit, at
// a terminal; `ended` with what the edit ends in as `end`: ok when input
// ended, told when the answer was refused from a pipe (said), or why a file
// could not be read. The record being edited, at `offset`, may keep its own
// key.
template <class R> Answer askOnce(const Field<R>& field, R& record, off_t offset, Status& end) {
  return std::visit(
      [&](auto member) {
        auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        fields::Typed typed{inputLine(), {}};
        std::optional<Line> line;
        if (field.secret) {
          line = readPassword(std::string(field.label) + " (empty keeps it): ");
        } else {
          writePrompt(field.label, value);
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
          answer = line->text;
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

// The record to show, into `found`: told when there is none ("No record
// found"), the failure when it cannot be read.
template <class R> Status lookUp(const FieldKey& key, Found& found) {
  Status status = findFirst<R>({&key, 1}, found);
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
// it changes (`changedKeys`) still free, then says `done`; ok when stored.
template <class R>
Status replaceRecord(const Kind<R>& kind, std::span<const FieldKey> keys, const char* before, const char* after,
                     std::string_view done, std::span<const fields::Rule* const> changedKeys = {}) {
  Operation operation;
  Status status = operation.status();
  if (status.ok()) {
    Found now;
    if (Status same = stillTheSame(kind, keys, before, now); !same.ok()) return same;
    if (Status free = keysStillFree<R>(changedKeys, now, after); !free.ok()) return free;
    operation.change(R::fileName, now.offset, {now.bytes, R::size}, {after, R::size});
    status = operation.commit([&] { said(done); });
  }
  return couldNot(std::move(status), "save the change to", R::fileName);
}

template <class R> Status edit(const Kind<R>& kind, const FieldKey& key) {
  if (Status status = folderWritable({R::fileName}); !status.ok()) return status;
  Found shown;
  if (Status found = lookUp<R>(key, shown); !found.ok()) return found;
  R record = decode<R>(shown.bytes);
  std::vector<const fields::Rule*> changedKeys;
  for (const Field<R>& field : kind.fields) {
    Answer answer;
    Status end;
    while ((answer = askOnce(field, record, shown.offset, end)) == Answer::again) {
    }
    if (answer == Answer::ended) return end;  // nothing is changed
    if (answer == Answer::changed && field.rule->taken) changedKeys.push_back(field.rule);
  }
  char after[sizeof Found::bytes];
  encode(record, after);
  return replaceRecord(kind, {&key, 1}, shown.bytes, after, std::string(kind.noun) + " updated\n", changedKeys);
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

template <class R> Status removeRecord(const Kind<R>& kind, const FieldKey& key) {
  // The deletion writes its copy as a new file beside the old.
  if (Status status = folderWritable({R::fileName}, true); !status.ok()) return status;
  Found shown;
  if (Status found = lookUp<R>(key, shown); !found.ok()) return found;
  R record = decode<R>(shown.bytes);
  showOne(record);
  // The loan files as the count saw them: while neither changes, neither
  // does the count.
  const LoanFiles counted;
  if (Status kept = keptForLoans(kind, record); !kept.ok()) return kept;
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
    status = planRemoval(operation, dataFileOf<R>(), now.offset);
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
    field<&book::quantity>("Quantity"),
    field<&book::costPerUnit>("Cost per unit"),
};

const Kind<student> students{"Student", studentFields, loansOfStudent};
const Kind<employee> employees{"Employee", employeeFields, noLoans};
const Kind<book> books{"Book", bookFields, loansOfBook};

// An ISBN too long for its field is no stored one: it matches nothing.
std::optional<FieldKey> isbnKey(std::string_view isbn) {
  std::optional<TextField> text = TextField::from(isbn);
  if (!text) return std::nullopt;
  return keyOf<&book::isbn>(*text);
}

Status noSuchBook() {
  out::text("No record found\n");
  hintWhenNoDataFile();
  return Status::told();
}

}  // namespace

Status editStudent(std::int32_t enrollNo) { return edit(students, keyOf<&student::enrollNo>(enrollNo)); }
Status editEmployee(std::int32_t empId) { return edit(employees, keyOf<&employee::empId>(empId)); }
Status editBook(std::string_view isbn) {
  if (std::optional<FieldKey> key = isbnKey(isbn)) return edit(books, *key);
  return noSuchBook();
}

Status replaceStudent(std::span<const FieldKey> keys, const student& before, const student& after,
                      std::string_view done) {
  char beforeBytes[student::size], afterBytes[student::size];
  encode(before, beforeBytes);
  encode(after, afterBytes);
  return replaceRecord(students, keys, beforeBytes, afterBytes, done);
}

Status deleteStudent(std::int32_t enrollNo) { return removeRecord(students, keyOf<&student::enrollNo>(enrollNo)); }
Status deleteEmployee(std::int32_t empId) { return removeRecord(employees, keyOf<&employee::empId>(empId)); }
Status deleteBook(std::string_view isbn) {
  if (std::optional<FieldKey> key = isbnKey(isbn)) return removeRecord(books, *key);
  return noSuchBook();
}

}  // namespace lib
