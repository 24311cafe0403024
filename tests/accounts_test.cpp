// The student and employee logins and their dashboards, run as processes
// (`library-op stulogin` / `library-op emplogin`) on hand-written files, with
// standard output and the data files compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pty.h"
#include "support.h"

namespace {

using test::bookHeader;
using test::issueHeader;

const std::string loginPrompts = "Enter username: Enter password: ";
const std::string refused = loginPrompts + "User not registerd ..\n";
const std::string studentMenu =
    "\n\nList of actions: \n\t1. Isssued books\n\t2. Edit basic detail\n\t3. Logout\nSelect any options: ";
const std::string employeeMenu =
    "\n\nList of actions: \n\t1. Book entry\n\t2. Book issue\n\t3. Logout\nSelect any options: ";
const std::string bookForm =
    "Enter book name : Enter author : Enter isbn : Enter quatity : Enter cost per unit : "
    "Book details saved successfully...\nDo you want to save more ? [y/N] ";
const std::string bookIssue =
    "Enter student enrollment no: Enter book ISBN: Enter date of issue [dd-mm-yyyy] : "
    "Enter date of return [dd-mm-yyyy] : Book issued successfully";

// The two logins are twins; most tests run over both.
const std::string logins[] = {"stulogin", "emplogin"};

bool isStudent(const std::string& login) { return login == "stulogin"; }

std::string accountFile(const test::TempDir& dir, const std::string& login) {
  return dir.file(isStudent(login) ? "stu_rec.dat" : "emp_rec.dat");
}

// What the console shows from the first prompt of a successful login up to
// the first "Select any options: ".
std::string welcome(const std::string& login, const std::string& name) {
  std::string shown = loginPrompts + "Login successfull\nWelcome .. " + name;
  return isStudent(login) ? shown + " \x01\x01" + studentMenu : shown + " \x01" + employeeMenu;
}

struct Account {
  std::string name, username, password;
};

// Writes the accounts, in order, to the file the login reads; returns its bytes.
// Students get enrolment numbers 101, 102, ...; employees ids the same way.
std::string writeAccounts(const test::TempDir& dir, const std::string& login, const std::vector<Account>& accounts) {
  std::string bytes;
  int number = 100;
  for (const Account& a : accounts) {
    ++number;
    bytes += isStudent(login) ? test::bytesOf(test::student(a.name, a.username, a.password, 20, 3, number))
                              : test::bytesOf(test::employee(a.name, a.username, a.password, {5, 3, 99}, number));
  }
  test::writeFile(accountFile(dir, login), bytes);
  return bytes;
}

test::Result session(const test::TempDir& dir, const std::string& operation, const std::string& input) {
  return test::operation(dir, {operation}, input);
}

// Why a status check failed when the guard in test::run stopped the program.
const char* const stoppedByBound = "killed by the hang guard: something looped without input";

std::set<std::string> filesIn(const test::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  return names;
}

// --- Sessions ---------------------------------------------------------------

TEST(Dashboard, StudentSessionListsIssuesAndLogsOut) {
  test::TempDir dir;
  std::string students = test::bytesOf(
      std::vector{test::student("Bob", "bob", "pw", 21, 4, 102), test::student("Ann", "ann", "secret", 20, 3, 101)});
  test::writeFile(dir.file("stu_rec.dat"), students);
  std::string issues = test::bytesOf(std::vector{test::issue("X1", 101, {5, 3, 99}, {19, 3, 99}),
                                                 test::issue("Z9", 102, {1, 1, 2020}, {2, 2, 2020}),
                                                 test::issue("Y2", 101, {1, 1, 2020}, {2, 2, 2020})});
  test::writeFile(dir.file("book_stu_map_rec.dat"), issues);

  // Selection 1 lists, 3 logs out; what follows is never read.
  test::Result result = session(dir, "stulogin", "ann\nsecret\n1\n3\n1\n");

  EXPECT_EQ(result.out,
            "Enter username: Enter password: Login successfull\n"
            "Welcome .. Ann \x01\x01\n"
            "\n"
            "List of actions: \n"
            "\t1. Isssued books\n"
            "\t2. Edit basic detail\n"
            "\t3. Logout\n"
            "Select any options: " +
                issueHeader +
                "X1 \t 101 \t 05-03-  99 \t 19-03-  99\n"
                "Y2 \t 101 \t 01-01-2020 \t 02-02-2020\n"
                "\n\nList of actions: \n" +  // two empty lines after the listing
                "\t1. Isssued books\n\t2. Edit basic detail\n\t3. Logout\nSelect any options: ");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), students);
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")), issues);
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"stu_rec.dat", "book_stu_map_rec.dat"}));
}

