// The circulation desk: the loan period, the book issue's default dates,
// renewals, late returns, a student's history, the loans due soon, and the
// student's own name and password from their menu. Today is the test's own
// clock in a fixed zone, read as the program reads it, never a fixed date.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "fields/dates.h"
#include "fields/values.h"
#include "pty.h"
#include "support.h"

namespace {

const std::string stuFile = "stu_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string returnFile = "book_return_rec.dat";

const std::string askEnroll = "Enter student enrollment no: ";
const std::string askIsbn = "Enter book ISBN: ";
const std::string askIssue = "Enter date of issue [dd-mm-yyyy] : ";
const std::string askReturn = "Enter date of return [dd-mm-yyyy] : ";
const std::string studentMenu =
    "\n\nList of actions: \n\t1. Isssued books\n\t2. Edit basic detail\n\t3. Logout\nSelect any options: ";

// Far from the machine's own zone, wherever it is: a program that read the
// clock in another zone would be a day off for most of the day.
const std::string zone = "UTC-14";

lib::date day(const std::string& text) { return *lib::parseDate(text); }

bool same(const lib::date& a, const lib::date& b) {
  return std::tie(a.day, a.month, a.year) == std::tie(b.day, b.month, b.year);
}

lib::bookStuReturn returnOf(const std::string& isbn, int enrollNo, lib::date doi, lib::date dor) {
  return {test::issue(isbn, enrollNo, doi, dor)};
}

std::string bytesOfReturns(const std::vector<lib::bookStuReturn>& returns) {
  std::string bytes;
  for (const lib::bookStuReturn& r : returns) bytes += test::bytesOf(r);
  return bytes;
}

// Ann (7) and Bob (8), Dune (X1) and Emma (Y2).
void shelve(const test::TempDir& dir) {
  test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{test::student("Ann", "ann", "pw", 20, 3, 7),
                                                               test::student("Bob", "bob", "pb", 21, 4, 8)}));
  test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{test::book("Dune", "Herbert", "X1", 3, 2.5f),
                                                                test::book("Emma", "Austen", "Y2", 1, 4.0f)}));
}

// Runs library-op in `zone` and gives what it wrote; `today` is the day it
// ran on. Skips the test in the rare run that midnight falls into.
struct Dated {
  test::Result result;
  std::string today;
};
Dated onToday(const test::TempDir& dir, const std::vector<std::string>& arguments, const std::string& input = "",
              std::vector<std::string> environment = {}) {
  environment.push_back("TZ=" + zone);
  Dated dated;
  dated.today = test::dayIn(zone);
  dated.result = test::run(LIBRARY_OP_EXE, arguments, dir.path(), input, environment);
  if (test::dayIn(zone) != dated.today) dated.today.clear();
  return dated;
}
#define SKIP_AT_MIDNIGHT(dated) \
  if ((dated).today.empty()) GTEST_SKIP() << "midnight passed during the run: today is not one day"

}  // namespace

// --- Days ---------------------------------------------------------------------

