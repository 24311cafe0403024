#include "accounts/accounts.h"

#include "catalogue/catalogue.h"
#include "circulation/circulation.h"
#include "console/input.h"
#include "console/output.h"
#include "console/text.h"
#include "fields/ask.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "forms/forms.h"
#include "listings/listings.h"
#include "records/limits.h"
#include "texts/texts.h"

namespace lib {
namespace {

constexpr std::int32_t logout = 3;

// Asks for a user name and password and hands the first record holding both,
// exactly, to `open` (a dashboard, or the desk). An answer too long for a
// field logs into no record; a login whose answers are not both given logs
// nobody in.
template <class R, class Open> Status login(Open open) {
  std::optional<R> found;
  {
    Scanner<R> file;  // closed before the dashboard starts
    out::text("Enter username: ");
    std::optional<Line> username = readLine();
    if (!username) return {};
    std::optional<Line> password = readPassword("Enter password: ");
    if (!password) return {};
    if (!username->tooLong && !password->tooLong) {
      found = file.findFirst({keyOf<&R::username>(username->text), keyOf<&R::password>(password->text)});
      if (!file.status().ok()) return file.status().doing("read", R::fileName);
    }
  }
  if (!found) {
    out::text("User not registerd ..\n");
    hintWhenNoDataFile();
    return {};
  }
  out::text("Login successfull\n");
  return open(*found);
}

// Greets the user once, then shows the menu after every action until logout
// or the end of input. A selection that holds no number does nothing. Each
// action's end is said through `tell` before the menu shows again; told
// when one called for a failing exit status.
template <class Act>
Status dashboard(const TextField& name, std::string_view marks, std::string_view entries, Teller tell, Act act) {
  Status worst;
  // The name is stored text: at a terminal its control bytes show as '?'.
  out::Row().text("Welcome .. ").text(name);
  out::text(marks);
  for (;;) {
    out::text("\n\nList of actions: \n");
    out::text(entries);
    out::text("\nSelect any options: ");
    std::int32_t selection = 0;
    Read read = readInt(selection);
    if (read == Read::endOfInput) return worst;
    discardPendingInput();
    if (read != Read::value) continue;
    if (selection == logout) return worst;
    if (tell(act(selection)) != 0) worst = Status::told();
    // Input that ended in the action (Ctrl-D in a form) ends the menu as at
    // its own prompt: the line was ended there, and the menu is not shown
    // again to no one.
    if (inputEnded()) return worst;
  }
}

// Ends a change of the student's own details with `why`, storing nothing.
Status unchanged(std::string_view why) {
  out::text(why);
  out::text(". Nothing was changed ..\n");
  return {};
}

// What came of asking for a new text: `refused` when refused from a pipe,
// said there.
enum class Answer { kept, given, ended, refused };

// Asks, with `ask` (which writes the prompt and reads the line), for a new
// value of one of the student's texts under its field's rule (fields.h):
// the name and password are held to the rules that the forms and the staff
// edit hold them to. An empty answer keeps the text; one too long ends the
// change with `tooLong`; a refused one is asked again at a terminal and,
// from a pipe, ends the change and the menu, said as every form says it.
template <class Ask>
Answer askNewText(const fields::Rule& rule, bool secret, std::string_view tooLong, Ask ask, TextField& into,
                  std::string* whole = nullptr) {
  for (;;) {
    fields::Typed typed{inputLine(), {}};
    std::optional<Line> line = ask();
    if (!line) return Answer::ended;
    // A whole name may be longer than its field holds.
    if (rule.whole ? fields::isTooLong(rule, line->typed) : line->tooLong) {
      unchanged(tooLong);
      return Answer::ended;
    }
    // Measured as typed: a zero byte is refused, never cut at.
    if (line->typed.empty()) return Answer::kept;
    typed.text = line->typed;
    if (std::string reason = fields::refusal(rule, std::string_view(line->typed)); !reason.empty()) {
      if (fields::refuse(rule, typed, reason, secret) == fields::Asked::again) continue;
      return Answer::refused;
    }
    into = lib::text::toField(line->typed);
    if (whole) *whole = line->typed;
    return Answer::given;
  }
}

// Entry 2 of the student's menu: their name and password, once they have
// given the password they logged in with. One whole change of their record,
// made only while it is still as they logged into it; the dashboard's copy
// then follows, so that a second change asks for the new password.
Status editBasicDetail(student& loggedIn) {
  std::optional<Line> current = readPassword("Enter current password : ");
  if (!current) return {};
  if (current->tooLong || current->text.view() != loggedIn.password.view()) return unchanged("Incorrect password");
  student changed = loggedIn;
  Status read;  // a whole name that cannot be read shows as the record's own bytes
  const std::string wholeBefore = texts::wholeTextOf<&student::name>(loggedIn, read);
  std::string wholeName = wholeBefore;
  Answer name = askNewText(
      fields::ruleOf<&student::name>, false, join("Name too long: ", limits::wholeTextLimitWords),
      [&] {
        out::text("Enter student name [");
        out::stored(wholeBefore);
        out::text("] : ");
        return readLine();
      },
      changed.name, &wholeName);
  if (name == Answer::refused) return Status::told();
  if (name == Answer::ended) return {};
  Answer password = askNewText(
      fields::ruleOf<&student::password>, true, join("Password too long: ", limits::textLimitWords),
      [] { return readPassword("Enter new password (empty keeps it) : "); }, changed.password);
  if (password == Answer::refused) return Status::told();
  if (password == Answer::ended) return {};
  if (password == Answer::given) {
    std::optional<Line> again = readPassword("Enter new password again : ");
    if (!again) return {};
    if (again->tooLong || again->typed != std::string_view(changed.password.view()))
      return unchanged("The two passwords differ");
  }
  if (changed.name.bytes == loggedIn.name.bytes && wholeName == wholeBefore &&
      changed.password.bytes == loggedIn.password.bytes)
    return unchanged("Name and password kept");
  // The record the login found: the first with this user name and password.
  const FieldKey keys[] = {keyOf<&student::username>(loggedIn.username), keyOf<&student::password>(loggedIn.password)};
  std::optional<std::string_view> newName;
  if (name == Answer::given) newName = wholeName;
  Status replaced = replaceStudent(keys, loggedIn, changed, "Details saved successfully...\n", newName);
  if (replaced.ok()) loggedIn = changed;
  return replaced;
}

}  // namespace

Status stulogin(Teller tell) {
  return login<student>([&](const student& found) { return studashboard(found, tell); });
}
Status emplogin(Teller tell) {
  return login<employee>([&](const employee& found) { return empdashboard(found, tell); });
}
Status emploginThen(const std::function<Status(const employee&)>& session) { return login<employee>(session); }

Status studashboard(student loggedIn, Teller tell) {
  return dashboard(loggedIn.name, " \x01\x01", "\t1. Isssued books\n\t2. Edit basic detail\n\t3. Logout", tell,
                   [&](std::int32_t selection) {
                     if (selection == 1) return showIssuedBooks(loggedIn.enrollNo);
                     if (selection == 2) return editBasicDetail(loggedIn);
                     return Status();
                   });
}

Status empdashboard(employee loggedIn, Teller tell) {
  return dashboard(loggedIn.name, " \x01", "\t1. Book entry\n\t2. Book issue\n\t3. Logout", tell,
                   [](std::int32_t selection) {
                     if (selection == 1) return bookEntry();
                     if (selection == 2) return bookRelease();
                     return Status();
                   });
}

}  // namespace lib
