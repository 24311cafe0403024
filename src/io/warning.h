// What the records layer has to tell the user that is no failure (a file of
// passwords that others may read): it goes to the sink the program sets
// when it starts, so that this layer writes to no console itself. Until a
// sink is set, nothing is said.
#pragma once

#include <string_view>

namespace lib {

using WarningSink = void (*)(std::string_view message);
void setWarningSink(WarningSink sink);
void warnUser(std::string_view message);

}  // namespace lib