TEST(Dates, DaysAreCountedAndAddedOnTheCalendar) {
  struct Case {
    lib::date from;
    std::int64_t days;
    std::optional<lib::date> to;
  } cases[] = {
      {{28, 2, 2024}, 1, lib::date{29, 2, 2024}},  // a leap year
      {{28, 2, 2023}, 1, lib::date{1, 3, 2023}},
      {{28, 2, 1900}, 1, lib::date{1, 3, 1900}},   // a hundredth year is not one
      {{28, 2, 2000}, 1, lib::date{29, 2, 2000}},  // a four hundredth is
      {{18, 12, 2026}, 14, lib::date{1, 1, 2027}},
      {{1, 3, 2024}, -1, lib::date{29, 2, 2024}},
      {{1, 1, 1}, 3652058, lib::date{31, 12, 9999}},  // the whole calendar
      {{1, 1, 1}, -1, std::nullopt},                  // before it
      {{31, 12, 9999}, 1, std::nullopt},              // after it
      {{31, 12, 9999}, INT64_MAX, std::nullopt},
      {{29, 2, 2023}, 0, std::nullopt},  // no day to count from
      {{0, 0, 0}, 0, std::nullopt},
      {{1, 13, 2024}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string name = std::to_string(c.from.day) + "-" + std::to_string(c.from.month) + "-" +
                       std::to_string(c.from.year) + " + " + std::to_string(c.days);
    std::optional<lib::date> to = lib::addDays(c.from, c.days);
    ASSERT_EQ(to.has_value(), c.to.has_value()) << name;
    if (!to) continue;
    EXPECT_TRUE(same(*to, *c.to)) << name;
    EXPECT_EQ(lib::daysBetween(c.from, *to), c.days) << name;
    EXPECT_EQ(lib::daysBetween(*to, c.from), -c.days) << name;
  }
  EXPECT_EQ(lib::daysBetween({1, 1, 2020}, {45, 1, 2020}), std::nullopt);
}

// --- The loan period and the book issue's default dates ---------------------

TEST(LoanPeriod, AnythingButAWholeNumberFrom1To365IsRefusedBeforeAnyQuestion) {
  for (const std::string value : {"0", "366", "-5", "+14", " 14", "14 ", "14x", "abc", "", "99999999999"}) {
    test::TempDir dir;
    test::Result result = test::run(LIBRARY_OP_EXE, {"bookRelease"}, dir.path(), "7\nX1\n\n\n",
                                    {"LIBRARY_LOAN_DAYS=" + value});
    EXPECT_EQ(result.status, 2) << value;
    EXPECT_EQ(result.out, "") << value;
    EXPECT_EQ(result.err,
              "library-op: LIBRARY_LOAN_DAYS must be a whole number of days from 1 to 365, not '" + value + "'\n")
        << value;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << value;
  }
}

// An empty answer to the date of issue is today; to the date of return, the
// date of issue and the loan period. The date taken is shown on the line
// after the prompt; every other answer means what it meant.
TEST(BookRelease, EmptyDateAnswersTakeTodayAndTheLoanPeriod) {
  struct Case {
    std::string dates, loanDays;
    // "T+N" stands for N days after today.
    std::string doi, dor;
    bool issueShown, returnShown;
  } cases[] = {
      {"\n\n", "", "T+0", "T+14", true, true},
      {" \t\n\n", "", "T+0", "T+14", true, true},  // blanks only are empty too
      {"\n\n", "30", "T+0", "T+30", true, true},
      {"01-02-2024\n\n", "", "01-02-2024", "15-02-2024", false, true},
      {"01-02-2024\n\n", "30", "01-02-2024", "02-03-2024", false, true},  // over 29 February
      {"31-12-2024\n\n", "1", "31-12-2024", "01-01-2025", false, true},
      {"01-02-2024\n\n", "365", "01-02-2024", "31-01-2025", false, true},
      {"\n20-12-2030\n", "", "T+0", "20-12-2030", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dates + " with " + c.loanDays);
    test::TempDir dir;
    shelve(dir);
    std::vector<std::string> environment;
    if (!c.loanDays.empty()) environment.push_back("LIBRARY_LOAN_DAYS=" + c.loanDays);
    Dated run = onToday(dir, {"bookRelease"}, "7\nX1\n" + c.dates, environment);
    SKIP_AT_MIDNIGHT(run);
    auto dayOf = [&](const std::string& given) {
      return given.rfind("T+", 0) == 0 ? test::dayIn(zone, std::stoi(given.substr(2))) : given;
    };
    std::string doi = dayOf(c.doi), dor = dayOf(c.dor);
    EXPECT_EQ(run.result.out.substr(0, run.result.out.find("Book issued successfully")),
              askEnroll + askIsbn + askIssue + (c.issueShown ? doi + "\n" : "") + askReturn +
                  (c.returnShown ? dor + "\n" : ""));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, day(doi), day(dor))));
  }
}

// --- Renewals -----------------------------------------------------------------

namespace {

// Ann's loans: X1 three times, the first returned, so the second is the one
// a return would close; and Y2, due 20 days from today.
struct RenewalFolder {
  test::TempDir dir;
  std::vector<lib::bookStuMap> issues;
  std::string books, students, returns;

  RenewalFolder() {
    shelve(dir);
    issues = {test::issue("X1", 7, {1, 1, 2020}, {15, 1, 2020}), test::issue("X1", 7, {1, 2, 2020}, {15, 2, 2020}),
              test::issue("X1", 7, {1, 3, 2020}, {15, 3, 2020}),
              test::issue("Y2", 7, {1, 1, 2020}, day(test::dayIn(zone, 20)))};
    test::writeFile(dir.file(issueFile), test::bytesOf(issues));
    returns = bytesOfReturns({returnOf("X1", 7, {1, 1, 2020}, {10, 1, 2020})});
    test::writeFile(dir.file(returnFile), returns);
    books = test::readFile(dir.file(bookFile));
    students = test::readFile(dir.file(stuFile));
  }
};

}  // namespace

