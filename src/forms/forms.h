// The three entry forms: each asks for the fields of one record, appends it,
// confirms, and asks whether to enter another.
#pragma once

#include "io/status.h"

namespace lib {

// Each ends in a Status for the edge to say.
Status registerstu();
Status registeremp();
Status bookEntry();

}  // namespace lib
