// The student and employee logins, and the dashboards they open.
#pragma once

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
Status studashboard(student loggedIn, Teller tell);
Status empdashboard(employee loggedIn, Teller tell);

}  // namespace lib