TEST(Dashboard, EmployeeSessionEntersABookAndIssuesItTwice) {
  test::TempDir dir;
  std::string employees = test::bytesOf(test::employee("Bo", "bo", "pw", {5, 3, 99}, 7));
  std::string students = test::bytesOf(test::student("Ann", "ann", "secret", 20, 3, 101));
  test::writeFile(dir.file("emp_rec.dat"), employees);
  test::writeFile(dir.file("stu_rec.dat"), students);
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("C", "K&R", "X1", 2, 12.5f)));

  test::Result result = session(dir, "emplogin",
                                "bo\npw\n"
                                "1\nGo\nPike\nG1\n5\n30\nn\n"           // enters a book with 5 copies
                                "2\n101\nG1\n01-02-2024\n15-02-2024\n"  // issues it
                                "2\n101\nG1\n3-2-2024\n17-2-2024\n"     // and again: sees 4 copies
                                "3\n");

  EXPECT_EQ(result.out,
            "Enter username: Enter password: Login successfull\n"
            "Welcome .. Bo \x01\n"
            "\n"
            "List of actions: \n"
            "\t1. Book entry\n"
            "\t2. Book issue\n"
            "\t3. Logout\n"
            "Select any options: " +
                bookForm + employeeMenu +             //
                bookIssue + bookHeader +              //
                "C \t K&R \t X1 \t 2 \t 12.50\n"      //
                "Go \t Pike \t G1 \t 4 \t 30.00\n" +  //
                employeeMenu +
                bookIssue + bookHeader +              //
                "C \t K&R \t X1 \t 2 \t 12.50\n"      //
                "Go \t Pike \t G1 \t 3 \t 30.00\n" +  //
                employeeMenu);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")),
            test::bytesOf(std::vector{test::book("C", "K&R", "X1", 2, 12.5f), test::book("Go", "Pike", "G1", 3, 30)}));
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")),
            test::bytesOf(std::vector{test::issue("G1", 101, {1, 2, 2024}, {15, 2, 2024}),
                                      test::issue("G1", 101, {3, 2, 2024}, {17, 2, 2024})}));
  EXPECT_EQ(test::readFile(dir.file("emp_rec.dat")), employees);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), students);

  // The student then finds both issues under selection 1.
  EXPECT_EQ(session(dir, "stulogin", "ann\nsecret\n1\n3\n").out,  //
            welcome("stulogin", "Ann") + issueHeader +
                "G1 \t 101 \t 01-02-2024 \t 15-02-2024\n"
                "G1 \t 101 \t 03-02-2024 \t 17-02-2024\n" +
                studentMenu);
}

// --- Who logs in -------------------------------------------------------------

