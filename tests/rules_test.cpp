// The library's rules in library.conf: the reader and its refusals, the
// file taken as input, `rules`, and what the rules do at the desk: due dates
// from the calendar, the limits of lending at every question (through a
// pipe and at a terminal, and at two consoles at once), and renewals as
// records of their own.
#include "rules/rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fields/dates.h"
#include "pty.h"
#include "records/records.h"
#include "support.h"

namespace {

const std::string confFile = "library.conf";
const std::string stuFile = "stu_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string renewalFile = "renewal_rec.dat";

// The prompts are compared byte for byte, through the pipe as well as at the terminal, so the
// blank at each end is part of them.
const std::string askEnroll = "Enter student enrollment no: ";
const std::string askIsbn = "Enter book ISBN: ";
const std::string askIssue = "Enter date of issue [dd-mm-yyyy] : ";
const std::string askReturn = "Enter date of return [dd-mm-yyyy] : ";
const std::string issued = "Book issued successfully";

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> contents(const std::string& folder) {
  // Taken before and after an operation and compared as a whole, this shows a file added, removed
  // or changed. Only regular files are read, so a FIFO in the folder is passed over instead of
  // blocking the test.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename()] = test::readFile(entry.path());
  return files;
}

// Ann (101) has X1 on loan, due far ahead; Bob (102) has X2, overdue since
// 2000; Cid (103) has nothing. Three copies of each book are on the shelf.
struct Desk {
  // `issues` is kept as a copy of what the issue file starts with; tests append the loan they
  // expect and compare the bytes. Its order matters to renewals, which name a loan by its record
  // number counted from 1: Ann's X1 is 1 and Bob's X2 is 2.
  test::TempDir dir;
  std::vector<lib::bookStuMap> issues{test::issue("X1", 101, {1, 12, 2026}, {1, 1, 2099}),
                                      test::issue("X2", 102, {1, 12, 1999}, {1, 1, 2000})};

  // An empty `conf` writes no library.conf at all, which leaves every rule at its default. That is
  // a different case from an empty file.
  explicit Desk(const std::string& conf) {
    test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{test::student("Ann Lee", "ann", "pa", 20, 3, 101),
                                                                 test::student("Bob Ray", "bob", "pb", 21, 4, 102),
                                                                 test::student("Cid Ode", "cid", "pc", 22, 5, 103)}));
    test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{test::book("Dune", "Herbert", "X1", 3, 2.5f),
                                                                  test::book("Emma", "Austen", "X2", 3, 4.0f)}));
    test::writeFile(dir.file(issueFile), test::bytesOf(issues));
    if (!conf.empty()) test::writeFile(dir.file(confFile), conf);
  }
};

lib::date day(int d, int m, int y) { return {d, m, y}; }

}  // namespace

// --- The reader -----------------------------------------------------------------

