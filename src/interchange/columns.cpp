#include "interchange/columns.h"

#include <type_traits>

namespace lib::interchange {
namespace {

enum class Export { yes, never };

template <auto member> constexpr Column column(std::string_view name, Export exported = Export::yes) {
  using R = typename MemberOf<member>::record;
  using F = typename MemberOf<member>::field;
  Kind kind = std::is_same_v<F, TextField> ? Kind::text
              : std::is_same_v<F, float>   ? Kind::decimal
              : std::is_same_v<F, date>    ? Kind::date
                                           : Kind::integer;
  return {name, kind, codec::offsetOf<R, member>(), exported == Export::yes};
}

constexpr Column studentColumns[] = {
    column<&student::name>("name"),
    column<&student::username>("username"),
    column<&student::password>("password", Export::never),
    column<&student::age>("age"),
    column<&student::semester>("semester"),
    column<&student::enrollNo>("enrollNo"),
};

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
    column<&bookStuMap::isbn>("isbn"),
    column<&bookStuMap::enrollNo>("enrollNo"),
    column<&bookStuMap::doi>("doi"),
    column<&bookStuMap::dor>("dor"),
};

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

template <class R> Status appendEncoded(std::span<const char> records) { return Appender<R>().appendEncoded(records); }

constexpr Table tables[] = {
    {"students", student::fileName, student::size, studentColumns, appendEncoded<student>},
    {"employees", employee::fileName, employee::size, employeeColumns, appendEncoded<employee>},
    {"books", book::fileName, book::size, bookColumns, appendEncoded<book>},
    {"issues", bookStuMap::fileName, bookStuMap::size, issueColumns, nullptr},
};

}  // namespace

const Table* tableNamed(std::string_view word) {
  for (const Table& table : tables)
    if (table.word == word) return &table;
  return nullptr;
}

}  // namespace lib::interchange
