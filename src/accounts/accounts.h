// The student and employee logins, and the dashboards they open.
#pragma once

#include "records/records.h"

namespace lib {

void stulogin();
void emplogin();
void studashboard(student loggedIn);
void empdashboard(employee loggedIn);

}  // namespace lib