TEST(Rules, EveryKeyIsReadAndEachBadValueRefusedNamingTheLineAndTheKey) {
  // Sets every key, each to something other than its default, so a key that is skipped by the
  // reader shows in the checks below.
  const std::string school =
      "[library]\nname = \"Hillside\"\nlast_semester = 8\n"
      "[loans]\ndays = 21\nmost = 5\none_copy_per_title = true\nblock_when_overdue = true\nrenewals = 2\n"
      "[holds]\nkeep_days = 5\nmost = 2\n"
      "[calendar]\nclosed_weekdays = [\"Sunday\", \"Saturday\"]\n"
      "closed = [2027-02-15, { from = 2027-04-01, to = 2027-04-12 }]\nterm_ends = [2027-07-15, 2027-03-31]\n"
      "[notices]\ndue_days = 3\n";
  lib::Rules read;
  lib::RuleSources sources{};
  ASSERT_TRUE(lib::parseRules(school, read, sources).ok());
  EXPECT_EQ(read.library.name, "Hillside");
  EXPECT_EQ(read.library.lastSemester, 8);
  EXPECT_EQ(read.loans.days, 21);
  EXPECT_EQ(read.loans.most, 5);
  EXPECT_TRUE(read.loans.oneCopyPerTitle);
  EXPECT_TRUE(read.loans.blockWhenOverdue);
  EXPECT_EQ(read.loans.renewals, 2);
  EXPECT_EQ(read.holds.keepDays, 5);
  EXPECT_EQ(read.holds.most, 2);
  // Written as Sunday, Saturday and read as 5, 6: the days become numbers, in ascending order.
  EXPECT_EQ(read.calendar.closedWeekdays, (std::vector<int>{5, 6}));
  // A single day and a range share one list; the second entry is the range, with its first and
  // last day.
  ASSERT_EQ(read.calendar.closed.size(), 2u);
  EXPECT_EQ(read.calendar.closed[1].first.day, 1);
  EXPECT_EQ(read.calendar.closed[1].second.day, 12);
  ASSERT_EQ(read.calendar.termEnds.size(), 2u);
  EXPECT_EQ(read.calendar.termEnds[0].month, 3);  // in order
  EXPECT_EQ(read.notices.dueDays, 3);
  // No key was left out of the text, so not one source may still be a default.
  for (lib::RuleSource source : sources) EXPECT_EQ(source, lib::RuleSource::file);

  struct Case {
    std::string text, refusal;
  } cases[] = {
      {"[loans]\nmost = -1\n", "library.conf, line 2: loans.most must be a whole number from 0 to 1000"},
      {"[loans]\n\nmost = 1001\n", "library.conf, line 3: loans.most must be a whole number from 0 to 1000"},
      {"[loans]\nmost = \"5\"\n", "library.conf, line 2: loans.most must be a whole number from 0 to 1000"},
      {"[loans]\ndays = 0\n", "library.conf, line 2: loans.days must be a whole number from 1 to 365"},
      {"[loans]\nrenewals = 2.5\n", "library.conf, line 2: loans.renewals must be a whole number from 0 to 100"},
      {"[loans]\none_copy_per_title = 1\n", "library.conf, line 2: loans.one_copy_per_title must be true or false"},
      {"[loans]\nmost_loans = 5\n", "library.conf, line 2: loans.most_loans is no rule of the library"},
      {"[loan]\nmost = 5\n", "library.conf, line 1: loan is no table of the rules"},
      {"most = 5\n", "library.conf, line 1: most is no rule of the library"},
      {"[library]\nname = \"\"\n", "library.conf, line 2: library.name must be a text of 1 to 80 bytes on one line"},
      {"[library]\nname = \"a\\tb\"\n",
       "library.conf, line 2: library.name must be a text of 1 to 80 bytes on one line"},
      {"[library]\nlast_semester = 21\n",
       "library.conf, line 2: library.last_semester must be a whole number from 1 to 20"},
      {"[holds]\nkeep_days = 61\n", "library.conf, line 2: holds.keep_days must be a whole number from 1 to 60"},
      {"[notices]\ndue_days = 3651\n", "library.conf, line 2: notices.due_days must be a whole number from 0 to 3650"},
      {"[calendar]\nclosed_weekdays = [\"Sun\"]\n",
       "library.conf, line 2: calendar.closed_weekdays must be a list of weekdays, as [\"Saturday\", \"Sunday\"]"},
      {"[calendar]\nclosed_weekdays = [\"Monday\", \"Tuesday\", \"Wednesday\", \"Thursday\", \"Friday\", "
       "\"Saturday\", \"Sunday\"]\n",
       "library.conf, line 2: calendar.closed_weekdays must leave at least one weekday open"},
      {"[calendar]\nclosed = [{ from = 2027-04-12, to = 2027-04-01 }]\n",
       "library.conf, line 2: calendar.closed must be a list of days and ranges, as [2027-02-15, { from = "
       "2027-04-01, to = 2027-04-12 }]"},
      {"[calendar]\nclosed = [{ from = 2027-04-01 }]\n",
       "library.conf, line 2: calendar.closed must be a list of days and ranges, as [2027-02-15, { from = "
       "2027-04-01, to = 2027-04-12 }]"},
      {"[calendar]\nterm_ends = [\"2027-03-31\"]\n",
       "library.conf, line 2: calendar.term_ends must be a list of days, as [2027-03-31, 2027-07-15]"},
      {"[loans\nmost = 1\n", "library.conf, line 1: Error while parsing table header: expected ']', saw '\\n'"},
      // The parser's own words, on one line whatever bytes they quote.
      {"[loans]\nblock_when_overdue = tru\n",
       "library.conf, line 2: Error while parsing boolean: expected 'true', saw 'tru?'"},
      {"[loans]\nmost = 1\nmost = 2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lib::Rules left;
    // A mark that none of the texts sets and that is not the default. If it survives, the reader
    // neither stored a value before it met the bad one nor reset the rules.
    left.loans.most = 77;
    lib::Status status = lib::parseRules(c.text, left, sources);
    ASSERT_EQ(status.code(), lib::Status::Code::refused);
    // An ASSERT on the code comes first because the words mean something only for a refused
    // status.
    if (!c.refusal.empty()) {
      EXPECT_EQ(status.words(), c.refusal);
    }
    EXPECT_TRUE(status.words().starts_with("library.conf, line ")) << status.words();
    EXPECT_EQ(status.words().find('\n'), std::string::npos) << status.words();
    EXPECT_EQ(left.loans.most, 77);  // nothing of a refused file is taken
  }
}

// A file that cannot be followed stops every operation before it reads or
// writes anything, in one line with exit status 2; check reports it.
TEST(Rules, AFileThatCannotBeFollowedStopsEveryOperationButCheckReportsIt) {
  // The valid `most` ahead of the bad line must not take effect either, and the blank line between
  // them makes the reported number 4.
  Desk desk("[loans]\nmost = 2\n\nrenewals = -3\n");
  const auto before = contents(desk.dir.path());
  const std::string refusal = "library.conf, line 4: loans.renewals must be a whole number from 0 to 100";
  // Chosen to cover an operation that lends, one that renews, one that only lists, one that prints
  // the rules and one that registers. All get the same input, which none may come to read.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"bookRelease"}, {"renew", "101", "X1"}, {"showallbooks"}, {"rules"}, {"registerstu"}}) {
    SCOPED_TRACE(arguments[0]);
    test::Result result = test::operation(desk.dir, arguments, "101\nX2\n\n\n");
    // Empty output means that not even the first prompt was printed.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "library-op: " + refusal + "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(contents(desk.dir.path()), before);
  }
  // check treats the bad file as a finding: it goes to standard output, is counted, and gives
  // status 1 where the other operations end with 2.
  test::Result checked = test::operation(desk.dir, {"check"});
  EXPECT_EQ(checked.out, refusal + "\n1 problem found\n");
  EXPECT_EQ(checked.status, 1);
}

