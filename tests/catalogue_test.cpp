// Editing and deleting records (library-op editStudent, deleteBook and so on)
// run as processes on hand-written files: their dialogues as a table, the
// bytes they leave in every data file, a deletion seen by a listing running
// beside it, the warning about a file of passwords open to others, and the
// password asked at a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pty.h"
#include "support.h"

using namespace std::string_literals;

namespace {

// `count` copies of `character`.
std::string u8s(std::size_t count, const std::string& character) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += character;
  return text;
}

// The first three hold the records that are edited and deleted. The last two are read as a pair: a
// loan in issueFile stays open until returnFile holds a return for it. runCases repeats all five
// names as literals, so a new or renamed file has to be changed there too.
const std::string stuFile = "stu_rec.dat";
const std::string empFile = "emp_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string returnFile = "book_return_rec.dat";

// A text field whose bytes after the terminator are junk, as a file written
// by some other program may hold them: a kept field keeps them.
lib::TextField junky(const std::string& text) {
  // Filling starts one byte past the terminator, so the text itself still reads normally. For
  // "ann" the terminator is byte 3 and the junk begins at byte 4 with 0xa4. The value depends on
  // the position and wraps within a byte. An edit that rewrote a kept field from its text alone
  // would lose these bytes and fail the comparison of the whole file.
  lib::TextField field = test::text(text);
  for (std::size_t i = text.size() + 1; i < lib::TextField::size; ++i) field.bytes[i] = static_cast<char>(0xa0 + i);
  return field;
}

// Student number 7, aged 20 in semester 3, with junk in all three text fields. Every call returns
// a fresh record, so a test can change its own copy to build the bytes it expects while the
// unchanged fields keep their junk.
lib::student ann() {
  lib::student s = test::student("", "", "", 20, 3, 7);
  s.name = junky("Ann Lee");
  s.username = junky("ann");
  s.password = junky("pw");
  return s;
}
// Student number 8. His fields carry none of junky's bytes, and the tests use him as the neighbour
// that must survive a change to number 7, or as the target when the last matching record is
// wanted.
const lib::student bob = test::student("Bob", "bob", "bpw", 21, 4, 8);
// A second record with Ann's number: the lookups take the first.
const lib::student ann2 = test::student("Ann Two", "ann2", "x", 30, 5, 7);

// Employee id 1. The birth date is given as day, month, year: the edit prompt shows it padded as
// 05-03-1990, while the row shown before a deletion has 5-3-1990.
lib::employee eve() {
  lib::employee e = test::employee("", "", "", {5, 3, 1990}, 1);
  e.name = junky("Eve");
  e.username = junky("eve");
  e.password = junky("epw");
  return e;
}
const lib::employee dan = test::employee("Dan", "dan", "dpw", {1, 1, 1980}, 2);

// ISBN X1, with 4 copies at 9.50 each. The lookups match the ISBN by exact case, which is why the
// tests also try "x1".
lib::book dune() {
  lib::book b = test::book("", "", "", 4, 9.5f);
  b.name = junky("Dune");
  b.author = junky("Herbert");
  b.isbn = junky("X1");
  return b;
}
const lib::book emma = test::book("Emma", "Austen", "Y2", 2, 5.0f);

// The expected files are the records' raw bytes one after the other in this order. As ann comes
// before ann2 and both have number 7, deleting student 7 has to leave {bob, ann2}, and editing
// student 7 must leave ann2 untouched.
std::string studentsFile() { return test::bytesOf(std::vector{ann(), bob, ann2}); }
std::string employeesFile() { return test::bytesOf(std::vector{eve(), dan}); }
std::string booksFile() { return test::bytesOf(std::vector{dune(), emma}); }

// The five data files by name; a file left out is missing.
using Files = std::map<std::string, std::string>;

// The loan and return files are left out on purpose of the default state: a test that ends with
// this map also checks that the operation did not create them.
Files library() { return {{stuFile, studentsFile()}, {empFile, employeesFile()}, {bookFile, booksFile()}}; }

// The map is taken by value, so the caller's map stays as it was and calls can be nested to change
// several files. A name already present has its bytes replaced; a new one is added.
Files with(Files files, const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

// An empty line is the answer that keeps the value shown in brackets, so five of these go through
// a whole student edit without changing anything.
const std::string kept = "\n";

// The prompts follow each other with no line break, because the answers come from a pipe and no
// typed Enter appears in the output. The password prompt never shows the stored value, so it takes
// no argument here.
std::string studentPrompts(const std::string& name, const std::string& user, int age, int semester) {
  return "Name [" + name + "]: User name [" + user + "]: Password (empty keeps it): Age [" + std::to_string(age) +
         "]: Semester [" + std::to_string(semester) + "]: ";
}
const std::string annPrompts = studentPrompts("Ann Lee", "ann", 20, 3);
const std::string evePrompts =
    "Name [Eve]: User name [eve]: Password (empty keeps it): Date of birth (DD-MM-YYYY) [05-03-1990]: ";
// The count on loan is 0 because these edits run on library(), which has no loan file.
const std::string dunePrompts =
    "Name [Dune]: Author [Herbert]: Copies on the shelf [4] (0 on loan): Cost per unit [9.50]: ";

// One run of an operation: the files put in place, the arguments and input given, and all that
// must be seen afterwards. A name missing from `after` means that the file must not exist, which
// is different from an entry with empty bytes. `err` comes last and has a default, so rows that
// expect no message can leave it out.
struct Case {
  std::string what;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  int status;
  Files before, after;
  std::string err = "";  // after "library-op: "
};

// Each case gets its own folder, so no row depends on an earlier one. The checks are EXPECTs: a
// failing row is reported under its name and the remaining rows still run.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.before) test::writeFile(dir.file(name), bytes);
    test::Result result = test::operation(dir, c.arguments, c.input);
    EXPECT_EQ(result.out, c.out);
    // "@dir@" in a message stands for the test's folder.
    std::string err = c.err;
    // The folder's path is known only once the TempDir exists, so the tables hold a placeholder.
    // Only its first occurrence is replaced; 5 is the length of "@dir@".
    if (std::size_t at = err.find("@dir@"); at != std::string::npos) err.replace(at, 5, dir.path());
    // The whole error stream is compared. An empty `err` demands complete silence; anything else
    // must be exactly one line with the program's prefix.
    EXPECT_EQ(result.err, err.empty() ? std::string() : std::string("library-op: ").append(err).append("\n"));
    EXPECT_EQ(result.status, c.status);
    // All five files are looked at, not just those the case mentions, so a stray write to another
    // file, or an unexpected new one, fails the row.
    for (const char* name :
         {"stu_rec.dat", "emp_rec.dat", "book_rec.dat", "book_stu_map_rec.dat", "book_return_rec.dat"}) {
      auto expected = c.after.find(name);
      if (expected == c.after.end()) {
        EXPECT_FALSE(test::exists(dir.file(name))) << name;
      } else {
        EXPECT_EQ(test::readFile(dir.file(name)), expected->second) << name;
      }
    }
    // The ".new" files are the copies a deletion writes before it renames them into place. None
    // may remain, whether the operation succeeded, was refused or changed nothing.
    for (const char* stale : {"stu_rec.dat.new", "emp_rec.dat.new", "book_rec.dat.new"})
      EXPECT_FALSE(test::exists(dir.file(stale))) << stale;
  }
}

