// The headers and rows of the full listings of students, books and
// employees, which the searches write too.
#pragma once

#include <string>
#include <string_view>

#include "console/output.h"
#include "records/records.h"

namespace lib::rows {

// Passwords are never shown: every row carries the same mask.
inline constexpr std::string_view passwordMask = "********";

inline const std::string studentHeader = "\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n" + std::string(63, '-') +
                                         "\n";
inline const std::string bookHeader = "Name \t\t author \t ISBN \t Quantity \t Unit price\n" + std::string(55, '-') +
                                      "\n";
inline const std::string employeeHeader = "\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n" + std::string(63, '-') + "\n";

// A stored text in a row: a record's field, or a whole title or name
// (texts/texts.h), which only a row of a `Piece` has room for.
[[gnu::always_inline]] inline void storedText(out::Row& row, const TextField& field) { row.text(field); }
inline void storedText(out::Row& row, std::string_view whole) { row.stored(whole); }

// Lambdas rather than functions, so that each listing's loop has its row
// writer inlined. The ones "with" a name, or a title and an author, show
// those given: the record's own fields in the listings, their whole texts
// in the searches.
inline constexpr auto studentRowWith = [](out::Row & row, const student& s, const auto& name)
    __attribute__((always_inline)) {
  storedText(row, name);
  row.character('\t').integer(s.age).character('\t').integer(s.semester).text(" \t ");
  row.integer(s.enrollNo).character('\t').text(s.username).character('\t').text(passwordMask).character('\n');
};
inline constexpr auto studentRow = [](out::Row & row, const student& s) __attribute__((always_inline)) {
  studentRowWith(row, s, s.name);
};

inline constexpr auto bookRowWith = [](out::Row & row, const book& b, const auto& name, const auto& author)
    __attribute__((always_inline)) {
  storedText(row, name);
  row.text(" \t ");
  storedText(row, author);
  row.text(" \t ").text(b.isbn).text(" \t ");
  row.integer(b.quantity).text(" \t ").fixed2(b.costPerUnit).character('\n');
};
inline constexpr auto bookRow = [](out::Row & row, const book& b) __attribute__((always_inline)) {
  bookRowWith(row, b, b.name, b.author);
};

inline constexpr auto employeeRow = [](out::Row & row, const employee& e) __attribute__((always_inline)) {
  row.text(e.name).text(" \t ").integer(e.empId).text(" \t ");
  row.integer(e.dob.day).character('-').integer(e.dob.month).character('-').integer(e.dob.year).character('\t');
  row.text(e.username).text(" \t  ").text(passwordMask).text(" \n");
};

}  // namespace lib::rows