TEST(Rules, ShowsEachRuleInForceWithWhereItCameFrom) {
  Desk desk(
      "[library]\nname = \"Hillside\"\n[loans]\ndays = 10\nmost = 5\n"
      "[calendar]\nclosed_weekdays = [\"Saturday\", \"Sunday\"]\n"
      "closed = [2027-02-15, { from = 2027-04-01, to = 2027-04-12 }]\n");
  // The environment outranks the file: days is 10 in library.conf and 21 in the variable, and the
  // output shows 21 with its source.
  test::Result shown = test::run(LIBRARY_OP_EXE, {"rules"}, desk.dir.path(), "", {"LIBRARY_LOAN_DAYS=21"});
  EXPECT_EQ(shown.out,
            "[library]\n"
            "name = 'Hillside'  # file\n"
            "last_semester = 12  # default\n"
            "[loans]\n"
            "days = 21  # environment\n"
            "most = 5  # file\n"
            "one_copy_per_title = false  # default\n"
            "block_when_overdue = false  # default\n"
            "renewals = 0  # default\n"
            "[holds]\n"
            "keep_days = 7  # default\n"
            "most = 3  # default\n"
            "[calendar]\n"
            "closed_weekdays = ['Saturday', 'Sunday']  # file\n"
            "closed = [2027-02-15, { from = 2027-04-01, to = 2027-04-12 }]  # file\n"
            "term_ends = []  # default\n"
            "[notices]\n"
            "due_days = 7  # default\n");
  EXPECT_EQ(shown.status, 0);
  // What it prints is a file of the same rules.
  test::TempDir again;
  test::writeFile(again.file(confFile), shown.out);
  // The same variable is set again, so days is once more shown as coming from the environment.
  // Every other key now stands in the file, hence the change of each "default" to "file" below.
  test::Result reread = test::run(LIBRARY_OP_EXE, {"rules"}, again.path(), "", {"LIBRARY_LOAN_DAYS=21"});
  std::string asFile = shown.out;
  // Nine characters is the length of "# default". The search goes on from the place just replaced,
  // which no longer contains the text, so the loop comes to an end.
  for (std::size_t at = asFile.find("# default"); at != std::string::npos; at = asFile.find("# default", at))
    asFile.replace(at, 9, "# file");
  EXPECT_EQ(reread.out, asFile);
}

