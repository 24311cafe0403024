#include "files/book_lookup.h"

#include <cstring>
#include <optional>
#include <string>

#include "files/scanner.h"
#include "records/isbn.h"

namespace lib {
namespace {

void keep(const RawScanner& books, const char* bytes, FoundBook& found) {
  std::memcpy(found.bytes, bytes, book::size);
  found.record = decode<book>(bytes);
  found.offset = books.offsetOfLast();
}

}  // namespace

Status findBookByCode(std::string_view code, FoundBook& found) {
  RawScanner books(book::fileName, book::size);
  // A text too long for the field is no stored ISBN as it is, but may name
  // one with the blanks around it left out.
  if (std::optional<TextField> exact = TextField::from(code)) {
    FieldKey key = keyOf<&book::isbn>(*exact);
    if (const char* bytes = books.find({&key, 1})) {
      keep(books, bytes, found);
      return {};
    }
    if (!books.status().ok()) return books.status().in(book::fileName);
    books.rewind();
  }
  const std::string same = isbn::sameBookKey(code);
  if (same.empty()) return Status::notFound();
  if (const char* bytes = books.findSameBook(same)) {
    keep(books, bytes, found);
    return {};
  }
  return books.status().ok() ? Status::notFound() : books.status().in(book::fileName);
}

}  // namespace lib
