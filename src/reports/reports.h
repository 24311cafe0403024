// The reports an office asks for, each a listing at the terminal or CSV for
// a spreadsheet, each reading every file it needs once; the notices for the
// families; and the year's end, which moves every student up a semester.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/status.h"
#include "records/records.h"

namespace lib::reports {

struct Form {
  bool csv = false;
  bool all = false;  // mostBorrowed: every title, not the first 20
  std::string svg;   // loansPerMonth: also the chart as an SVG picture here
  int width = 0;     // loansPerMonth: the terminal's columns (0: as it says)
};

// Titles by their loans made from `from` to `to` (each end included; every
// loan when there is none), most first, the first 20 unless `all`; a
// renewal is not a loan, and those made in the period are counted apart.
Status mostBorrowed(const std::optional<date>& from, const std::optional<date>& to, const Form& form);
// Loans made and books returned in each month of `year`: a table, then a
// bar chart scaled to the terminal's width (and an SVG picture of it).
Status loansPerMonth(std::int32_t year, const Form& form);
// Students who borrowed nothing on or after `since`, with their semester.
Status inactiveStudents(const date& since, const Form& form);
// Books never lent, with their quantity.
Status neverLent(const Form& form);
// Loans still out whose due date is before `day`, grouped by the students'
// semester: the counts first, then each loan with its days late.
Status overdueBySemester(const date& day, const Form& form);
// The library in figures on `day`, the holds as the queue stands then.
Status summary(const date& day, const Form& form);

}  // namespace lib::reports