// The file is input: where it should be a regular file of the folder's
// owner or root there may be a link to a file elsewhere, a FIFO, a file too
// large or one another account wrote. Each is refused naming the file, with
// nothing waited on, read through or written.
TEST(Rules, ALinkAFifoAHugeFileOrAnotherAccountsFileIsRefused) {
  struct Case {
    std::string what;
    // Puts the unwelcome file in place as library.conf. It returns nothing, as an ASSERT inside
    // needs, and such a failure leaves only this function, not the test around it.
    std::function<void(const test::TempDir& dir, const std::string& victim)> plant;
    std::string refusal;
    bool needsRoot = false;
  } cases[] = {
      {"a symbolic link to a valid file",
       [](const test::TempDir& dir, const std::string& victim) {
         // The link leads to a file that would pass as rules, so the refusal can only be due to
         // the link.
         ASSERT_EQ(::symlink(victim.c_str(), dir.file(confFile).c_str()), 0);
       },
       "library.conf: is not a regular file (a link, a FIFO or a device)"},
      {"a FIFO",
       [](const test::TempDir& dir, const std::string&) { ASSERT_EQ(::mkfifo(dir.file(confFile).c_str(), 0644), 0); },
       "library.conf: is not a regular file (a link, a FIFO or a device)"},
      {"a file of comments past the bound",
       [](const test::TempDir& dir, const std::string&) {
         // Bytes of comment up to the bound and a line break make it one byte too large. The
         // content is valid, so its size is the only thing to refuse.
         test::writeFile(dir.file(confFile), std::string(lib::mostRulesBytes, '#') + "\n");
       },
       "library.conf: larger than 65536 bytes, too large for rules"},
      {"another account's file",
       [](const test::TempDir& dir, const std::string&) {
         test::writeFile(dir.file(confFile), "[loans]\nmost = 0\n");
         ASSERT_EQ(::chown(dir.file(confFile).c_str(), 65534, 65534), 0);
       },
       "library.conf: owned by user 65534, neither root nor the owner of the data folder", true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give a file away. The other cases still run, and the skip is reported at the
    // end so that they are not lost with it.
    if (c.needsRoot && ::geteuid() != 0) {
      skipped = c.what;
      continue;
    }
    // Made without rules, as each case plants its own library.conf.
    Desk desk("");
    test::TempDir elsewhere;
    const std::string victim = elsewhere.file("victim.conf");
    test::writeFile(victim, "[loans]\nmost = 1\n");
    c.plant(desk.dir, victim);
    // Taken after planting, so the planted file is part of what has to stay the same.
    const auto before = contents(desk.dir.path());
    // Cid has nothing on loan and the book is on the shelf, so under the default rules this loan
    // would go through; it is the file that stops it.
    test::Result result = test::operation(desk.dir, {"bookRelease"}, "103\nX1\n\n\n");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a program
    // that just opened the file would hang.
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "library-op: " + c.refusal + "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(contents(desk.dir.path()), before);
    EXPECT_EQ(test::readFile(victim), "[loans]\nmost = 1\n");
  }
  if (!skipped.empty())
    GTEST_SKIP() << "the others checked; " << skipped << " needs the superuser, to give the file away";
}

// --- Lending ----------------------------------------------------------------------

namespace {

// One book issue under a library.conf: the answers, and what it says.
struct LendingCase {
  // Every case is run twice, through a pipe and at a terminal. An empty answer to the last
  // question takes the default date of return.
  std::string what, conf;
  std::vector<std::string> answers;  // enrolment number, ISBN, date of issue, date of return
  // A refusal: the answer refused (its index in `answers`), the field's
  // name and the words after "not lent: ", and at a terminal the answer
  // given instead.
  int refused = -1;
  std::string field, refusal, instead;
  // Otherwise: what follows the date of return's prompt before the issue is
  // said (the default taken, a warning), and the loan recorded.
  std::string shown;
  // Used only where nothing is refused; a case with a refusal leaves it empty, and the terminal
  // test works out the loan from the answers.
  lib::bookStuMap loan{};
};

// 01-01-2027 is a Friday. With 15 days the default falls on Saturday the 16th; the weekend and the
// closed Monday push it forward to Tuesday the 19th. In the term case the usual 14 days would
// reach the 15th, past the term's end on Sunday the 10th; as that is a closed day too, the date
// goes back to Friday the 8th. A date typed by hand is kept even when closed, with a warning. The
// case where no rule refuses must stay last, since a test picks it by position.
const LendingCase lendingCases[] = {
    {"the most loans reached",
     "[loans]\nmost = 1\n",
     {"101", "X2", "01-01-2027", ""},
     0,
     "enrolment number",
     "Ann Lee (101) has 1 book on loan, the most a student may have",
     "103",
     "",
     {}},
    {"the same title twice",
     "[loans]\none_copy_per_title = true\n",
     {"101", "X1", "01-01-2027", ""},
     1,
     "ISBN",
     "Ann Lee (101) has this book on loan already, and a student may have one copy of a title",
     "X2",
     "",
     {}},
    {"an overdue student",
     "[loans]\nblock_when_overdue = true\n",
     {"102", "X1", "01-01-2027", ""},
     0,
     "enrolment number",
     "Bob Ray (102) has a book overdue since 01-01-2000, and none is lent while one is overdue",
     "103",
     "",
     {}},
    {"a default date on a closed day",
     "[loans]\ndays = 15\n[calendar]\nclosed_weekdays = [\"Saturday\", \"Sunday\"]\nclosed = [2027-01-18]\n",
     {"103", "X1", "01-01-2027", ""},
     -1,
     "",
     "",
     "",
     "19-01-2027\n",
     test::issue("X1", 103, day(1, 1, 2027), day(19, 1, 2027))},
    {"a default date past the term's end",
     "[calendar]\nclosed_weekdays = [\"Saturday\", \"Sunday\"]\nterm_ends = [2027-01-10, 2027-03-31]\n",
     {"103", "X1", "01-01-2027", ""},
     -1,
     "",
     "",
     "",
     "08-01-2027\n",
     test::issue("X1", 103, day(1, 1, 2027), day(8, 1, 2027))},
    {"a typed date on a closed day",
     "[calendar]\nclosed = [{ from = 2027-01-14, to = 2027-01-20 }]\n",
     {"103", "X1", "01-01-2027", "16-01-2027"},
     -1,
     "",
     "",
     "",
     "Warning: the library is closed on 16-01-2027\n",
     test::issue("X1", 103, day(1, 1, 2027), day(16, 1, 2027))},
    {"no rule refuses",
     "[loans]\nmost = 2\none_copy_per_title = true\nblock_when_overdue = true\n",
     {"101", "X2", "01-01-2027", ""},
     -1,
     "",
     "",
     "",
     "15-01-2027\n",
     test::issue("X2", 101, day(1, 1, 2027), day(15, 1, 2027))},
};

// One line for each answer; an empty answer becomes a blank line, which takes the default.
std::string typed(const std::vector<std::string>& answers) {
  std::string input;
  for (const std::string& answer : answers) input += answer + "\n";
  return input;
}

// Indexed like `answers`: prompt i asks for answer i. It copies the strings defined above, and
// objects at this level are initialised in the order they are written, so it has to stay below
// them.
const std::string prompts[] = {askEnroll, askIsbn, askIssue, askReturn};

}  // namespace

TEST(Lending, EachRuleThroughAPipeRefusesNamingTheLineOrLendsAsAlways) {
  for (const LendingCase& c : lendingCases) {
    SCOPED_TRACE(c.what);
    Desk desk(c.conf);
    const auto before = contents(desk.dir.path());
    test::Result result = test::operation(desk.dir, {"bookRelease"}, typed(c.answers));
    if (c.refused >= 0) {
      // From a pipe the dialogue ends at the refused answer, so the output holds the prompts up to
      // and including that question and no more. For a refusal at index 1 those are the first two.
      std::string asked;
      for (int i = 0; i <= c.refused; ++i) asked += prompts[i];
      EXPECT_EQ(result.out, asked);
      // The line number is the refused index plus one, because here each answer takes exactly one
      // line.
      EXPECT_EQ(result.err, "library-op: line " + std::to_string(c.refused + 1) + " (" + c.field + "): \"" +
                                c.answers[c.refused] + "\" not lent: " + c.refusal + "\n");
      EXPECT_EQ(result.status, 1);
      // The refusal must come before anything is written, to the issue file or to the quantities.
      EXPECT_EQ(contents(desk.dir.path()), before);
      continue;
    }
    // Cut at the success message. If that is missing, find() gives npos, the whole output is
    // compared and the check fails.
    EXPECT_EQ(result.out.substr(0, result.out.find(issued)), askEnroll + askIsbn + askIssue + askReturn + c.shown);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The loan must be appended behind the records already there, and these must stay byte for
    // byte.
    std::vector<lib::bookStuMap> issues = desk.issues;
    issues.push_back(c.loan);
    EXPECT_EQ(test::readFile(desk.dir.file(issueFile)), test::bytesOf(issues));
  }
  // Where no rule refuses, the dialogue is the system's own, byte for byte.
  Desk plain(""), ruled(lendingCases[std::size(lendingCases) - 1].conf);
  // Takes the last case of the table, whose rules are all switched on and all satisfied, and
  // compares its output with that of a desk without a library.conf.
  const std::string input = typed(lendingCases[std::size(lendingCases) - 1].answers);
  EXPECT_EQ(test::operation(ruled.dir, {"bookRelease"}, input).out,
            test::operation(plain.dir, {"bookRelease"}, input).out);
}

TEST(Lending, EachRuleAtATerminalAsksAgain) {
  for (const LendingCase& c : lendingCases) {
    SCOPED_TRACE(c.what);
    Desk desk(c.conf);
    test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, desk.dir.path());
    // A copy, since a refused answer is replaced in it by the one given instead; the expected loan
    // is then built from what was finally accepted.
    std::vector<std::string> answers = c.answers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      session.readUntil(prompts[i]);
      session.type(answers[i] + "\n");
      // All answers but the refused one are taken at once, and the loop goes on to the next
      // prompt.
      if (static_cast<int>(i) != c.refused) continue;
      std::string said = c.refusal;
      // The refusal and the same prompt again are awaited as one text, so nothing may come between
      // them. The line break is \r\n because the terminal turns each \n of the output into that
      // pair.
      session.readUntil("Not lent: " + said + ". Please try again ..\r\n" + prompts[i]);
      answers[i] = c.instead;
      session.type(answers[i] + "\n");
    }
    std::string shown = session.readToEnd();
    EXPECT_NE(shown.find(issued), std::string::npos) << shown;
    EXPECT_EQ(session.wait(), 0);
    std::vector<lib::bookStuMap> issues = desk.issues;
    if (c.refused >= 0) {
      // The refusal cases set neither a loan period nor a calendar, so the default of 14 days
      // applies: issued on 01-01-2027, due on 15-01-2027.
      issues.push_back(test::issue(answers[1], std::stoi(answers[0]), day(1, 1, 2027), day(15, 1, 2027)));
    } else {
      issues.push_back(c.loan);
      // Only a warning is searched for in the terminal's output; its \n is changed to \r\n as
      // above. A default date is checked through the stored record instead.
      std::string warning = c.shown.starts_with("Warning") ? c.shown.substr(0, c.shown.size() - 1) + "\r\n" : "";
      if (!warning.empty()) {
        EXPECT_NE(shown.find(warning), std::string::npos) << shown;
      }
    }
    EXPECT_EQ(test::readFile(desk.dir.file(issueFile)), test::bytesOf(issues));
  }
}

