#include "interchange/columns.h"

#include <type_traits>

#include "texts/texts.h"

namespace lib::interchange {
namespace {

enum class Export { yes, never };
enum class Import { checked, never };

template <auto member>
constexpr Column column(std::string_view name, Export exported = Export::yes, Import imported = Import::checked) {
  using R = typename MemberOf<member>::record;
  using F = typename MemberOf<member>::field;
  Kind kind = std::is_same_v<F, TextField> ? Kind::text
              : std::is_same_v<F, float>   ? Kind::decimal
              : std::is_same_v<F, date>    ? Kind::date
                                           : Kind::integer;
  if (imported == Import::never) return {name, kind, codec::offsetOf<R, member>(), exported == Export::yes};
  const fields::Rule& rule = fields::ruleOf<member>;
  Use use = rule.isKey() ? Use::key : rule.needed ? Use::required : Use::plain;
  return {name, kind, codec::offsetOf<R, member>(), exported == Export::yes, use, &rule, texts::wholeOf<member>};
}

// A column of a file that is never imported, whose fields have no rules.
template <auto member> constexpr Column exportedOnly(std::string_view name) {
  using R = typename MemberOf<member>::record;
  using F = typename MemberOf<member>::field;
  Kind kind = std::is_same_v<F, TextField> ? Kind::text : std::is_same_v<F, date> ? Kind::date : Kind::integer;
  return {name, kind, codec::offsetOf<R, member>(), true};
}

// The password stays listed though it is not exported, because coversRecord counts its bytes too.
constexpr Column studentColumns[] = {
    column<&student::name>("name"),
    column<&student::username>("username"),
    column<&student::password>("password", Export::never),
    column<&student::age>("age"),
    column<&student::semester>("semester"),
    column<&student::enrollNo>("enrollNo"),
};

// Record order, not the order of the entry form, which asks for empId before dob.
constexpr Column employeeColumns[] = {
    column<&employee::name>("name"),
    column<&employee::username>("username"),
    column<&employee::password>("password", Export::never),
    column<&employee::dob>("dob"),
    column<&employee::empId>("empId"),
};

constexpr Column bookColumns[] = {
    column<&book::name>("name"),         column<&book::author>("author"),           column<&book::isbn>("isbn"),
    column<&book::quantity>("quantity"), column<&book::costPerUnit>("costPerUnit"),
};

constexpr Column issueColumns[] = {
    column<&bookStuMap::isbn>("isbn", Export::yes, Import::never),
    column<&bookStuMap::enrollNo>("enrollNo", Export::yes, Import::never),
    column<&bookStuMap::doi>("doi", Export::yes, Import::never),
    column<&bookStuMap::dor>("dor", Export::yes, Import::never),
};

constexpr Column holdColumns[] = {
    exportedOnly<&hold::isbn>("isbn"), exportedOnly<&hold::enrollNo>("enrollNo"), exportedOnly<&hold::event>("event"),
    exportedOnly<&hold::day>("day"),   exportedOnly<&hold::recorded>("recorded"),
};

constexpr Column renewalColumns[] = {
    exportedOnly<&renewal::issueNo>("issueNo"),     exportedOnly<&renewal::isbn>("isbn"),
    exportedOnly<&renewal::enrollNo>("enrollNo"),   exportedOnly<&renewal::doi>("doi"),
    exportedOnly<&renewal::renewedOn>("renewedOn"), exportedOnly<&renewal::dueBefore>("dueBefore"),
    exportedOnly<&renewal::dueAfter>("dueAfter"),
};

// Decimal shares the default with integer, so a float has to be encoded as wide as an int32.
constexpr std::size_t widthOf(Kind kind) {
  switch (kind) {
    case Kind::text:
      return codec::width<TextField>;
    case Kind::date:
      return codec::width<date>;
    default:
      return codec::width<std::int32_t>;
  }
}

// Each column starts where the one before it ends and the last ends with
// the record: every byte of an imported record is set from the row.
template <class R> constexpr bool coversRecord(std::span<const Column> columns) {
  std::size_t at = 0;
  for (const Column& c : columns) {
    if (c.offset != at) return false;
    at += widthOf(c.kind);
  }
  return at == R::size;
}
static_assert(coversRecord<student>(studentColumns));
static_assert(coversRecord<employee>(employeeColumns));
static_assert(coversRecord<book>(bookColumns));
static_assert(coversRecord<bookStuMap>(issueColumns));
static_assert(coversRecord<hold>(holdColumns));
static_assert(coversRecord<renewal>(renewalColumns));

// The table's key column of that kind; null when it has none.
constexpr const Column* keyOfKind(std::span<const Column> columns, Kind kind) {
  // The first match is enough, since keysFit allows no second key of a kind.
  for (const Column& c : columns)
    if (c.use == Use::key && c.kind == kind) return &c;
  return nullptr;
}

// At most one key of each kind, and keys only of text and whole numbers:
// the duplicate check keeps one hash and one number a row.
constexpr bool keysFit(std::span<const Column> columns) {
  int text = 0, integer = 0;
  for (const Column& c : columns) {
    if (c.use != Use::key) continue;
    if (c.kind == Kind::text)
      ++text;
    else if (c.kind == Kind::integer)
      ++integer;
    else
      return false;
  }
  // A table with no keys passes with 0 and 0, as the issue columns do.
  return text <= 1 && integer <= 1;
}
static_assert(keysFit(studentColumns) && keysFit(employeeColumns) && keysFit(bookColumns) && keysFit(issueColumns));

// The columns export leaves out, which an update may too and then keeps
// from the record, are texts: an update copies a text field's bytes.
constexpr bool leftOutAreTexts(std::span<const Column> columns) {
  for (const Column& c : columns)
    if (!c.exported && c.kind != Kind::text) return false;
  return true;
}
static_assert(leftOutAreTexts(studentColumns) && leftOutAreTexts(employeeColumns) && leftOutAreTexts(bookColumns));

constexpr Table tables[] = {
    {"students", student::fileName, student::size, studentColumns, keyOfKind(studentColumns, Kind::text),
     keyOfKind(studentColumns, Kind::integer), student::fileMode},
    {"employees", employee::fileName, employee::size, employeeColumns, keyOfKind(employeeColumns, Kind::text),
     keyOfKind(employeeColumns, Kind::integer), employee::fileMode},
    {"books", book::fileName, book::size, bookColumns, keyOfKind(bookColumns, Kind::text),
     keyOfKind(bookColumns, Kind::integer), book::fileMode},
    {"issues", bookStuMap::fileName, bookStuMap::size, issueColumns, nullptr, nullptr, 0},
    // A return has the issue record's layout, in a file of its own.
    {"returns", bookStuReturn::fileName, bookStuReturn::size, issueColumns, nullptr, nullptr, 0},
    // The events of the holds, as they were appended.
    {"holds", hold::fileName, hold::size, holdColumns, nullptr, nullptr, 0},
    {"renewals", renewal::fileName, renewal::size, renewalColumns, nullptr, nullptr, 0},
};

}  // namespace

// The match is exact and case-sensitive: "books" finds its table, "Books" gives null. The result
// points to static storage and is never freed.
const Table* tableNamed(std::string_view word) {
  for (const Table& table : tables)
    if (table.word == word) return &table;
  return nullptr;
}

}  // namespace lib::interchange
