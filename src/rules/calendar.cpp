#include "rules/calendar.h"

#include "fields/dates.h"

namespace lib {

bool isOpenDay(const date&) { return true; }

date defaultDueDate(const date& from, int days) { return addDays(from, days).value_or(from); }

date afterOpenDays(const date& from, int openDays) { return addDays(from, openDays).value_or(from); }

}  // namespace lib