TEST(Login, FirstRecordHoldingBothAnswersExactlyLogsIn) {
  const std::string name19(19, 'u'), password19(19, 'p');
  const std::vector<Account> accounts = {
      {"First", "dup", "one"}, {"Second", "dup", "two"},     {"Third", "dup", "one"},
      {"Blank", "", ""},       {"Long", name19, password19}, {"Lower", "ab", "x"},
  };
  struct Case {
    std::string username, password;
    std::string who;  // the greeted name; empty when nobody logs in
  };
  const Case cases[] = {
      {"dup", "one", "First"},   // the earlier of two records with the same answers
      {"dup", "two", "Second"},  // the scan goes on past a name with another password
      {"", "", "Blank"},
      {name19, password19, "Long"},
      {name19 + "u", password19, ""},  // 20 bytes whose first 19 are a stored user name
      {name19, password19 + "p", ""},
      {"Ab", "x", ""},
      {"ab", "X", ""},
      {"ab ", "x", ""},
      {"dup", "three", ""},            // right name, wrong password: as an unknown name
      {"", std::string(25, 'x'), ""},  // an over-long password is never cut to the empty one stored
      {"nobody", "one", ""},
      {"", "x", ""},
  };
  for (const std::string& login : logins) {
    for (const Case& c : cases) {
      SCOPED_TRACE(login + " as \"" + c.username + "\" / \"" + c.password + "\"");
      test::TempDir dir;
      std::string stored = writeAccounts(dir, login, accounts);
      test::Result result = session(dir, login, c.username + "\n" + c.password + "\n3\n");
      EXPECT_EQ(result.out, c.who.empty() ? refused : welcome(login, c.who));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(test::readFile(accountFile(dir, login)), stored);
    }
  }
}

TEST(Login, MissingFileLogsNobodyInAndCreatesNothing) {
  for (const std::string& login : logins) {
    for (const std::string input : {"ann\nsecret\n3\n", "\n\n3\n"}) {
      SCOPED_TRACE(login + " with " + input);
      test::TempDir dir;
      test::Result result = session(dir, login, input);
      EXPECT_EQ(result.out, refused);
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(filesIn(dir).empty());
    }
  }
}

// --- End of input --------------------------------------------------------------

TEST(Login, InputEndingBeforeBothAnswersLogsNobodyIn) {
  struct Case {
    std::string input, shown;
  };
  for (const std::string& login : logins) {
    const Case cases[] = {
        {"", "Enter username: "},
        {"ann\n", loginPrompts},  // nothing after the password prompt
        {"ann", loginPrompts},
        {"ann\nsecret", welcome(login, "Ann")},  // a last line without a line break is an answer
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(login + " with \"" + c.input + "\"");
      test::TempDir dir;
      writeAccounts(dir, login, {{"Ann", "ann", "secret"}});
      test::Result result = session(dir, login, c.input);
      ASSERT_EQ(result.status, 0) << stoppedByBound;
      EXPECT_EQ(result.out, c.shown);
    }
  }
}

TEST(Dashboard, EndOfInputEndsItAsLogoutDoes) {
  struct Case {
    std::string login, afterLogin, shown;
  };
  const Case cases[] = {
      {"stulogin", "", ""},
      {"stulogin", "1\n", issueHeader + "No record found\n" + studentMenu},
      {"emplogin", "", ""},
      {"emplogin", "4\n", employeeMenu},
      // Inside an action: the action writes nothing more, and the menu ends
      // there, as at its own prompt, without showing itself again.
      {"stulogin", "2\n", "Enter current password : "},
      {"emplogin", "1\nGo\n", "Enter book name : Enter author : "},
      {"emplogin", "2\n101\n", "Enter student enrollment no: Enter book ISBN: "},
      {"emplogin", "2\n101\nX1\n05-03-2024\n", bookIssue.substr(0, bookIssue.find("Book issued"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login + " with \"" + c.afterLogin + "\"");
    test::TempDir dir;
    writeAccounts(dir, c.login, {{"Ann", "ann", "secret"}});  // enrolment number 101
    std::string books = test::bytesOf(test::book("C", "K&R", "X1", 2, 12.5f));
    test::writeFile(dir.file("book_rec.dat"), books);
    if (!isStudent(c.login)) writeAccounts(dir, "stulogin", {{"Ann", "ann", "secret"}});
    test::Result result = session(dir, c.login, "ann\nsecret\n" + c.afterLogin);
    ASSERT_EQ(result.status, 0) << stoppedByBound;
    EXPECT_EQ(result.out, welcome(c.login, "Ann") + c.shown);
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), books);
    EXPECT_FALSE(test::exists(dir.file("book_stu_map_rec.dat")));
  }
}

