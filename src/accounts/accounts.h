// The student and employee logins, and the dashboards they open.
#pragma once

#include <functional>

#include "io/status.h"
#include "records/records.h"

namespace lib {

// Says an operation's end at once, as the program's edge does, and gives the
// exit status it calls for: handed in by the edge, so that an action run
// from a menu says its failure before the menu shows again.
using Teller = int (*)(const Status& status);

// Each ends in ok, or told when an action it ran failed (said through
// `tell`), or in why the login itself failed, for the edge to say.
Status stulogin(Teller tell);
Status emplogin(Teller tell);
// The employee login's questions and checks, as `emplogin` asks them, then
// `session` for the employee logged in instead of their menu.
Status emploginThen(const std::function<Status(const employee&)>& session);
Status studashboard(student loggedIn, Teller tell);
Status empdashboard(employee loggedIn, Teller tell);

}  // namespace lib