TEST(Renew, MovesTheDueDateOfTheLoanAReturnWouldClose) {
  struct Case {
    std::vector<std::string> arguments;
    std::size_t loan;  // which issue record changes
    std::string due;   // to this day; "T+N" for N days after today
    std::vector<std::string> environment = {};
  } cases[] = {
      {{"renew", "7", "X1", "29-12-2031"}, 1, "29-12-2031"},
      {{"renew", "7", "X1", "16-2-2020"}, 1, "16-02-2020"},         // the day after the due date
      {{"renew", "7", "X1"}, 1, "T+14"},                            // overdue: from today
      {{"renew", "7", "Y2"}, 3, "T+34"},                            // not yet due: from the due date
      {{"renew", "7", "Y2"}, 3, "T+50", {"LIBRARY_LOAN_DAYS=30"}},  // the loan period, not 14 days
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 3 ? c.arguments[3] : c.arguments[2]);
    RenewalFolder folder;
    Dated run = onToday(folder.dir, c.arguments, "", c.environment);
    SKIP_AT_MIDNIGHT(run);
    std::string due = c.due.rfind("T+", 0) == 0 ? test::dayIn(zone, std::stoi(c.due.substr(2))) : c.due;
    EXPECT_EQ(run.result.out, "Renewed: due " + due + "\n");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    std::vector<lib::bookStuMap> renewed = folder.issues;
    renewed[c.loan].dor = day(due);
    EXPECT_EQ(test::readFile(folder.dir.file(issueFile)), test::bytesOf(renewed));
    EXPECT_EQ(test::readFile(folder.dir.file(returnFile)), folder.returns);
    EXPECT_EQ(test::readFile(folder.dir.file(bookFile)), folder.books);
  }
}

TEST(Renew, LoanNotFoundOrDateRefusedChangesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
  } cases[] = {
      {{"renew", "8", "X1"}, "Not renewed: this book is not on loan to this student\n", 1},
      {{"renew", "7", "x1"}, "Not renewed: this book is not on loan to this student\n", 1},
      {{"renew", "7", "Z9", "01-01-2030"}, "Not renewed: this book is not on loan to this student\n", 1},
      {{"renew", "7", "12345678901234567890"}, "Not renewed: this book is not on loan to this student\n", 1},
      {{"renew", "7", "X1", "15-02-2020"}, "Not renewed: the new due date must be after 15-02-2020\n", 1},
      {{"renew", "7", "X1", "14-02-2020"}, "Not renewed: the new due date must be after 15-02-2020\n", 1},
      {{"renew", "7", "X1", "31-02-2031"}, "Not renewed: 31-02-2031 is no day of the calendar\n", 1},
      {{"renew", "7", "X1", "1-13-2031"}, "Not renewed: 01-13-2031 is no day of the calendar\n", 1},
      // Not a date at all: the command line is refused before anything runs.
      {{"renew", "7", "X1", "31/12/2031"}, "", 2},
      {{"renew", "seven", "X1"}, "", 2},
      {{"renew"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    RenewalFolder folder;
    test::Result result = test::operation(folder.dir, c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(test::readFile(folder.dir.file(issueFile)), test::bytesOf(folder.issues));
    EXPECT_EQ(test::readFile(folder.dir.file(returnFile)), folder.returns);
    EXPECT_EQ(test::readFile(folder.dir.file(bookFile)), folder.books);
    EXPECT_EQ(test::readFile(folder.dir.file(stuFile)), folder.students);
  }
}

// --- Late returns -------------------------------------------------------------

TEST(BookReturn, SaysHowManyDaysLateAReturnIs) {
  struct Case {
    std::string returned, said;
  } cases[] = {
      {"14-02-2024", ""},  // early
      {"15-02-2024", ""},  // on the day it is due
      {"16-02-2024", " (1 day late)"},
      {"27-02-2024", " (12 days late)"},
      {"01-03-2024", " (15 days late)"},  // over 29 February
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returned);
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("X1", 7, {1, 2, 2024}, {15, 2, 2024})));
    test::Result result = test::operation(dir, {"bookReturn"}, "7\nX1\n" + c.returned + "\n");
    EXPECT_EQ(result.out, askEnroll + askIsbn + askReturn + "Book returned successfully" + c.said + "\n" +
                              test::issueHeader + "No record found\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readFile(dir.file(returnFile)), bytesOfReturns({returnOf("X1", 7, {1, 2, 2024}, day(c.returned))}));
  }
}

