#include "accounts/accounts.h"

#include "circulation/circulation.h"
#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "forms/forms.h"
#include "listings/listings.h"
#include "records/file.h"

namespace lib {
namespace {

constexpr std::int32_t logout = 3;

// Asks for a user name and password and hands the first record holding both,
// exactly, to the dashboard. An answer too long for a field logs into no
// record; a login whose answers are not both given logs nobody in.
template <class R> void login(void (*dashboard)(R)) {
  std::optional<R> found;
  {
    Scanner<R> file;  // closed before the dashboard starts
    out::text("Enter username: ");
    std::optional<Line> username = readLine();
    if (!username) return;
    std::optional<Line> password = readPassword("Enter password: ");
    if (!password) return;
    if (!username->tooLong && !password->tooLong) {
      found = file.findFirst({keyOf<&R::username>(username->text), keyOf<&R::password>(password->text)});
      if (!file.status().ok()) {
        reportFailure(file.status().message("read", R::fileName));
        return;
      }
    }
  }
  if (!found) {
    out::text("User not registerd ..\n");
    return;
  }
  out::text("Login successfull\n");
  dashboard(*found);
}

// Greets the user once, then shows the menu after every action until logout
// or the end of input. A selection that holds no number does nothing.
template <class Act> void dashboard(const TextField& name, std::string_view marks, std::string_view entries, Act act) {
  // The name is stored text: at a terminal its control bytes show as '?'.
  out::Row().text("Welcome .. ").text(name);
  out::text(marks);
  for (;;) {
    out::text("\n\nList of actions: \n");
    out::text(entries);
    out::text("\nSelect any options: ");
    std::int32_t selection = 0;
    Read read = readInt(selection);
    if (read == Read::endOfInput) return;
    discardPendingInput();
    if (read != Read::value) continue;
    if (selection == logout) return;
    act(selection);
  }
}

}  // namespace

void stulogin() { login<student>(studashboard); }
void emplogin() { login<employee>(empdashboard); }

void studashboard(student loggedIn) {
  dashboard(loggedIn.name, " \x01\x01", "\t1. Isssued books\n\t2. Edit basic detail\n\t3. Logout",
            [&](std::int32_t selection) {
              if (selection == 1) showIssuedBooks(loggedIn.enrollNo);
            });
}

void empdashboard(employee loggedIn) {
  dashboard(loggedIn.name, " \x01", "\t1. Book entry\n\t2. Book issue\n\t3. Logout", [](std::int32_t selection) {
    if (selection == 1) bookEntry();
    if (selection == 2) bookRelease();
  });
}

}  // namespace lib
