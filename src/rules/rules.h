// The library's rules: what library.conf in the data folder sets, each key
// with its default, LIBRARY_LOAN_DAYS over the loan period. The defaults
// are a library without limits or closed days, as a folder without the
// file has always worked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "records/records.h"

namespace lib {

struct Rules {
  struct Library {
    std::string name = "Library";  // printed on notices
    int lastSemester = 12;         // students past it are leavers at the year's end
  } library;
  struct Loans {
    int days = 14;  // the loan period
    int most = 0;   // open loans a student may have at once (0: no limit)
    bool oneCopyPerTitle = false;
    bool blockWhenOverdue = false;
    int renewals = 0;  // renewals of one loan (0: no limit)
  } loans;
  struct Holds {
    int keepDays = 7;  // open days a caught copy waits on the hold shelf
    int most = 3;      // holds a student may have waiting
  } holds;
  struct Calendar {
    std::vector<int> closedWeekdays;            // 0 Monday .. 6 Sunday
    std::vector<std::pair<date, date>> closed;  // days and ranges, both ends closed
    std::vector<date> termEnds;                 // in order
  } calendar;
  struct Notices {
    int dueDays = 7;  // what "due soon" means
  } notices;
};

// The rules in force for this run.
const Rules& rules();

}  // namespace lib