// An empty answer to the return's date is today, shown on the line after
// the prompt, as the issue's dates are; a loan issued after today is not
// given back today.
TEST(BookReturn, EmptyDateAnswerTakesToday) {
  struct Case {
    std::string answer;
    int issued, due;  // days from today
    std::string said;
  } cases[] = {
      {"\n", -20, -6, " (6 days late)"},
      {" \t\n", -3, 11, ""},
      {"\n", 3, 17, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.issued) + " with " + testing::PrintToString(c.answer));
    test::TempDir dir;
    shelve(dir);
    const lib::date issued = day(test::dayIn(zone, c.issued));
    test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("X1", 7, issued, day(test::dayIn(zone, c.due)))));
    Dated run = onToday(dir, {"bookReturn"}, "7\nX1\n" + c.answer);
    SKIP_AT_MIDNIGHT(run);
    if (c.issued > 0) {
      EXPECT_EQ(run.result.out, askEnroll + askIsbn + askReturn + run.today + "\n");
      EXPECT_EQ(run.result.err, "library-op: line 3 (date of return): \"" + run.today +
                                    "\" is before the date of issue, " + test::dayIn(zone, c.issued) + "\n");
      EXPECT_EQ(run.result.status, 1);
      EXPECT_FALSE(test::exists(dir.file(returnFile)));
      continue;
    }
    EXPECT_EQ(run.result.out, askEnroll + askIsbn + askReturn + run.today + "\nBook returned successfully" + c.said +
                                  "\n" + test::issueHeader + "No record found\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(test::readFile(dir.file(returnFile)), bytesOfReturns({returnOf("X1", 7, issued, day(run.today))}));
  }
}

// --- A student's history and the loans due soon -----------------------------