// --- The menu ------------------------------------------------------------------

TEST(Dashboard, AnswersOutsideTheMenuShowItAgainAndDoNothing) {
  // Numbers outside the menu, a word, a lone sign and a number past int32.
  for (const std::string& login : logins) {
    SCOPED_TRACE(login);
    test::TempDir dir;
    std::string stored = writeAccounts(dir, login, {{"Ann", "ann", "secret"}});
    test::Result result = session(dir, login, "ann\nsecret\n0\n4\n-1\nabc\n+\n99999999999\n3\n");
    const std::string& menu = isStudent(login) ? studentMenu : employeeMenu;
    std::string expected = welcome(login, "Ann");
    for (int i = 0; i < 6; ++i) expected += menu;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readFile(accountFile(dir, login)), stored);
    EXPECT_EQ(filesIn(dir).size(), 1u);
  }
}

TEST(Dashboard, SelectionWithoutANumberNeverRepeatsTheLastAction) {
  {
    // The lines after "next" would make a whole second issue if it ran again;
    // as selections they do nothing (4 and 0 are outside the menu).
    SCOPED_TRACE("book issue");
    test::TempDir dir;
    writeAccounts(dir, "emplogin", {{"Bo", "bo", "pw"}});
    test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "secret", 20, 3, 4)));
    test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("C", "K&R", "X1", 10, 12.5f)));
    test::Result result = session(dir, "emplogin",
                                  "bo\npw\n2\n4\nX1\n05-03-2024\n19-03-2024\nnext\n4\nX1\n0-0-0\n0-0-0\n3\n");
    std::string expected = welcome("emplogin", "Bo") + bookIssue + bookHeader + "C \t K&R \t X1 \t 9 \t 12.50\n";
    for (int i = 0; i < 6; ++i) expected += employeeMenu;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")),
              test::bytesOf(test::issue("X1", 4, {5, 3, 2024}, {19, 3, 2024})));
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), test::bytesOf(test::book("C", "K&R", "X1", 9, 12.5f)));
  }
  {
    // The rest of the selection's line is thrown away, not taken as the next one.
    SCOPED_TRACE("issued books");
    test::TempDir dir;
    writeAccounts(dir, "stulogin", {{"Ann", "ann", "secret"}});
    test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(test::issue("X1", 101, {5, 3, 99}, {19, 3, 99})));
    test::Result result = session(dir, "stulogin", "ann\nsecret\n1 1\nx\n3\n");
    EXPECT_EQ(result.out, welcome("stulogin", "Ann") + issueHeader + "X1 \t 101 \t 05-03-  99 \t 19-03-  99\n" +
                              studentMenu + studentMenu);
    EXPECT_EQ(result.status, 0);
  }
}

// --- At a terminal ---------------------------------------------------------------

TEST(Login, PasswordIsNotEchoedAtATerminal) {
  for (const std::string& login : logins) {
    SCOPED_TRACE(login);
    test::TempDir dir;
    writeAccounts(dir, login, {{"Ann", "annuser", "hunter2"}});
    test::PtySession terminal(LIBRARY_OP_EXE, {login}, dir.path());
    terminal.readUntil("Enter username: ");
    // The line editor takes the terminal and shows what is typed itself.
    ASSERT_TRUE(terminal.echoBecomes(false));
    terminal.type("annuser\n");
    EXPECT_EQ(terminal.readUntil("Enter password: "), "annuser\r\nEnter password: ");
    EXPECT_FALSE(terminal.echoing());
    terminal.type("hunter2\n");
    // The Enter is not echoed either, so the program ends the line itself.
    EXPECT_EQ(terminal.readUntil("Login successfull"), "\r\nLogin successfull");
    terminal.readUntil("Select any options: ");
    ASSERT_TRUE(terminal.echoBecomes(false));
    terminal.type("3\n");
    EXPECT_EQ(terminal.readToEnd(), "3\r\n");
    EXPECT_EQ(terminal.wait(), 0);
    EXPECT_TRUE(terminal.echoing());
  }
}

}  // namespace
