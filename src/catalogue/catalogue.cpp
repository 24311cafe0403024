#include "catalogue/catalogue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "listings/listings.h"
#include "loans/loans.h"
#include "records/file.h"
#include "records/journal.h"

namespace lib {
namespace {

// "Student updated" and the like, on the console before a held signal can
// end the program: a change that is stored is never left unsaid.
void said(std::string_view noun, std::string_view what) {
  out::text(noun);
  out::text(what);
  out::flush();
}

// One question of an edit. The field's type chooses how the answer is read
// and checked; a number must lie within `least` and `most`.
template <class R> struct Field {
  std::string_view label;
  std::variant<TextField R::*, std::int32_t R::*, float R::*, date R::*> member;
  bool secret = false;
  std::int32_t least = 0, most = INT32_MAX;
};

// What differs between the three files.
template <class R> struct Kind {
  std::string_view noun;  // as a sentence begins with it
  std::span<const Field<R>> fields;
  const char* newFileName;  // the copy a deletion writes, then renames
  // The open loans that keep a record from being deleted; nothing when they
  // could not be counted (which is reported).
  std::optional<long long> (*openLoans)(const R&);
};

// "Student" as it stands inside a sentence.
std::string lowered(std::string_view noun) {
  std::string text(noun);
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// DD-MM-YYYY or YYYY-MM-DD, as parseDate reads them, a day the
// calendar has.
std::optional<date> parseDay(std::string_view text) {
  std::optional<date> parsed = parseDate(text);
  if (!parsed) return std::nullopt;
  auto [day, month, year] = *parsed;
  if (month < 1 || month > 12 || year < 1 || day < 1) return std::nullopt;
  static constexpr int daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > daysIn[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  return parsed;
}

// Digits with at most one decimal point among or after them, as a price is
// written; nothing for a sign, an exponent or a value no float holds.
std::optional<float> parseAmount(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
      text.find('.') != text.rfind('.') || text == ".")
    return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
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

// Asks one field once; `again` after saying why the answer does not fit.
template <class R> Answer askOnce(const Field<R>& field, R& record) {
  return std::visit(
      [&](auto member) {
        auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        std::optional<Line> line;
        if constexpr (std::is_same_v<Value, TextField>) {
          if (field.secret) {
            line = readPassword(std::string(field.label) + " (empty keeps it): ");
          } else {
            writePrompt(field.label, value);
            line = readLine();
          }
        } else {
          writePrompt(field.label, value);
          line = readLine();
        }
        if (!line) return Answer::ended;
        if (!line->tooLong && line->text.length() == 0) return Answer::kept;
        if constexpr (std::is_same_v<Value, TextField>) {
          if (line->tooLong) {
            out::text("Too long: at most 19 bytes. Please try again ..\n");
            return Answer::again;
          }
          value = line->text;
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
          std::optional<std::int32_t> number;
          if (!line->tooLong) number = parseInt32(trimmed(line->text.view()));
          if (!number || *number < field.least || *number > field.most) {
            out::Row row;
            row.text("Not a whole number from ").integer(field.least).text(" to ").integer(field.most);
            row.text(". Please try again ..\n");
            return Answer::again;
          }
          value = *number;
        } else if constexpr (std::is_same_v<Value, float>) {
          std::optional<float> amount;
          if (!line->tooLong) amount = parseAmount(trimmed(line->text.view()));
          if (!amount) {
            out::text("Not an amount such as 12.50. Please try again ..\n");
            return Answer::again;
          }
          value = *amount;
        } else {
          std::optional<date> day;
          if (!line->tooLong) day = parseDay(trimmed(line->text.view()));
          if (!day) {
            out::text("Not a date as DD-MM-YYYY. Please try again ..\n");
            return Answer::again;
          }
          value = *day;
        }
        return Answer::changed;
      },
      field.member);
}

// The first record holding `key`, its bytes and offset; nothing when there
// is none or the file cannot be read (`failed` then says so).
struct Found {
  char bytes[256];
  off_t offset = 0;
};
template <class R> std::optional<Found> findFirst(const FieldKey& key, bool& failed) {
  static_assert(R::size <= sizeof Found::bytes);
  RawScanner file(R::fileName, R::size);
  failed = false;
  if (const char* record = file.find({&key, 1})) {
    Found found;
    std::memcpy(found.bytes, record, R::size);
    found.offset = file.offsetOfLast();
    return found;
  }
  if (!file.status().ok()) {
    failed = true;
    reportFailure(file.status().message("read", R::fileName));
  }
  return std::nullopt;
}

// The record as it was shown, unless reading failed or there is none (said).
template <class R> std::optional<Found> lookUp(const FieldKey& key) {
  bool failed = false;
  std::optional<Found> found = findFirst<R>(key, failed);
  if (!found && !failed) {
    out::text("No record found\n");
    failQuietly();
  }
  return found;
}

// Under the writers' lock: the record found afresh, when it is still the one
// shown; reported otherwise.
template <class R> std::optional<Found> stillTheSame(const Kind<R>& kind, const FieldKey& key, const Found& shown) {
  bool failed = false;
  std::optional<Found> now = findFirst<R>(key, failed);
  if (failed) return std::nullopt;
  if (!now || std::memcmp(now->bytes, shown.bytes, R::size) != 0) {
    reportFailure("the " + lowered(kind.noun) +
                  " was changed or deleted at another console meanwhile: nothing was changed");
    return std::nullopt;
  }
  return now;
}

template <class R> void edit(const Kind<R>& kind, const FieldKey& key) {
  std::optional<Found> shown = lookUp<R>(key);
  if (!shown) return;
  R record = decode<R>(shown->bytes);
  for (const Field<R>& field : kind.fields) {
    Answer answer;
    while ((answer = askOnce(field, record)) == Answer::again) {
    }
    if (answer == Answer::ended) return;  // nothing is changed
  }
  char after[sizeof Found::bytes];
  encode(record, after);
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok()) {
      std::optional<Found> now = stillTheSame(kind, key, *shown);
      if (!now) return;
      operation.change(R::fileName, now->offset, {now->bytes, R::size}, {after, R::size});
      status = operation.commit([&] { said(kind.noun, " updated\n"); });
    }
    if (!status.ok()) {
      reportFailure(status.message("save the change to", R::fileName));
      return;
    }
  }
}

// Says why a record with open loans stays; false when it has none. A count
// that failed (reported) keeps the record too.
template <class R> bool keptForLoans(const Kind<R>& kind, const R& record) {
  std::optional<long long> open = kind.openLoans(record);
  if (!open) return true;
  if (*open == 0) return false;
  out::text("Not deleted: " + out::count(static_cast<std::uint64_t>(*open), "loan", "loans") + " of this " +
            lowered(kind.noun) + (*open == 1 ? " is open\n" : " are open\n"));
  failQuietly();
  return true;
}

template <class R> void removeRecord(const Kind<R>& kind, const FieldKey& key) {
  std::optional<Found> shown = lookUp<R>(key);
  if (!shown) return;
  R record = decode<R>(shown->bytes);
  showOne(record);
  // The loan files as the count saw them: while neither changes, neither
  // does the count.
  const LoanFiles counted;
  if (keptForLoans(kind, record)) return;
  out::text("Delete it? (y/n) ");
  bool yes = readAnswer();
  discardPendingInput();
  if (!yes) return;
  {
    Operation operation;
    Status status = operation.status();
    if (status.ok()) {
      std::optional<Found> now = stillTheSame(kind, key, *shown);
      if (!now) return;
      // Asked again when another console has written a loan or a return
      // since: it may have issued a copy meanwhile.
      if (!(LoanFiles{} == counted) && keptForLoans(kind, record)) return;
      status = planRemoval(operation, R::fileName, R::size, now->offset, kind.newFileName);
      if (status.ok()) status = operation.commit([&] { said(kind.noun, " deleted\n"); });
    }
    if (!status.ok()) {
      reportFailure(status.message("delete the record from", R::fileName));
      return;
    }
  }
}

std::optional<long long> loansOfStudent(const student& s) {
  long long open = 0;
  if (!forEachOpenLoan(s.enrollNo, [&](const bookStuMap&) { ++open; })) return std::nullopt;
  return open;
}

std::optional<long long> loansOfBook(const book& b) {
  long long open = 0;
  if (!forEachOpenLoanOf(b.isbn, [&](const bookStuMap&) { ++open; })) return std::nullopt;
  return open;
}

std::optional<long long> noLoans(const employee&) { return 0; }

constexpr Field<student> studentFields[] = {
    {"Name", &student::name},
    {"User name", &student::username},
    {"Password", &student::password, true},
    {"Age", &student::age, false, 1, 150},
    {"Semester", &student::semester, false, 1, 20},
};
constexpr Field<employee> employeeFields[] = {
    {"Name", &employee::name},
    {"User name", &employee::username},
    {"Password", &employee::password, true},
    {"Date of birth", &employee::dob},
};
constexpr Field<book> bookFields[] = {
    {"Name", &book::name},
    {"Author", &book::author},
    {"Quantity", &book::quantity, false, 0, INT32_MAX},
    {"Cost per unit", &book::costPerUnit},
};

const Kind<student> students{"Student", studentFields, "stu_rec.dat.new", loansOfStudent};
const Kind<employee> employees{"Employee", employeeFields, "emp_rec.dat.new", noLoans};
const Kind<book> books{"Book", bookFields, "book_rec.dat.new", loansOfBook};

// An ISBN too long for its field is no stored one: it matches nothing.
std::optional<FieldKey> isbnKey(std::string_view isbn) {
  std::optional<TextField> text = TextField::from(isbn);
  if (!text) return std::nullopt;
  return keyOf<&book::isbn>(*text);
}

void noSuchBook() {
  out::text("No record found\n");
  failQuietly();
}

}  // namespace

void editStudent(std::int32_t enrollNo) { edit(students, keyOf<&student::enrollNo>(enrollNo)); }
void editEmployee(std::int32_t empId) { edit(employees, keyOf<&employee::empId>(empId)); }
void editBook(std::string_view isbn) {
  if (std::optional<FieldKey> key = isbnKey(isbn)) return edit(books, *key);
  noSuchBook();
}

void deleteStudent(std::int32_t enrollNo) { removeRecord(students, keyOf<&student::enrollNo>(enrollNo)); }
void deleteEmployee(std::int32_t empId) { removeRecord(employees, keyOf<&employee::empId>(empId)); }
void deleteBook(std::string_view isbn) {
  if (std::optional<FieldKey> key = isbnKey(isbn)) return removeRecord(books, *key);
  noSuchBook();
}

}  // namespace lib
