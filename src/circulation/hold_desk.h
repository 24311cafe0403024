// The holds desk: placing and cancelling a hold, and the queues listed. A
// hold is placed only for a title with no copy on the shelf for its student,
// one a title, and no more than the rules let a student have waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "io/status.h"

namespace lib {

// Each ends in a Status for the edge to say: told after a refusal said on
// standard output ("Not held: ...").
Status placeHold(std::int32_t enrollNo, std::string_view isbn);
Status cancelHold(std::int32_t enrollNo, std::string_view isbn);
// Every title's queue, or one title's when given: each hold with its
// student's name, caught until when or waiting since when.
Status showHolds(std::optional<std::string_view> isbn);

}  // namespace lib
