// One pass over a data file that looks at each record's bytes in place and
// decodes only the records it wants: listings and the open-loan count read
// millions of records this way, and most of them are not wanted.
#pragma once

#include <cstdint>
#include <span>

#include "records/file.h"

namespace lib {

// Calls `visit` with each record whose bytes `wanted` accepts, in file order.
// The status is ok at the end of the records (and for a missing file) and the
// read error otherwise.
template <class R, class Wanted, class Visit> Status forEachRecord(Wanted wanted, Visit visit) {
  Scanner<R> file;
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* bytes = block.data(); bytes != block.data() + block.size(); bytes += R::size)
      if (wanted(bytes)) visit(decode<R>(bytes));
  }
  return file.status();
}

inline constexpr auto everyRecord = [](const char*) { return true; };

// Accepts the issue or return records of the student `enrollNo`, comparing
// the number in place.
inline auto ofStudent(std::int32_t enrollNo) {
  return [enrollNo](const char* bytes) {
    std::int32_t number;
    codec::get(bytes + codec::offsetOf<bookStuMap, &bookStuMap::enrollNo>(), number);
    return number == enrollNo;
  };
}

}  // namespace lib
