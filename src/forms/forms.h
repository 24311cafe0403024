// The three entry forms: each asks for the fields of one record, appends it,
// confirms, and asks whether to enter another.
#pragma once

namespace lib {

void registerstu();
void registeremp();
void bookEntry();

}  // namespace lib
