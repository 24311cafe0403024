// Putting the catalogue right: editing one record of the student, employee
// or book file in place, and deleting one from its file. Each takes the
// record as the lookups do, the first one with the key (a book by the code
// typed for it, files/book_lookup.h); an unknown key is "No record found"
// and exit status 1.
//
// An edit asks for every field but the key, showing what is stored; an
// empty answer keeps it, byte for byte. A deletion shows the record, asks,
// and rewrites the file without it, every other record's bytes and order
// kept. A student with open loans, or a book with copies on loan, is not
// deleted. Both write as one whole operation, and only when the record
// found again under the writers' lock is still the one shown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "files/scanner.h"

namespace lib {

// Each ends in a Status for the edge to say: told after "No record found"
// or "Not deleted: ..." on standard output.
Status editStudent(std::int32_t enrollNo);
Status editEmployee(std::int32_t empId);
Status editBook(std::string_view isbn);

// Writes `after` over the first student record holding `keys` as one whole
// operation, when under the writers' lock it is still `before` byte for
// byte, with the whole name `wholeName` when it is given (of which `after`
// keeps the start), then says `done`; ok when stored, why not otherwise.
Status replaceStudent(std::span<const FieldKey> keys, const student& before, const student& after,
                      std::string_view done, std::optional<std::string_view> wholeName = std::nullopt);

Status deleteStudent(std::int32_t enrollNo);
Status deleteEmployee(std::int32_t empId);
Status deleteBook(std::string_view isbn);

// Adds `copies` bought to the copies on the shelf of the book `isbn` names
// (takes them off when negative), never below none: one whole operation,
// the count read afresh under the writers' lock, then "Restocked: 5 copies
// on the shelf, 1 on loan". Told after "No record found" or "Not
// restocked: ..." on standard output, nothing changed.
Status restock(std::string_view isbn, std::int32_t copies);

}  // namespace lib