TEST(Edit, DialoguesKeepChangeAndAskAgain) {
  // Each expected record starts from the original with its junk bytes, and only the fields that
  // the dialogue answers are set again. Equality with the file therefore shows two things at once:
  // the new values are stored, and the kept fields were not rewritten.
  lib::student annChanged = ann();
  annChanged.name = test::text("Ann B");
  annChanged.password = test::text("new pw");
  annChanged.age = 30;
  // In spite of its name, this is the record of an edit that succeeds: age 150, the highest
  // allowed, and semester 1, typed as " 1 " with spaces around it.
  lib::student annRefused = ann();
  annRefused.name = test::text("Ann C");
  annRefused.age = 150;
  annRefused.semester = 1;
  // The text is the same as before but the bytes are not: test::text puts no junk after "ann".
  // Only typing the name again gives this result; an empty answer would keep the junk.
  lib::student annRetyped = ann();
  annRetyped.username = test::text("ann");
  lib::student annAccented = ann();
  annAccented.name = test::text("Zo\u00eb Bront\u00eb-M\u00fclle");  // 16 characters, 19 bytes
  lib::employee eveChanged = eve();
  eveChanged.username = test::text("eve2");
  eveChanged.dob = {29, 2, 2000};
  lib::book duneChanged = dune();
  duneChanged.quantity = 7;
  duneChanged.costPerUnit = 12.5f;
  // The cost is not set here, since its answer is empty in the dialogue and 9.50 stays. A quantity
  // of 0 is accepted, being the lowest allowed value.
  lib::book duneRenamed = dune();
  duneRenamed.name = test::text("Dune Messiah");
  duneRenamed.author = test::text("F. Herbert");
  duneRenamed.quantity = 0;
  const Files all = library();
  const std::string twenty = "12345678901234567890";

  runCases({
      {"student, every value kept",
       {"editStudent", "7"},
       kept + kept + kept + kept + kept,
       annPrompts + "Student updated\n",
       0,
       all,
       all},
      {"student, some values changed",
       {"editStudent", "7"},
       "Ann B\n\nnew pw\n30\n\n",
       annPrompts + "Student updated\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{annChanged, bob, ann2}))},
      // From a pipe a refused answer ends the edit, with its line named:
      // the later lines are never taken for later questions.
      {"student, a refused value ends the edit",
       {"editStudent", "7"},
       "Ann C\n\n\n151\n1\n",
       "Name [Ann Lee]: User name [ann]: Password (empty keeps it): Age [20]: ",
       1,
       all,
       all,
       "line 4 (student age): \"151\" is not a whole number from 1 to 150"},
      {"student, the limits taken",
       {"editStudent", "7"},
       "Ann C\n\n\n150\n 1 \n",
       annPrompts + "Student updated\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{annRefused, bob, ann2}))},
      {"student, a name of 101 characters",
       {"editStudent", "7"},
       u8s(101, "\u00e8") + "\n" + kept + kept + kept + kept,
       "Name [Ann Lee]: ",
       1,
       all,
       all,
       "line 1 (student name): \"" + u8s(20, "\u00e8") + "...\" is too long: at most 100 characters"},
      {"student, 19 bytes",
       {"editStudent", "7"},
       "Zo\u00eb Bront\u00eb-M\u00fclle\n" + kept + kept + kept + kept,
       annPrompts + "Student updated\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{annAccented, bob, ann2}))},
      {"student, a user name another student has",
       {"editStudent", "7"},
       "\nbob\n",
       "Name [Ann Lee]: User name [ann]: ",
       1,
       all,
       all,
       "line 2 (student user name): \"bob\" is taken: another student has this user name"},
      // Typed again, the text is written afresh, zeros after it.
      {"student, its own user name typed again",
       {"editStudent", "7"},
       "\nann\n\n\n\n",
       annPrompts + "Student updated\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{annRetyped, bob, ann2}))},
      {"student, unknown number", {"editStudent", "99"}, "x\n", "No record found\n", 1, all, all},
      {"student, no data file at all",
       {"editStudent", "7"},
       "",
       "No record found\n",
       1,
       {},
       {},
       "no data file is in @dir@, the folder in use: choose the library's folder with -C DIR or LIBRARY_DIR"},
      {"student, no student file",
       {"editStudent", "7"},
       "",
       "No record found\n",
       1,
       with({}, bookFile, ""),
       with({}, bookFile, "")},
      {"student, input ends before the last answer",
       {"editStudent", "7"},
       "Ann B\n\nnew pw\n30\n",
       annPrompts,
       0,
       all,
       all},
      {"student, input ends after a refused answer",
       {"editStudent", "7"},
       "Ann B\n\n\nold\n",
       studentPrompts("Ann Lee", "ann", 20, 3).substr(0, annPrompts.find("Semester")),
       1,
       all,
       all,
       "line 4 (student age): \"old\" is not a whole number from 1 to 150"},
      {"employee, every value kept", {"editEmployee", "1"}, "\n\n\n\n", evePrompts + "Employee updated\n", 0, all, all},
      {"employee, a day the calendar has not",
       {"editEmployee", "1"},
       "\neve2\n\n29-02-2001\n29-02-2000\n",
       evePrompts,
       1,
       all,
       all,
       "line 4 (employee date of birth): \"29-02-2001\" is not a day of the calendar"},
      {"employee, a leap day",
       {"editEmployee", "1"},
       "\neve2\n\n29-02-2000\n",
       evePrompts + "Employee updated\n",
       0,
       all,
       with(all, empFile, test::bytesOf(std::vector{eveChanged, dan}))},
      {"employee, unknown id", {"editEmployee", "5"}, "", "No record found\n", 1, all, all},
      {"book, a negative quantity",
       {"editBook", "X1"},
       "\n\n-1\n7\n12.5\n",
       "Name [Dune]: Author [Herbert]: Copies on the shelf [4] (0 on loan): ",
       1,
       all,
       all,
       "line 3 (book quantity): \"-1\" is not a whole number of 0 or more"},
      {"book, a cost that is no amount",
       {"editBook", "X1"},
       "\n\n7\n12.5.0\n12.5\n",
       dunePrompts,
       1,
       all,
       all,
       "line 4 (book cost per unit): \"12.5.0\" is not an amount such as 12.50"},
      {"book, quantity and cost changed",
       {"editBook", "X1"},
       "\n\n7\n12.5\n",
       dunePrompts + "Book updated\n",
       0,
       all,
       with(all, bookFile, test::bytesOf(std::vector{duneChanged, emma}))},
      {"book, texts changed and every copy written off",
       {"editBook", "X1"},
       "Dune Messiah\nF. Herbert\n0\n\n",
       dunePrompts + "Book updated\n",
       0,
       all,
       with(all, bookFile, test::bytesOf(std::vector{duneRenamed, emma}))},
      {"book, ISBN matched exactly", {"editBook", "x1"}, "", "No record found\n", 1, all, all},
      {"book, ISBN longer than any stored", {"editBook", twenty}, "", "No record found\n", 1, all, all},
  });
}

// The row a deletion shows before it asks. The separators are uneven, a bare tab in some places
// and " \t " around others, and must match the program's output byte for byte. The password column
// is always eight asterisks, whatever the password's length.
std::string studentRow(const lib::student& s) {
  return std::string(s.name.view()) + "\t" + std::to_string(s.age) + "\t" + std::to_string(s.semester) + " \t " +
         std::to_string(s.enrollNo) + "\t" + std::string(s.username.view()) + "\t********\n";
}
// It ends without a line break, so with piped input the result, such as "Student deleted", follows
// on the same line.
const std::string ask = "Delete it? (y/n) ";

TEST(Delete, DialoguesRemoveOneRecordOrNone) {
  // Made here: the headers are set up in another file.
  const std::string annShown = test::studentHeader + studentRow(ann());
  const std::string eveShown = test::employeeHeader + "Eve \t 1 \t 5-3-1990\teve \t  ******** \n";
  const std::string duneShown = test::bookHeader + "Dune \t Herbert \t X1 \t 4 \t 9.50\n";
  const Files all = library();
  // Student 7 has borrowed X1 and Y2, and student 8 has borrowed X1. With no return file that
  // makes two open loans for student 7 and two for book X1.
  const std::string loansOfAnn = test::bytesOf(std::vector{test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020}),
                                                           test::issue("Y2", 7, {1, 1, 2020}, {2, 2, 2020}),
                                                           test::issue("X1", 8, {1, 1, 2020}, {2, 2, 2020})});
  // Both loans of student 7 come back here, leaving 2 - 2 = 0 open, so that student can be deleted
  // although student 8 still has X1. The second date differs from the one in the loan, so a return
  // has to be matched without comparing it.
  const std::string returnsOfAnn = test::bytesOf(
      std::vector{test::issue("X1", 7, {1, 1, 2020}, {3, 3, 2020}), test::issue("Y2", 7, {1, 1, 2020}, {3, 3, 2020})});
  const Files lent = with(all, issueFile, loansOfAnn);
  const Files returned = with(lent, returnFile, returnsOfAnn);

  // Only "y" or "yes" confirms, in any case and with spaces around it; "yeah", "yo no", an empty
  // line or the end of the input leave the record and still give status 0. Open loans are refused
  // before the question, so `ask` is missing from those outputs and the status is 1. For book X1,
  // two loans less the one return by student 7 leave 1 open. In the last row the four bytes "torn"
  // do not make a record, and the rewritten file drops them.
  runCases({
      {"student, yes",
       {"deleteStudent", "7"},
       "y\n",
       annShown + ask + "Student deleted\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{bob, ann2}))},
      {"student, no", {"deleteStudent", "7"}, "n\n", annShown + ask, 0, all, all},
      {"student, yes in capitals",
       {"deleteStudent", "7"},
       " YES \n",
       annShown + ask + "Student deleted\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{bob, ann2}))},
      {"student, an answer that only begins with y", {"deleteStudent", "7"}, "yo no\n", annShown + ask, 0, all, all},
      {"student, yeah", {"deleteStudent", "7"}, "yeah\n", annShown + ask, 0, all, all},
      {"student, an empty line", {"deleteStudent", "7"}, "\ny\n", annShown + ask, 0, all, all},
      {"student, input ends at the question", {"deleteStudent", "7"}, "", annShown + ask, 0, all, all},
      {"student, the last record",
       {"deleteStudent", "8"},
       "Y\n",
       test::studentHeader + studentRow(bob) + ask + "Student deleted\n",
       0,
       all,
       with(all, stuFile, test::bytesOf(std::vector{ann(), ann2}))},
      {"student with open loans",
       {"deleteStudent", "7"},
       "y\n",
       annShown + "Not deleted: 2 loans of this student are open\n",
       1,
       lent,
       lent},
      {"student whose loans are all returned",
       {"deleteStudent", "7"},
       "y\n",
       annShown + ask + "Student deleted\n",
       0,
       returned,
       with(returned, stuFile, test::bytesOf(std::vector{bob, ann2}))},
      {"student, unknown number", {"deleteStudent", "99"}, "y\n", "No record found\n", 1, all, all},
      {"employee, yes",
       {"deleteEmployee", "1"},
       "y\n",
       eveShown + ask + "Employee deleted\n",
       0,
       all,
       with(all, empFile, test::bytesOf(dan))},
      {"employee, unknown id", {"deleteEmployee", "3"}, "y\n", "No record found\n", 1, all, all},
      {"book, yes",
       {"deleteBook", "X1"},
       "y\n",
       duneShown + ask + "Book deleted\n",
       0,
       all,
       with(all, bookFile, test::bytesOf(emma))},
      {"book with a copy on loan",
       {"deleteBook", "X1"},
       "y\n",
       duneShown + "Not deleted: 1 loan of this book is open\n",
       1,
       with(lent, returnFile, test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {3, 3, 2020}))),
       with(lent, returnFile, test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {3, 3, 2020})))},
      {"book, unknown ISBN", {"deleteBook", "Z9"}, "y\n", "No record found\n", 1, all, all},
      {"book, a torn piece at the end is no record",
       {"deleteBook", "Y2"},
       "y\n",
       test::bookHeader + "Emma \t Austen \t Y2 \t 2 \t 5.00\n" + ask + "Book deleted\n",
       0,
       with(all, bookFile, booksFile() + "torn"),
       with(all, bookFile, test::bytesOf(dune()))},
  });
}