TEST(History, EveryLoanOfTheStudentWithTheDayItCameBack) {
  test::TempDir dir;
  shelve(dir);
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{
                                           test::issue("X1", 7, {1, 1, 2020}, {15, 1, 2020}),
                                           test::issue("Y2", 8, {2, 1, 2020}, {16, 1, 2020}),
                                           test::issue("Y2", 7, {3, 1, 2020}, {17, 1, 2020}),
                                           test::issue("X1", 7, {4, 1, 2020}, {18, 1, 2020}),
                                       }));
  // Ann's first X1 back; Bob's Y2 back, which closes nothing of Ann's; an
  // ISBN in another case closes nothing; Ann's second X1 back, which closes
  // her second loan of it: returns close loans in the order both were made.
  test::writeFile(
      dir.file(returnFile),
      bytesOfReturns({returnOf("Y2", 8, {2, 1, 2020}, {9, 1, 2020}), returnOf("X1", 7, {1, 1, 2020}, {20, 1, 2020}),
                      returnOf("x1", 7, {4, 1, 2020}, {21, 1, 2020}), returnOf("X1", 7, {4, 1, 2020}, {22, 1, 2020})}));
  struct Case {
    std::string enrollNo, rows;
  } cases[] = {
      {"7",
       "X1 \t 7 \t 01-01-2020 \t 15-01-2020 \t 20-01-2020\n"
       "Y2 \t 7 \t 03-01-2020 \t 17-01-2020 \t on loan\n"
       "X1 \t 7 \t 04-01-2020 \t 18-01-2020 \t 22-01-2020\n"},
      {"8", "Y2 \t 8 \t 02-01-2020 \t 16-01-2020 \t 09-01-2020\n"},
      {"9", "No record found\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"showHistory", c.enrollNo});
    EXPECT_EQ(result.out, test::historyHeader + c.rows) << c.enrollNo;
    EXPECT_EQ(result.status, 0) << c.enrollNo;
  }
  test::TempDir empty;
  EXPECT_EQ(test::operation(empty, {"showHistory", "7"}).out, test::historyHeader + "No record found\n");
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

// From today through today and DAYS days, both included, soonest first,
// open loans only.
TEST(Due, OpenLoansDueFromTodayThroughTheLastDaySoonestFirst) {
  test::TempDir dir;
  shelve(dir);
  const int offsets[] = {7, 0, -1, 3, 8, 0};  // in issue order; the last is returned
  std::vector<lib::bookStuMap> issues;
  for (int offset : offsets)
    issues.push_back(test::issue(offset == 7 ? "Y2" : "X1", 7, {1, 1, 2020}, day(test::dayIn(zone, offset))));
  issues.back().enrollNo = 8;
  test::writeFile(dir.file(issueFile), test::bytesOf(issues));
  test::writeFile(dir.file(returnFile), bytesOfReturns({returnOf("X1", 8, {1, 1, 2020}, {2, 1, 2020})}));
  auto row = [](int offset) {
    return std::string(offset == 7 ? "Y2" : "X1") + " \t 7 \t 01-01-2020 \t " + test::dayIn(zone, offset) +
           " \t Ann \t " + (offset == 7 ? "Emma" : "Dune") + "\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int> due;
  } cases[] = {
      {{"showDue"}, {0, 3, 7}},
      {{"showDue", "0"}, {0}},
      {{"showDue", "6"}, {0, 3}},
      {{"showDue", "8"}, {0, 3, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "no DAYS");
    Dated run = onToday(dir, c.arguments);
    SKIP_AT_MIDNIGHT(run);
    std::string rows;
    for (int offset : c.due) rows += row(offset);
    EXPECT_EQ(run.result.out, test::dueHeader + rows + std::to_string(c.due.size()) + " due\n");
    EXPECT_EQ(run.result.status, 0);
  }
  for (const std::string days : {"-1", "3651", "x", ""}) {
    test::Result result = test::operation(dir, {"showDue", days});
    EXPECT_EQ(result.status, 2) << days;
    EXPECT_EQ(result.out, "") << days;
  }
}

// --- The student's own details --------------------------------------------

namespace {

const std::string logIn = "ann\npw\n";
const std::string welcome = "Enter username: Enter password: Login successfull\nWelcome .. Ann \x01\x01" + studentMenu;
const std::string askCurrent = "Enter current password : ";
const std::string askNew = "Enter new password (empty keeps it) : ";
const std::string askAgain = "Enter new password again : ";

// Ann, with bytes after her name's terminator that only a change of her name
// may touch, and Bob.
lib::student ann() {
  lib::student s = test::student("Ann", "ann", "pw", 20, 3, 7);
  s.name.bytes[10] = 'j';
  return s;
}

}  // namespace

TEST(OwnDetails, AStudentChangesTheirNameAndPasswordOrNothing) {
  const lib::student bob = test::student("Bob", "bob", "pb", 21, 4, 8);
  lib::student renamed = ann();
  renamed.name = test::text("Annie");
  renamed.password = test::text("new");
  lib::student repassworded = ann();
  repassworded.password = test::text("new");
  lib::student withoutPassword = ann();
  withoutPassword.password = test::text("");
  // From a pipe an answer the field rules refuse ends the change and the
  // menu, as it ends a form: one line on standard error, exit status 1, and
  // the menu is not shown again; so does input that ends.
  const std::string zero(1, '\0');
  struct Case {
    std::string name, input, out;
    lib::student stored;
    std::string err = "";
    lib::student before = ann();
    std::string login = logIn;
  } cases[] = {
      {"both changed, then asked for the new password", "2\npw\nAnnie\nnew\nnew\n2\nnew\n\n\n3\n",
       askCurrent + "Enter student name [Ann] : " + askNew + askAgain + "Details saved successfully...\n" +
           studentMenu + askCurrent + "Enter student name [Annie] : " + askNew +
           "Name and password kept. Nothing was changed ..\n" + studentMenu,
       renamed},
      {"the name kept", "2\npw\n\nnew\nnew\n3\n",
       askCurrent + "Enter student name [Ann] : " + askNew + askAgain + "Details saved successfully...\n" + studentMenu,
       repassworded},
      {"a wrong password", "2\nPW\n3\n", askCurrent + "Incorrect password. Nothing was changed ..\n" + studentMenu,
       ann()},
      // Past what a record holds an answer is no password at all: not even
      // an empty one matches it.
      {"a current password too long for an empty one", "2\n" + std::string(40, 'w') + "\n3\n",
       askCurrent + "Incorrect password. Nothing was changed ..\n" + studentMenu, withoutPassword, "", withoutPassword,
       "ann\n\n"},
      {"two different new passwords", "2\npw\nAnnie\nnew\nnow\n3\n",
       askCurrent + "Enter student name [Ann] : " + askNew + askAgain +
           "The two passwords differ. Nothing was changed ..\n" + studentMenu,
       ann()},
      {"a name too long", "2\npw\n" + std::string(101, 'n') + "\n3\n",
       askCurrent + "Enter student name [Ann] : Name too long: at most 100 characters. Nothing was changed ..\n" +
           studentMenu,
       ann()},
      {"input ending at the last question", "2\npw\nAnnie\nnew\n",
       askCurrent + "Enter student name [Ann] : " + askNew + askAgain, ann()},
      {"a name that clears the screen and sets the title", "2\npw\nA\x1b[2J\x1b]0;owned\x07\nnew\nnew\n3\n",
       askCurrent + "Enter student name [Ann] : ", ann(),
       "line 5 (student name): \"A?[2J?]0;owned?\" is not plain text: it holds a control byte"},
      {"a zero byte in the name, not cut at", "2\npw\n" + zero + "Annie\n\n3\n",
       askCurrent + "Enter student name [Ann] : ", ann(),
       "line 5 (student name): \"?Annie\" is not plain text: it holds a control byte"},
      {"a tab in the new password", "2\npw\n\nn\tw\nn\tw\n3\n", askCurrent + "Enter student name [Ann] : " + askNew,
       ann(), "line 6 (student password): the answer is not plain text: it holds a control byte"},
      {"a zero byte in the new password, not cut at", "2\npw\n\nnew" + zero + "x\nnew" + zero + "x\n3\n",
       askCurrent + "Enter student name [Ann] : " + askNew, ann(),
       "line 6 (student password): the answer is not plain text: it holds a control byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{bob, c.before}));
    test::Result result = test::operation(dir, {"stulogin"}, c.login + c.input);
    EXPECT_EQ(result.out, welcome + c.out);
    EXPECT_EQ(result.err, c.err.empty() ? "" : "library-op: " + c.err + "\n");
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(test::readFile(dir.file(stuFile)), test::bytesOf(std::vector{bob, c.stored}));
  }
}

// At a terminal an answer the field rules refuse is asked again, with the
// reason, as a form asks it: a raw C1 byte in the name, a tab in the new
// password.
TEST(OwnDetails, ARefusedAnswerIsAskedAgainAtATerminal) {
  test::TempDir dir;
  test::writeFile(dir.file(stuFile), test::bytesOf(ann()));
  test::PtySession session(LIBRARY_OP_EXE, {"stulogin"}, dir.path());
  const std::string again = ". Please try again ..\r\n";
  const std::vector<std::pair<std::string, std::string>> dialogue = {
      {"Enter username: ", "ann"},
      {"Enter password: ", "pw"},
      {"Select any options: ", "2"},
      {askCurrent, "pw"},
      {"Enter student name [Ann] : ", "An\x9b"},
      {"Not UTF-8" + again + "Enter student name [Ann] : ", "Annie"},
      {askNew, "n\tw"},
      {"Not plain text: it holds a control byte" + again + askNew, "new"},
      {askAgain, "new"},
      {"Details saved successfully...", "3"},
  };
  for (const auto& [shown, typed] : dialogue) {
    session.readUntil(shown);
    ASSERT_TRUE(session.echoBecomes(false)) << shown;
    session.type(typed + "\r");
  }
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  lib::student changed = ann();
  changed.name = test::text("Annie");
  changed.password = test::text("new");
  EXPECT_EQ(test::readFile(dir.file(stuFile)), test::bytesOf(changed));
}

// Ctrl-C at a password prompt of the change ends the program; the record is
// as it was.
TEST(OwnDetails, CtrlCAtAPasswordPromptLeavesTheRecordAsItWas) {
  const std::vector<std::string> prompts = {askCurrent, askAgain};
  for (const std::string& prompt : prompts) {
    SCOPED_TRACE(prompt);
    test::TempDir dir;
    const std::string students = test::bytesOf(ann());
    test::writeFile(dir.file(stuFile), students);
    test::PtySession session(LIBRARY_OP_EXE, {"stulogin"}, dir.path());
    const std::vector<std::pair<std::string, std::string>> answers = {{"Enter username: ", "ann"},
                                                                      {"Enter password: ", "pw"},
                                                                      {"Select any options: ", "2"},
                                                                      {askCurrent, "pw"},
                                                                      {"Enter student name [Ann] : ", "Annie"},
                                                                      {askNew, "new"}};
    for (const auto& [asked, answer] : answers) {
      if (asked == prompt) break;
      session.readUntil(asked);
      session.type(answer + "\r");
    }
    session.readUntil(prompt);
    ASSERT_TRUE(session.echoBecomes(false));
    session.type("new\x03");  // part of an answer, then Ctrl-C
    EXPECT_EQ(session.wait(), 128 + SIGINT);
    EXPECT_EQ(test::readFile(dir.file(stuFile)), students);
    EXPECT_EQ(test::operation(dir, {"stulogin"}, "ann\npw\n3\n").out, welcome);
  }
}
