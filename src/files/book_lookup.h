// How a book is found by a code typed for it, everywhere beyond the
// system's own book issue dialogue (which keeps its exact match): the first
// book whose ISBN is the text exactly, and when none is, the first whose
// ISBN names the same book (records/isbn.h: an ISBN however it is written,
// an ISBN-10 as its ISBN-13, a shelf code without the blanks around it).
// So a scanner's 9782074762473 finds the book catalogued as
// 978-2-07-476247-3, and a code stored twice in two spellings still finds
// the one that is written as typed.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "io/status.h"
#include "records/records.h"

namespace lib {

struct FoundBook {
  book record;
  char bytes[book::size];
  off_t offset = 0;
};

// The book `code` names into `found`; not found when there is none, the
// read error (naming the file) when the file cannot be read.
Status findBookByCode(std::string_view code, FoundBook& found);

}  // namespace lib