// Loans that cannot be counted keep the record as loans on it would: the
// deletion says why, deletes nothing and fails. The returns file is a
// folder, or reading it fails.
TEST(Delete, LoansThatCannotBeCountedKeepTheRecord) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  // The only loan is of X1 to student 7, and it is returned. The cases delete student 8 and book
  // Y2, which have no loans at all, so a refusal can come only from the returns file that could
  // not be read.
  const Files before = with(with(library(), issueFile, test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020}))),
                            returnFile, test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {3, 3, 2020})));
  const std::string unread = "library-op: could not read book_return_rec.dat: ";
  // One way to make the returns file unreadable, with the deletion to try. `shown` ends at the
  // record's row, without the question, because the count fails before anything is asked.
  struct Unreadable {
    std::string what;
    bool folder;  // a folder in the file's place; otherwise its read fails
    std::vector<std::string> arguments;
    std::string shown, err;
  } cases[] = {
      {"a folder in its place",
       true,
       {"deleteStudent", "8"},
       test::studentHeader + studentRow(bob),
       unread + "not a regular file\n"},
      {"its read failing",
       false,
       {"deleteBook", "Y2"},
       test::bookHeader + "Emma \t Austen \t Y2 \t 2 \t 5.00\n",
       unread + "Input/output error\n"},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : before) test::writeFile(dir.file(name), bytes);
    std::string program = LIBRARY_OP_EXE;
    std::vector<std::string> arguments = c.arguments;
    if (c.folder) {
      // The file was written with the others just above, so it has to be removed before a folder
      // can take its name.
      ASSERT_EQ(::unlink(dir.file(returnFile).c_str()), 0);
      ASSERT_EQ(::mkdir(dir.file(returnFile).c_str(), 0755), 0);
    } else {
      if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
      program = test::strace;
      // Every pread64 on the returns file, and on no other file, fails with EIO. The trace goes to
      // /dev/null because strace would otherwise write it to the error stream, which is compared
      // below. canonical() needs an existing path, so this must come after the files are written.
      // The deletion's own arguments have to follow the program's name, or strace would take them
      // as its own.
      arguments = {"-f",
                   "-o",
                   "/dev/null",
                   "-e",
                   "inject=pread64:error=EIO",
                   "-P",
                   std::filesystem::canonical(dir.file(returnFile)),
                   LIBRARY_OP_EXE};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    }
    // The "y" is offered although no question should come: a program that asked anyway would
    // delete the record and fail the checks below.
    test::Result result = test::run(program, arguments, dir.path(), "y\n", {test::leaksUnchecked()});
    EXPECT_EQ(result.out, c.shown);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    for (const auto& [name, bytes] : before) {
      // The folder that replaced the returns file cannot be compared as bytes. In the other case
      // that file is compared too, since only reading it was made to fail.
      if (!(c.folder && name == returnFile)) {
        EXPECT_EQ(test::readFile(dir.file(name)), bytes) << name;
      }
    }
  }
}