// Two consoles lend to one student at once, each past its questions before
// either saves: the rules are asked again under the writers' lock, so the
// second is refused and the limit holds.
TEST(Lending, TwoConsolesAtOnceNeverLendPastTheLimit) {
  Desk desk("[loans]\nmost = 1\n");
  test::PtySession first(LIBRARY_OP_EXE, {"bookRelease"}, desk.dir.path());
  test::PtySession second(LIBRARY_OP_EXE, {"bookRelease"}, desk.dir.path());
  // Brings both sessions to their last question before either is answered. At that point Cid has
  // no loan, so both have passed the limit of one.
  for (test::PtySession* session : {&first, &second}) {
    session->readUntil(askEnroll);
    session->type("103\n");
    session->readUntil(askIsbn);
    // Different books, so the second loan can fail only on the student's limit and not on the
    // copies left.
    session->type(session == &first ? "X1\n" : "X2\n");
    session->readUntil(askIssue);
    session->type("01-01-2027\n");
    session->readUntil(askReturn);
  }
  // The first console is run to its end before the second gets its last answer. That fixes the
  // order, and the test does not depend on timing.
  first.type("\n");
  EXPECT_NE(first.readToEnd().find(issued), std::string::npos);
  EXPECT_EQ(first.wait(), 0);
  second.type("\n");
  std::string refused = second.readToEnd();
  // The questions are already answered by now, so the program does not ask again as it does at a
  // prompt; it says what happened and ends with status 1.
  EXPECT_NE(refused.find("library-op: not lent, after a loan at another console meanwhile: Cid Ode (103) has 1 book "
                         "on loan, the most a student may have"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find(issued), std::string::npos) << refused;
  EXPECT_EQ(second.wait(), 1);
  std::vector<lib::bookStuMap> issues = desk.issues;
  issues.push_back(test::issue("X1", 103, day(1, 1, 2027), day(15, 1, 2027)));
  EXPECT_EQ(test::readFile(desk.dir.file(issueFile)), test::bytesOf(issues));
  // One copy of X1 is gone, and X2 still has three: the refused loan must not have touched the
  // quantity.
  EXPECT_EQ(test::readFile(desk.dir.file(bookFile)),
            test::bytesOf(std::vector{test::book("Dune", "Herbert", "X1", 2, 2.5f),
                                      test::book("Emma", "Austen", "X2", 3, 4.0f)}));
}

// The employee menu's book issue asks the same rules, and a refusal from a
// pipe ends the session as a refused answer does.
TEST(Lending, TheEmployeeMenusIssueFollowsTheSameRules) {
  Desk desk("[loans]\nmost = 1\n");
  // The desk has no employee file, so the login needs this record.
  test::writeFile(desk.dir.file("emp_rec.dat"), test::bytesOf(test::employee("Bo", "bo", "pw", {5, 3, 99}, 7)));
  const auto before = contents(desk.dir.path());
  test::Result result = test::operation(desk.dir, {"emplogin"}, "bo\npw\n2\n101\nX2\n01-01-2027\n\n3\n");
  EXPECT_NE(result.out.find("Select any options: " + askEnroll), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(issued), std::string::npos) << result.out;
  EXPECT_EQ(result.err,
            "library-op: line 4 (enrolment number): \"101\" not lent: Ann Lee (101) has 1 book on loan, the most a "
            "student may have\n");
  // Also shows that the session really ended there: the remaining lines were not used for another
  // try.
  EXPECT_EQ(contents(desk.dir.path()), before);
}

// --- Renewals ---------------------------------------------------------------------

namespace {

// `loan` has to carry the date of return from before the renewal, since its dor becomes the old
// due date in the record; `after` is the new one. issueNo counts the issue records from 1.
lib::renewal renewalOf(int issueNo, const lib::bookStuMap& loan, const lib::date& on, const lib::date& after) {
  return {issueNo, loan.isbn, loan.enrollNo, loan.doi, on, loan.dor, after};
}

}  // namespace

// Ann's X1 was renewed once already (a record of it), her second loan never;
// Bob's loan is overdue. The limit is counted from the records.
TEST(Renewals, TheLimitAndOverdueRefuseNamingTheRuleAndRenewAllSaysForEachLoan) {
  Desk desk("[loans]\nrenewals = 1\nblock_when_overdue = true\n");
  // Becomes issue record 3, due on 01-01-2098 and never renewed, so that Ann has one loan at its
  // limit and one below it.
  desk.issues.push_back(test::issue("X2", 101, {1, 12, 2026}, {1, 1, 2098}));
  test::writeFile(desk.dir.file(issueFile), test::bytesOf(desk.issues));
  // The renewal moved X1 from 01-06-2098 to 01-01-2099. The loan passed in therefore has the
  // earlier date, while the desk's issue record holds the later one.
  const lib::renewal earlier = renewalOf(1, test::issue("X1", 101, {1, 12, 2026}, {1, 6, 2098}), day(1, 1, 2027),
                                         day(1, 1, 2099));
  test::writeFile(desk.dir.file(renewalFile), test::bytesOf(earlier));
  const auto before = contents(desk.dir.path());

  struct Case {
    // Without an ISBN, renew takes all of the student's loans, and its lines then begin with the
    // ISBN. Giving a date of one's own does not get round the limit.
    std::vector<std::string> arguments;
    std::string out;
  } refusals[] = {
      {{"renew", "101", "X1"}, "Not renewed: the loan has been renewed 1 time, the most a loan may be\n"},
      {{"renew", "101", "X1", "01-02-2099"}, "Not renewed: the loan has been renewed 1 time, the most a loan may be\n"},
      {{"renew", "102", "X2"},
       "Not renewed: Bob Ray (102) has a book overdue since 01-01-2000, and none is renewed while one is overdue\n"},
      {{"renew", "102"},
       "X2: Not renewed: Bob Ray (102) has a book overdue since 01-01-2000, and none is renewed while one is "
       "overdue\n"},
      {{"renew", "103"}, "Not renewed: no book is on loan to this student\n"},
  };
  // None of these may write anything, so the same snapshot serves for every case.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "");
    test::Result result = test::operation(desk.dir, c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(contents(desk.dir.path()), before);
  }

  // Mixed: the first at its limit, the second renewed by the loan period.
  lib::date today = lib::today();
  test::Result all = test::operation(desk.dir, {"renew", "101"});
  if (lib::today().day != today.day) GTEST_SKIP() << "midnight passed during the run: today is not one day";
  // The new date counts from the old due date and not from today: 01-01-2098 plus 14 days is
  // 15-01-2098.
  EXPECT_EQ(all.out,
            "X1: Not renewed: the loan has been renewed 1 time, the most a loan may be\n"
            "X2: Renewed: due 15-01-2098\n");
  // One refusal is enough for status 1, although the other loan was renewed and saved.
  EXPECT_EQ(all.status, 1);
  // A copy is changed here so that desk.issues[2] keeps the old date of return, which the expected
  // renewal record needs further down.
  std::vector<lib::bookStuMap> issues = desk.issues;
  issues[2].dor = day(15, 1, 2098);
  // A renewal changes the due date in the existing issue record and adds no issue; what happened
  // is kept in the renewal file, behind the earlier record.
  EXPECT_EQ(test::readFile(desk.dir.file(issueFile)), test::bytesOf(issues));
  EXPECT_EQ(test::readFile(desk.dir.file(renewalFile)),
            test::bytesOf(std::vector{earlier, renewalOf(3, desk.issues[2], today, day(15, 1, 2098))}));
  // Now at its limit too.
  EXPECT_EQ(test::operation(desk.dir, {"renew", "101", "X2"}).out,
            "Not renewed: the loan has been renewed 1 time, the most a loan may be\n");

  // Ten characters for the date and one for the zero byte, so 16 are enough.
  char renewedOn[16];
  std::snprintf(renewedOn, sizeof renewedOn, "%02d-%02d-%04d", today.day, today.month, today.year);
  EXPECT_EQ(test::operation(desk.dir, {"showHistory", "101"}).out,
            test::historyHeader +
                "X1 \t 101 \t 01-12-2026 \t 01-01-2099 \t on loan\n"
                "  renewal 1 of 1 on 01-01-2027: due 01-06-2098, then 01-01-2099\n"
                "X2 \t 101 \t 01-12-2026 \t 15-01-2098 \t on loan\n"
                "  renewal 1 of 1 on " +
                renewedOn + ": due 01-01-2098, then 15-01-2098\n");
  // The issue file and the renewal file must agree after a real renewal, so check has nothing to
  // report.
  test::Result checked = test::operation(desk.dir, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// A renewal naming an issue record that holds another loan, or none.
TEST(Renewals, CheckReportsARenewalOfNoLoan) {
  Desk desk("");
  // The first renewal names issue 2, which is Bob's X2 and not Ann's X1; the second names her loan
  // correctly and must not be reported; the third names issue 9, where there are only two.
  test::writeFile(desk.dir.file(renewalFile),
                  test::bytesOf(std::vector{renewalOf(2, desk.issues[0], day(1, 1, 2027), day(2, 1, 2099)),
                                            renewalOf(1, desk.issues[0], day(1, 1, 2027), day(2, 1, 2099)),
                                            renewalOf(9, desk.issues[1], day(1, 1, 2027), day(2, 1, 2099))}));
  test::Result checked = test::operation(desk.dir, {"check"});
  EXPECT_EQ(checked.out,
            "renewal_rec.dat: record 1: renews no loan: issue record 2 is no loan of ISBN \"X1\" to enrolment number "
            "101\n"
            "renewal_rec.dat: record 3: renews no loan: issue record 9 is no loan of ISBN \"X2\" to enrolment number "
            "102\n"
            "2 problems found\n");
  EXPECT_EQ(checked.status, 1);
}

// --- Backup -----------------------------------------------------------------------

// The rules go with the data files: backed up with their manifest line and
// put back by a restore, which empties them when the backup had none.
TEST(Rules, BackupAndRestoreCarryTheFile) {
  // 17 bytes, and so is the changed file written before the restore. The sizes in the message are
  // therefore equal, and only the comparison of the contents shows that the restore really put the
  // old rules back.
  const std::string school = "[loans]\nmost = 5\n";
  Desk desk(school);
  test::TempDir backups;
  test::Result backedUp = test::operation(desk.dir, {"backup", backups.file("with")});
  ASSERT_EQ(backedUp.status, 0) << backedUp.err;
  EXPECT_NE(backedUp.out.find("backed up library.conf: " + std::to_string(school.size()) + " bytes\n"),
            std::string::npos)
      << backedUp.out;
  EXPECT_EQ(test::readFile(backups.file("with/library.conf")), school);
  // The line break in front ties the name to the start of a line in the manifest, and the blank
  // after the size makes sure the number is complete.
  EXPECT_NE(test::readFile(backups.file("with/library.manifest"))
                .find("\nlibrary.conf " + std::to_string(school.size()) + " "),
            std::string::npos);

  test::writeFile(desk.dir.file(confFile), "[loans]\nmost = 1\n");
  // restore asks before it overwrites, and "y" is the answer to that.
  test::Result restored = test::operation(desk.dir, {"restore", backups.file("with")}, "y\n");
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("library.conf: 17 bytes now, " + std::to_string(school.size()) + " in the backup\n"),
            std::string::npos)
      << restored.out;
  EXPECT_EQ(test::readFile(desk.dir.file(confFile)), school);

  // A second desk without rules gives a backup that has none. Restored over the first desk, it
  // must not leave that desk's old rules in force.
  Desk without("");
  ASSERT_EQ(test::operation(without.dir, {"backup", backups.file("without")}).status, 0);
  restored = test::operation(desk.dir, {"restore", backups.file("without")}, "y\n");
  ASSERT_EQ(restored.status, 0) << restored.err;
  // The file is emptied, not checked for being gone. An empty file sets no key, so in the output
  // of `rules` not one may name the file as its source.
  EXPECT_EQ(test::readFile(desk.dir.file(confFile)), "");
  EXPECT_EQ(test::operation(desk.dir, {"rules"}).out.find("# file"), std::string::npos);
}
