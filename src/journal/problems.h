// What `check` says of the journal, the writers' lock and the temporaries.
#pragma once

#include <string>
#include <vector>

namespace lib {

// Each problem as "NAME: WHAT", none when all is well.
std::vector<std::string> journalProblems();

}  // namespace lib