// The umask the deletion runs under would take bits away from a new file:
// the copy keeps the mode the file had all the same.
TEST(Delete, KeepsTheFileModeAndReplacesAStaleCopy) {
  // Under umask 077 a newly created file would lose its group and other bits: all three modes
  // would end up as 0600. Each of them therefore shows whether the mode is really carried over.
  for (mode_t mode : {0640, 0664, 0666}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    test::writeFile(dir.file(bookFile), booksFile());
    // The mode is set explicitly after the file is written, so that it does not depend on the
    // umask of the test process.
    ASSERT_EQ(::chmod(dir.file(bookFile).c_str(), mode), 0);
    // A copy left by a crash before its rename was planned, as a link even.
    test::writeFile(dir.file("elsewhere"), "keep me");
    // The link's target is relative, so it points to "elsewhere" in the same folder. A deletion
    // that opened the stale name and wrote through the link would overwrite "keep me", which is
    // checked at the end.
    ASSERT_EQ(::symlink("elsewhere", dir.file("book_rec.dat.new").c_str()), 0);
    // With sh -c, the argument after the script becomes $0, so the program's path needs no quoting
    // inside the script. exec replaces the shell, which makes the status below that of the program
    // itself.
    test::Result result = test::run("/bin/sh", {"-c", "umask 077 && exec \"$0\" deleteBook X1", LIBRARY_OP_EXE},
                                    dir.path(), "y\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readFile(dir.file(bookFile)), test::bytesOf(emma));
    struct stat file;
    ASSERT_EQ(::stat(dir.file(bookFile).c_str(), &file), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(file.st_mode & 07777, mode);
    EXPECT_EQ(test::readFile(dir.file("elsewhere")), "keep me");
    EXPECT_FALSE(test::exists(dir.file("book_rec.dat.new")));
  }
}

// Another console changed the record between the question and the answer:
// the edit or deletion says so and changes nothing.
TEST(Edit, RecordChangedMeanwhileIsLeftAlone) {
  for (const char* operation : {"editStudent", "deleteStudent"}) {
    SCOPED_TRACE(operation);
    test::TempDir dir;
    test::writeFile(dir.file(stuFile), studentsFile());
    std::string input = dir.file("input"), output = dir.file("output");
    // The answers come once the file has changed: through a FIFO written
    // after the change.
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    // The child's first freopen opens the FIFO for reading and blocks until the parent opens it
    // for writing, and the parent's fopen waits for the child in the same way. The fork must
    // therefore come before that fopen.
    pid_t child = ::fork();
    if (child == 0) {
      test::defaultSignals();
      ::freopen(input.c_str(), "r", stdin);
      ::freopen(output.c_str(), "w", stdout);
      ::freopen(dir.file("errors").c_str(), "w", stderr);
      // The exit codes 126 and 127 mark a failure to start, so that they cannot be mistaken for
      // the status 1 expected from the operation.
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, operation, "7", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // While this end stays open, the child waits at its question instead of seeing the end of its
    // input. That gives the test time to change the file.
    FILE* answers = std::fopen(input.c_str(), "w");
    ASSERT_NE(answers, nullptr);
    // The first answer waits for the record to be read and shown.
    for (int i = 0; i < 500 && test::readFile(output).empty(); ++i) ::usleep(10000);
    // One byte of the first record, number 7, is changed and the length stays the same. The record
    // is still found in the same place, so only a comparison with what was shown can reveal the
    // change.
    std::string changed = studentsFile();
    changed[0] = 'B';
    test::writeFile(dir.file(stuFile), changed);
    // The operation is turned into a std::string so that the text is compared and not the
    // pointers. Both answers ask for a real change, a new name or a deletion, so a program that
    // missed the difference would alter the file.
    std::fputs(std::string(operation) == "editStudent" ? "Zed\n\n\n\n\n" : "y\n", answers);
    std::fclose(answers);
    bool hung = false;
    int status = test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::readFile(dir.file("errors")),
              "library-op: the student was changed or deleted at another console meanwhile: nothing was changed\n");
    // The other console's byte must survive, and neither "Zed" nor the deletion may have been
    // written.
    EXPECT_EQ(test::readFile(dir.file(stuFile)), changed);
  }
}

// Listings running beside a series of deletions each see the file as it
// was before or after one of them, never a mix.
TEST(Delete, ListingsBesideDeletionsSeeWholeFiles) {
  test::MemoryDir dir;
  if (!dir.made()) GTEST_SKIP() << "needs a directory in /dev/shm";
  constexpr int count = 20'000, deletions = 30;
  std::vector<lib::book> books;
  // rowStarts[i] is the offset in `rows` at which the row of book i begins. It is noted before the
  // row is appended, so rows.substr(rowStarts[k]) is the listing without its first k books.
  std::vector<std::size_t> rowStarts;
  std::string rows;
  for (int i = 0; i < count; ++i) {
    std::string isbn = test::numbered("I", i);
    books.push_back(test::book(test::numbered("B", i), "A", isbn, 1, 2.0f));
    rowStarts.push_back(rows.size());
    rows += test::numbered("B", i) + " \t A \t " + isbn + " \t 1 \t 2.00\n";
  }
  test::writeFile(dir.file(bookFile), test::bytesOf(books));
  // The child deletes books 0, 1, 2 and so on in file order, so after k deletions the file must
  // begin with book k. That makes the number of missing rows enough to tell which state a listing
  // saw. The child leaves through _exit so that it does not run on into the rest of the test
  // program.
  pid_t deleter = ::fork();
  if (deleter == 0) {
    for (int i = 0; i < deletions; ++i) {
      test::Result result = test::run(LIBRARY_OP_EXE, {"deleteBook", test::numbered("I", i)}, dir.path(), "y\n");
      if (result.status != 0) ::_exit(1);
    }
    ::_exit(0);
  }
  int listings = 0;
  std::vector<int> seen(deletions + 1);
  for (bool done = false; !done;) {
    int status;
    // The deleter is checked before the listing starts, not after it. When `done` becomes true,
    // the listing of this round begins after the last deletion, so at least one listing must see
    // all 30 gone; the check on seen[deletions] relies on this.
    done = ::waitpid(deleter, &status, WNOHANG) == deleter;
    test::Result listed = test::run(LIBRARY_OP_EXE, {"showallbooks"}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    ++listings;
    auto lines = static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
    // The header takes two lines, so even after all 30 deletions there are at least 2 + 20,000 -
    // 30 = 19,972. Checking this first also keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(lines, 2u + count - deletions);
    // For 19,999 lines this is 20,000 - 19,997 = 3 deletions seen. Too many lines would wrap to a
    // huge number, which the next check stops before it is used as an index.
    std::size_t gone = count - (lines - 2);
    ASSERT_LE(gone, static_cast<std::size_t>(deletions));
    // Written as a plain condition so that a failure does not print two listings of some 20,000
    // rows each.
    ASSERT_TRUE(listed.out == test::bookHeader + rows.substr(rowStarts[gone]))
        << "listing " << listings << " saw part of a deletion";
    ++seen[gone];
    if (done) {
      // `status` is filled in only when waitpid returned the deleter, so it may be read only in
      // this last round.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  EXPECT_GT(seen[deletions], 0);
  std::printf("%d listings beside %d deletions; files seen after 0..%d of them:", listings, deletions, deletions);
  for (int n : seen) std::printf(" %d", n);
  std::printf("\n");
}

// ---------------------------------------------------------------------------
// A deletion that fails at any step leaves the file as it was; one killed
// once its intent is on storage is finished at the next start.

TEST(Delete, FailingOrKilledDeletionIsWholeOrAbsent) {
  using test::strace;
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const std::string before = studentsFile(), after = test::bytesOf(std::vector{bob, ann2});
  const std::string failed = "library-op: could not delete the record from stu_rec.dat: ";
  // `inject` is strace's description of the fault, `err` the complete error output of the
  // deletion, and `file` the bytes expected once the program has been started again.
  struct Fault {
    std::string inject, err, file;
  };
  const std::vector<Fault> faults = {
      {"copy_file_range:error=EIO", failed + "stu_rec.dat.new: Input/output error\n", before},
      {"copy_file_range:error=ENOSPC", failed + "stu_rec.dat.new: No space left on device\n", before},
      // Where the kernel cannot copy, the bytes are read and written.
      {"copy_file_range:error=EXDEV", "", after},
      {"fdatasync:error=EIO:when=1", failed + "stu_rec.dat.new: Input/output error\n", before},
      {"openat:error=EACCES", failed + "stu_rec.dat.new: Permission denied\n", before},
      // A rename that fails before anything was replaced is undone at once.
      {"rename:error=EIO", failed + "Input/output error\n", before},
      // Killed with its intent and copy on storage: the next start renames.
      {"rename:signal=SIGKILL", "", after},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    test::TempDir dir;
    test::writeFile(dir.file(stuFile), before);
    // -f follows child processes too, and sending the trace to /dev/null keeps it out of the error
    // output compared below.
    std::vector<std::string> arguments = {"-f", "-o", "/dev/null", "-e", "inject=" + fault.inject};
    // The copy's open only, not those of the data files.
    if (fault.inject.rfind("openat", 0) == 0) arguments.insert(arguments.end(), {"-P", "stu_rec.dat.new"});
    // These come last, since strace takes everything from the program's name on as the command to
    // run.
    arguments.insert(arguments.end(), {LIBRARY_OP_EXE, "deleteStudent", "7"});
    // LeakSanitizer cannot run under ptrace.
    test::Result result = test::run(strace, arguments, dir.path(), "y\n", {test::leaksUnchecked()});
    // The killed run prints no error, just like a successful one, so it needs its own
    // expectations: status 128 + 9 = 137 and no "Student deleted". The deletion still takes
    // effect, but only at the next start.
    bool killed = fault.inject.find("SIGKILL") != std::string::npos;
    EXPECT_EQ(result.err, fault.err);
    EXPECT_EQ(result.status, killed ? 128 + SIGKILL : fault.err.empty() ? 0 : 1);
    EXPECT_EQ(result.out.find("Student deleted") != std::string::npos, fault.err.empty() && !killed);
    // This plain listing is the next start: it finishes what the killed run left behind, so it
    // must run before the file is compared. After the other faults it has nothing to report or
    // repair, and the file has to be as the deletion left it.
    test::Result listed = test::run(LIBRARY_OP_EXE, {"showallstu"}, dir.path());
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(test::readFile(dir.file(stuFile)), fault.file);
    EXPECT_FALSE(test::exists(dir.file("stu_rec.dat.new")));
  }
}

// ---------------------------------------------------------------------------
// A file of passwords open to others is named, once, by a writer.

TEST(Warning, FileOfPasswordsOpenToOthersIsNamedOnceByAWriter) {
  const std::string stuWarning =
      "library-op: warning: stu_rec.dat can be read by others (mode 0644); it holds passwords: chmod 600 stu_rec.dat\n";
  // `file` is the one whose mode is set before the run; the other files of library() are written
  // as usual. `err` is the whole error output, so an empty string also rules out a warning about
  // any of them.
  struct WarningCase {
    std::string what, file;
    mode_t mode;
    std::vector<std::string> arguments;
    std::string input, err;
  };
  // "Others" includes the group: 0640 is reported as readable and 0620 as changeable. An edit that
  // keeps every value still counts as a write and warns, whereas one whose input ends early does
  // not. The registration stores two students in one run and must warn just once. Book records
  // have no password, so even 0666 passes without a word.
  const std::vector<WarningCase> cases = {
      {"an edit", stuFile, 0644, {"editStudent", "8"}, "\n\n\n\n\n", stuWarning},
      {"an edit of a private file", stuFile, 0600, {"editStudent", "8"}, "\n\n\n\n\n", ""},
      {"a deletion",
       empFile,
       0604,
       {"deleteEmployee", "2"},
       "y\n",
       "library-op: warning: emp_rec.dat can be read by others (mode 0604); it holds passwords: chmod 600 "
       "emp_rec.dat\n"},
      {"a file others may change",
       empFile,
       0620,
       {"editEmployee", "2"},
       "x\n\n\n\n",
       "library-op: warning: emp_rec.dat can be changed by others (mode 0620); it holds passwords: chmod 600 "
       "emp_rec.dat\n"},
      {"two records of a form",
       stuFile,
       0640,
       {"registerstu"},
       "A\na\np\n1\n1\n50\ny\nB\nb\np\n1\n1\n51\nn\n",
       "library-op: warning: stu_rec.dat can be read by others (mode 0640); it holds passwords: chmod 600 "
       "stu_rec.dat\n"},
      {"a file with no passwords", bookFile, 0666, {"editBook", "Y2"}, "\n\n\n\n", ""},
      {"a listing, which writes nothing", stuFile, 0644, {"showallstu"}, "", ""},
      {"an edit that ends with the input", stuFile, 0644, {"editStudent", "8"}, "\n", ""},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : library()) test::writeFile(dir.file(name), bytes);
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), c.mode), 0);
    test::Result result = test::operation(dir, c.arguments, c.input);
    EXPECT_EQ(result.err, c.err);
    // A warning is not a failure: each of these operations succeeds, whatever the mode of the
    // file.
    EXPECT_EQ(result.status, 0);
    struct stat file;
    ASSERT_EQ(::stat(dir.file(c.file).c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, c.mode) << "a warning changes no mode";
  }
}

// ---------------------------------------------------------------------------
// At a terminal the new password is not echoed, as at the logins.

TEST(Edit, PasswordIsNotEchoedAtATerminal) {
  // A pseudo-terminal is used because echo belongs to the terminal and a pipe has none. Each step
  // waits for its prompt, then for the echo to be in the expected state, and only then types;
  // typing sooner could let the terminal itself echo the keys and spoil the output compared here.
  test::TempDir dir;
  test::writeFile(dir.file(stuFile), studentsFile());
  test::PtySession terminal(LIBRARY_OP_EXE, {"editStudent", "8"}, dir.path());
  terminal.readUntil("Name [Bob]: ");
  ASSERT_TRUE(terminal.echoBecomes(false));  // the line editor shows what is typed
  terminal.type("\n");
  terminal.readUntil("User name [bob]: ");
  ASSERT_TRUE(terminal.echoBecomes(false));
  terminal.type("\n");
  terminal.readUntil("Password (empty keeps it): ");
  // There is no waiting here, unlike at the other questions: by the time the password prompt can
  // be read, the echo must already be off.
  EXPECT_FALSE(terminal.echoing());
  terminal.type("hunter2\n");
  // Neither the password nor its Enter is echoed: the program ends the line.
  EXPECT_EQ(terminal.readUntil("Age [21]: "), "\r\nAge [21]: ");
  ASSERT_TRUE(terminal.echoBecomes(false));
  terminal.type("\n");
  terminal.readUntil("Semester [4]: ");
  ASSERT_TRUE(terminal.echoBecomes(false));
  terminal.type("\n");
  // Read up to the end of the output, so the program has nothing more to print when its status is
  // taken and the terminal's echo is checked again.
  std::string rest = terminal.readToEnd();
  EXPECT_NE(rest.find("Student updated"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("hunter2"), std::string::npos);
  EXPECT_EQ(terminal.wait(), 0);
  // The program has ended by now, and it must leave the terminal echoing as it found it.
  EXPECT_TRUE(terminal.echoing());
  lib::student changed = bob;
  changed.password = test::text("hunter2");
  EXPECT_EQ(test::readFile(dir.file(stuFile)), test::bytesOf(std::vector{ann(), changed, ann2}));
}

// At a terminal a refused answer to an edit's question, which has a
// default (the value kept on an empty answer), is asked again and waits for
// a new one: the answer typed next is the one stored.
TEST(Edit, ARefusedAnswerIsAskedAgainAndWaitsAtATerminal) {
  // Each answer is refused for a different reason, and `said` is the text expected before ".
  // Please try again ..". The year 27 is turned down rather than guessed, and the message suggests
  // 2027.
  const struct {
    std::string refused, said;
  } cases[] = {
      {"5-3-27", "Has the year 27: write the year in full: 2027"},
      {"31-02-1990", "Not a day of the calendar"},
      {"tomorrow", "Not a date as DD-MM-YYYY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    test::TempDir dir;
    test::writeFile(dir.file(empFile), employeesFile());
    test::PtySession terminal(LIBRARY_OP_EXE, {"editEmployee", "1"}, dir.path());
    // The three questions before the date are answered with an empty line, so the record can
    // differ from eve() only in its date of birth.
    for (const char* prompt : {"Name [Eve]: ", "User name [eve]: ", "Password (empty keeps it): "}) {
      terminal.readUntil(prompt);
      ASSERT_TRUE(terminal.echoBecomes(false));
      terminal.type("\n");
    }
    const std::string dob = "Date of birth (DD-MM-YYYY) [05-03-1990]: ";
    terminal.readUntil(dob);
    ASSERT_TRUE(terminal.echoBecomes(false));
    terminal.type(c.refused + "\n");
    // The reason must appear first and the same prompt again after it, still offering 05-03-1990
    // as the value to keep. From a pipe the same refusal would end the edit.
    terminal.readUntil(c.said + ". Please try again ..\r\n");
    terminal.readUntil(dob);
    ASSERT_TRUE(terminal.echoBecomes(false));
    terminal.type("01-02-1991\n");
    std::string rest = terminal.readToEnd();
    EXPECT_NE(rest.find("Employee updated"), std::string::npos) << rest;
    EXPECT_EQ(terminal.wait(), 0);
    // Typed as 01-02-1991, the answer is stored as day 1, month 2. The name, user name and
    // password must keep their junk bytes.
    lib::employee changed = eve();
    changed.dob = {1, 2, 1991};
    EXPECT_EQ(test::readFile(dir.file(empFile)), test::bytesOf(std::vector{changed, dan}));
  }
}

// ---------------------------------------------------------------------------
// A loan written at another console between the question and the answer is
// counted again under the writers' lock.

TEST(Delete, LoansWrittenMeanwhileAreCountedAgain) {
  // The question is part of this text, because the first count finds no open loan and the deletion
  // does ask. The refusal can then come only from the second count, after the "y".
  const std::string bobShown = test::studentHeader + studentRow(bob) + ask;
  const std::string duneShown = test::bookHeader + "Dune \t Herbert \t X1 \t 4 \t 9.50\n" + ask;
  // Book X1 starts with one loan and one return, so 1 - 1 = 0 are open and the question is asked.
  // The loan to student 8 makes it 2 - 1 = 1 when the loans are counted again.
  const std::string loanOfDune = test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020}));
  const std::string returnOfDune = test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {3, 3, 2020}));
  // An operation carried out at the other console, with its answers. A case lists them in the
  // order in which they must run.
  struct Meanwhile {
    std::vector<std::string> arguments;
    std::string input;
  };
  // An issue lowers the book's quantity; put back by an edit, the book is
  // again the one shown, and only its loans tell the difference.
  const Meanwhile issueToBob{{"bookRelease"}, "8\nX1\n1-1-2021\n2-2-2021\n"};
  // A loan that has nothing to do with student 8: the second count must look at whose loan it is,
  // and not refuse merely because the loan file has changed.
  const Meanwhile issueToAnn{{"bookRelease"}, "7\nY2\n1-1-2021\n2-2-2021\n"};
  // The loan took the quantity from 4 to 3. The third answer sets it to 4 again and the empty ones
  // keep the rest, so the book's record has the same bytes as when it was shown.
  const Meanwhile stockPutBack{{"editBook", "X1"}, "\n\n4\n\n"};
  struct LoanCase {
    std::string what;
    std::vector<std::string> arguments;
    Files before;
    std::vector<Meanwhile> meanwhile;
    std::string out;
    int status;
    std::string file, after;  // the file of the record, and its bytes at the end
  } cases[] = {
      {"a student given a book",
       {"deleteStudent", "8"},
       library(),
       {issueToBob},
       bobShown + "Not deleted: 1 loan of this student is open\n",
       1,
       stuFile,
       studentsFile()},
      {"a book lent again, its loan returned before",
       {"deleteBook", "X1"},
       with(with(library(), issueFile, loanOfDune), returnFile, returnOfDune),
       {issueToBob, stockPutBack},
       duneShown + "Not deleted: 1 loan of this book is open\n",
       1,
       bookFile,
       booksFile()},
      {"a student, another one given a book",
       {"deleteStudent", "8"},
       library(),
       {issueToAnn},
       bobShown + "Student deleted\n",
       0,
       stuFile,
       test::bytesOf(std::vector{ann(), ann2})},
  };
  for (const LoanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The FIFO and the output live in a folder of their own, so the library's folder holds nothing
    // but its data files.
    test::TempDir dir, io;
    for (const auto& [name, bytes] : c.before) test::writeFile(dir.file(name), bytes);
    // The answer comes through a FIFO, written once the loan is.
    std::string input = io.file("input"), output = io.file("output");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    // Started before the FIFO is opened for writing below, because that fopen blocks until a
    // reader has opened the other end.
    pid_t deletion = test::startOperation(dir.path(), c.arguments, input, output);
    ASSERT_GT(deletion, 0);
    FILE* answers = std::fopen(input.c_str(), "w");
    ASSERT_NE(answers, nullptr);
    // The expected output up to and including the question: for the first case, bob's row and
    // "Delete it? (y/n) " without "Not deleted". Waiting for exactly this text, for up to 2,000
    // times 10 ms or 20 seconds, makes sure that the first count is over before the loan is
    // written.
    const std::string asked = c.out.substr(0, c.out.find(ask) + ask.size());
    for (int i = 0; i < 2000 && test::readFile(output) != asked; ++i) ::usleep(10000);
    bool ready = test::readFile(output) == asked;
    EXPECT_TRUE(ready) << "the deletion did not ask: " << test::readFile(output);
    // The steps build on each other, as the stock can be put back only after the book was lent. If
    // one fails, the rest are skipped and the case ends without an answer.
    for (const Meanwhile& m : c.meanwhile) {
      if (!ready) break;
      test::Result done = test::operation(dir, m.arguments, m.input);
      EXPECT_EQ(done.status, 0) << m.arguments[0] << ": " << done.err;
      ready = done.status == 0;
    }
    // Otherwise the input ends at the question, and the deletion with it.
    if (ready) std::fputs("y\n", answers);
    std::fclose(answers);
    bool hung = false;
    int status = test::waitFor(deletion, std::chrono::steady_clock::now() + test::hangGuard, hung);
    // The deletion has been waited for in either case. Without an answer its result says nothing
    // about counting again, and the failure was already reported above.
    if (!ready) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(test::readFile(output), c.out);
    EXPECT_EQ(test::readFile(dir.file(c.file)), c.after);
  }
}

// ---------------------------------------------------------------------------
// The file a deletion writes takes the owner and group of the one it
// replaces, or the deletion is refused when they cannot be given.

TEST(Delete, KeepsTheOwnerOfTheFile) {
  // The superuser is needed twice: to give the file away, and so that a copy created by the
  // deletion would belong to root unless the owner is set on purpose.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  const struct {
    std::string file;
    std::vector<std::string> arguments;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string after;
  } cases[] = {
      {stuFile, {"deleteStudent", "8"}, 0600, 65534, 65534, test::bytesOf(std::vector{ann(), ann2})},
      // A group other than the owner's, so that the two are not mixed up.
      {bookFile, {"deleteBook", "X1"}, 0640, 65534, 100, test::bytesOf(emma)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    test::TempDir dir;
    for (const auto& [name, bytes] : library()) test::writeFile(dir.file(name), bytes);
    ASSERT_EQ(::chown(dir.file(c.file).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), c.mode), 0);
    // Run as root on a file that belongs to someone else: the replacement starts as a new file, so
    // its owner, group and mode all have to be given to it before it takes the old one's place.
    test::Result result = test::operation(dir, c.arguments, "y\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readFile(dir.file(c.file)), c.after);
    struct stat file;
    ASSERT_EQ(::stat(dir.file(c.file).c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, c.owner);
    EXPECT_EQ(file.st_gid, c.group);
    EXPECT_EQ(file.st_mode & 07777, c.mode);
  }
}

TEST(Delete, RefusedWhenTheOwnerCannotBeKept) {
  // The file is created by root and so belongs to user 0, while the deletion runs as user 65534,
  // who may not give a file to root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to own the file and run as someone else";
  if (!test::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to drop the rights";
  test::TempDir dir;
  // Everyone may write the file, the journal and the folder: only the owner
  // of the file stands in the way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  test::writeFile(dir.file(stuFile), studentsFile());
  ASSERT_EQ(::chmod(dir.file(stuFile).c_str(), 0666), 0);
  test::writeFile(dir.file("library.journal"), "");
  ASSERT_EQ(::chmod(dir.file("library.journal").c_str(), 0666), 0);
  // The user, the group and the extra groups are all dropped, so no remaining membership can help
  // the deletion. setpriv then runs the program in its own place, and the status below is the
  // program's.
  test::Result result = test::run(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE, "deleteStudent", "8"},
      dir.path(), "y\n");
  // The question is still asked and answered with "y": the owner becomes an obstacle only when the
  // replacement is being written.
  EXPECT_EQ(result.out, test::studentHeader + studentRow(bob) + ask);
  EXPECT_EQ(result.err, "library-op: could not delete the record from stu_rec.dat: Operation not permitted\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::readFile(dir.file(stuFile)), studentsFile());
  struct stat file;
  ASSERT_EQ(::stat(dir.file(stuFile).c_str(), &file), 0);
  // Contents, owner, group and mode must all be as before, and the half-made copy must be gone: a
  // refusal leaves no trace in the folder.
  EXPECT_EQ(file.st_uid, 0u);
  EXPECT_EQ(file.st_gid, 0u);
  EXPECT_EQ(file.st_mode & 07777, 0666u);
  EXPECT_FALSE(test::exists(dir.file("stu_rec.dat.new")));
}

}  // namespace
