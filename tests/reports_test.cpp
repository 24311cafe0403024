// The office's reports, the notices and the year's end, on a small library
// with known answers: every date is the fixture's or given on the command
// line, never the clock's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

using test::book;
using test::issue;
using test::student;

// Zen's title, longer than a line of a notice: its record keeps the first
// 19 bytes, the whole text file the rest.
const std::string zen =
    "Zen: The Art of Motorcycle Maintenance, An Inquiry into Values, With an Afterword by the Author";

// A renewal record for a loan whose due date stays as it was: dueBefore and dueAfter both take the
// one date given. The reports here count renewals by title and by the day they were made, so the
// shift in the due date plays no part in what they print.
lib::renewal renewed(const std::string& isbn, int issueNo, int enrollNo, lib::date doi, lib::date on, lib::date due) {
  lib::renewal r;
  r.issueNo = issueNo;
  r.isbn = test::text(isbn);
  r.enrollNo = enrollNo;
  r.doi = doi;
  r.renewedOn = on;
  r.dueBefore = due;
  r.dueAfter = due;
  return r;
}

// One event in the life of a hold, with the day it happened and the day it was recorded set alike.
// A hold that has moved on is two such records, as Ann's on Dune is: placed on 01-12-2026, then
// caught on 03-01-2027.
lib::hold held(const std::string& isbn, int enrollNo, lib::hold::Event what, lib::date day) {
  lib::hold h;
  h.isbn = test::text(isbn);
  h.enrollNo = enrollNo;
  h.event = what;
  h.day = h.recorded = day;
  return h;
}

// Four students, four books, five loans: Ann's came back, Bob has two out
// since the spring, Cy one since November, Di one due soon. Bob renewed
// Dune in February and Cy renewed Zen in November; Ann's hold on Dune
// caught a copy on the 3rd of January, Di's and then Bob's on Zen wait.
struct Library {
  // Each fixture has a directory of its own, so a test may damage or change the files without
  // another test seeing it.
  test::TempDir dir;
  Library() {
    // Semesters are deliberately out of the file's order: Cy of semester 1 comes after Ann and Bob
    // of semester 3, so a report grouped by semester has to move him to the front. Di stands in
    // semester 12, the last before a student counts as a leaver.
    test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{
                                                 student("Ann Lee", "ann", "pa", 20, 3, 101),
                                                 student("Bob Ray", "bob", "pb", 21, 3, 102),
                                                 student("Cy Dee", "cy", "pc", 19, 1, 103),
                                                 student("Di Fox", "di", "pd", 22, 12, 104),
                                             }));
    // The fourth argument is the number on the shelf, 0 + 0 + 4 + 1 = 5. With the four loans still
    // open it makes the 9 copies the summary expects. Idle is the one title with no loan below, so
    // it alone answers neverLent.
    test::writeFile(dir.file("book_rec.dat"), test::bytesOf(std::vector{
                                                  book("Dune", "Herbert", "978-0441", 0, 9.5f),
                                                  book("Emma", "Austen", "REL-1", 0, 3.0f),
                                                  book("Idle", "Nobody", "IDLE-1", 4, 1.0f),
                                                  book(zen.substr(0, 19), "Pirsig", "Z-1", 1, 7.0f),
                                              }));
    // Gives Z-1 its uncut title. The expected outputs below print this one, so a report that took
    // the name from the book's record alone would show 19 bytes and fail.
    test::writeFile(dir.file("whole_text_rec.dat"),
                    test::bytesOf(test::wholeText(lib::wholeText::bookName, 0, "Z-1", zen)));
    // Dune's renewal of 20-02-2026 falls between the two dates the ranged mostBorrowed case asks
    // for, Zen's of 10-11-2026 after them. That is why Zen shows one renewal over every loan but
    // none in the range.
    test::writeFile(dir.file("renewal_rec.dat"),
                    test::bytesOf(std::vector{
                        renewed("978-0441", 2, 102, {10, 2, 2026}, {20, 2, 2026}, {24, 2, 2026}),
                        renewed("Z-1", 4, 103, {1, 11, 2026}, {10, 11, 2026}, {15, 11, 2026}),
                    }));
    // In the order of the events. The last one is dated 2027, so the same file gives two waiting
    // and one caught on 04-01-2027, but three waiting and none caught on 31-12-2026.
    test::writeFile(dir.file("hold_rec.dat"), test::bytesOf(std::vector{
                                                  held("978-0441", 101, lib::hold::placed, {1, 12, 2026}),
                                                  held("Z-1", 104, lib::hold::placed, {1, 12, 2026}),
                                                  held("Z-1", 102, lib::hold::placed, {2, 12, 2026}),
                                                  held("978-0441", 101, lib::hold::caught, {3, 1, 2027}),
                                              }));
    // The two dates are the day of issue and the day due. Emma is lent twice and Dune twice, a tie
    // in loans that Dune wins by its renewal.
    test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(std::vector{
                                                          issue("978-0441", 101, {5, 1, 2026}, {19, 1, 2026}),
                                                          issue("978-0441", 102, {10, 2, 2026}, {24, 2, 2026}),
                                                          issue("REL-1", 102, {10, 3, 2026}, {24, 3, 2026}),
                                                          issue("Z-1", 103, {1, 11, 2026}, {15, 11, 2026}),
                                                          issue("REL-1", 104, {20, 12, 2026}, {8, 1, 2027}),
                                                      }));
    // Closes Ann's loan: same ISBN, student and day of issue, with the day it came back,
    // 10-01-2026, in place of the day due. Without it her loan, due 19-01-2026, would be a fourth
    // overdue one on 04-01-2027.
    test::writeFile(dir.file("book_return_rec.dat"),
                    test::bytesOf(issue("978-0441", 101, {5, 1, 2026}, {10, 1, 2026})));
  }
  // Runs the program on this library's directory. The input is what it reads as typed answers, and
  // each environment entry is a whole "NAME=value" string, as the tests of the bar widths and of
  // promote use them.
  test::Result run(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::vector<std::string>& environment = {}) const {
    return test::run(LIBRARY_OP_EXE, arguments, dir.path(), input, environment);
  }
};

// Whole outputs are compared, so headings, tabs, the singular in "1 book" and the CSV's line ends
// are all fixed here. The range of mostBorrowed includes both its ends: Dune's loan of 10-02-2026
// and Zen's of 01-11-2026 each count. Days late run from the due date to the day given: from
// 15-11-2026 to 04-01-2027 is 15 + 31 + 4 = 50.
TEST(Reports, EachOnAKnownLibraryAtTheTerminalAndAsCsv) {
  // One library serves every case, as these reports only read it.
  Library library;
  // The arguments as typed after the program's name, and everything expected on standard output. A
  // title with commas stands in quotes in CSV and bare at the terminal.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"report", "mostBorrowed"},
       "Most borrowed, every loan\n"
       "Rank \t Loans \t Renewals \t ISBN \t Title \t Author\n-----------------------------------------------\n"
       "1 \t 2 \t 1 \t 978-0441 \t Dune \t Herbert\n2 \t 2 \t 0 \t REL-1 \t Emma \t Austen\n3 \t 1 \t 1 \t Z-1 \t " +
           zen + " \t Pirsig\n"},
      {{"report", "mostBorrowed", "10-02-2026", "01-11-2026", "--csv"},
       "Rank,Loans,Renewals,ISBN,Title,Author\r\n1,1,1,978-0441,Dune,Herbert\r\n2,1,0,REL-1,Emma,Austen\r\n"
       "3,1,0,Z-1,\"" +
           zen + "\",Pirsig\r\n"},
      {{"report", "mostBorrowed", "01-01-2020", "31-12-2020"},
       "Most borrowed, from 01-01-2020 to 31-12-2020\n"
       "Rank \t Loans \t Renewals \t ISBN \t Title \t Author\n-----------------------------------------------\n"
       "No loan from 01-01-2020 to 31-12-2020\n"},
      {{"report", "inactiveStudents", "01-12-2026"},
       "Students with no loan since 01-12-2026\nEnroll \t Name \t Semester\n------------------------\n"
       "101 \t Ann Lee \t 3\n102 \t Bob Ray \t 3\n103 \t Cy Dee \t 1\n3 students\n"},
      {{"report", "inactiveStudents", "2026-12-01", "--csv"},
       "Enroll,Name,Semester\r\n101,Ann Lee,3\r\n102,Bob Ray,3\r\n103,Cy Dee,1\r\n"},
      {{"report", "neverLent"},
       "Books never lent\nISBN \t Name \t Author \t Quantity\n-------------------------------\n"
       "IDLE-1 \t Idle \t Nobody \t 4\n1 book\n"},
      {{"report", "overdueBySemester", "04-01-2027"},
       "Overdue on 04-01-2027 by semester\nSemester \t Overdue\n--------------------\n1 \t 1\n3 \t 2\n"
       "3 overdue loans\n\n"
       "The overdue loans\nSemester \t Enroll \t Student \t ISBN \t Book \t Due \t Days late\n"
       "-----------------------------------------------------------\n"
       "1 \t 103 \t Cy Dee \t Z-1 \t " +
           zen +
           " \t 15-11-2026 \t 50\n"
           "3 \t 102 \t Bob Ray \t 978-0441 \t Dune \t 24-02-2026 \t 314\n"
           "3 \t 102 \t Bob Ray \t REL-1 \t Emma \t 24-03-2026 \t 286\n"},
      {{"report", "overdueBySemester", "04-01-2027", "--csv"},
       "Semester,Enroll,Student,ISBN,Book,Due,Days late\r\n1,103,Cy Dee,Z-1,\"" + zen +
           "\",15-11-2026,50\r\n"
           "3,102,Bob Ray,978-0441,Dune,24-02-2026,314\r\n3,102,Bob Ray,REL-1,Emma,24-03-2026,286\r\n"},
      {{"report", "summary", "04-01-2027"},
       "The library on 04-01-2027\nWhat \t How many\n--------------------\nStudents \t 4\nEmployees \t 0\n"
       "Titles \t 4\nCopies \t 9\nOn the shelf \t 5\nOn loan \t 4\nOverdue \t 3\nHolds waiting \t 2\nHolds caught \t "
       "1\n"
       "Loans this month \t 0\n"
       "Loans this year \t 0\n"},
      // The catch of 03-01-2027 had not happened on 31-12-2026: three wait.
      {{"report", "summary", "31-12-2026", "--csv"},
       "What,How many\r\nStudents,4\r\nEmployees,0\r\nTitles,4\r\nCopies,9\r\nOn the shelf,5\r\nOn loan,4\r\n"
       "Overdue,3\r\nHolds waiting,3\r\nHolds caught,0\r\nLoans this month,1\r\nLoans this year,5\r\n"},
  };
  // The label is arguments[1], the report's name, so a case needs at least two arguments. Standard
  // error must stay empty too: the fixture has no employee file, and the summary is to count 0
  // employees without complaint.
  for (const Case& c : cases) {
    test::Result result = library.run(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.arguments[1];
    EXPECT_EQ(result.err, "") << c.arguments[1];
    EXPECT_EQ(result.status, 0) << c.arguments[1];
  }
}

// A second record with a key is no record of its own, and the ranking's
// ties go by title, then ISBN: three titles lent three times (two of them
// "Alpha"), a missing book's ISBN twice, nineteen titles once, so that the
// first twenty cut among titles tied at one loan. Seconds of an ISBN or a
// number hold titles and names that must never show; some numbers are
// beyond any a school gives (below 0, above 2^24), and ISBNs are of both
// kinds, digits and hyphens (one with a leading zero) and others.
TEST(Reports, TheFirstRecordOfAKeyCountsAndTiesGoByTitleThenIsbn) {
  test::TempDir dir;
  // B-01 stands before B-00 under the same title, so the expected order, B-00 first, cannot come
  // from the order of the file. All three are lent equally often, and Beta leads them only through
  // its one renewal.
  std::vector<lib::book> books{book("Alpha", "First", "B-01", 1, 1), book("Alpha", "Second", "B-00", 1, 1),
                               book("Beta", "Third", "B-02", 1, 1)};
  std::vector<lib::bookStuMap> loans;
  // Three loans each on one and the same day: equal records count as separate loans.
  for (const char* isbn : {"B-00", "B-01", "B-02"})
    for (int n = 0; n < 3; ++n) loans.push_back(issue(isbn, 102, {1, 3, 2026}, {15, 3, 2026}));
  // Pads to two digits, as in "97-03" and "97-21", so that the order of the bytes is also the
  // order of the numbers and the expected rows can be built by counting up.
  auto two = [](const char* prefix, int n) { return test::numbered(prefix + std::string(n < 10 ? "0" : ""), n); };
  // Nineteen titles, from 03 to 21, with one loan each.
  for (int n = 3; n <= 21; ++n) {
    books.push_back(book(two("Title ", n), "Many", two("97-", n), 1, 1));
    loans.push_back(issue(two("97-", n), 102, {1, 3, 2026}, {15, 3, 2026}));
  }
  // A second record for an ISBN already listed. Were its title taken, 97-05 would sort behind
  // "Title 21" and the ranking would show it.
  books.push_back(book("Zzz second", "Dup", "97-05", 1, 1));
  // Not lent, and listed again under another name and quantity: neverLent must give one row, with
  // the first record's 2 copies. N-1 below does the same for an ISBN that is not all digits and
  // hyphens.
  books.push_back(book("Never", "Nobody", "0-1", 2, 1));
  books.push_back(book("Never again", "Dup", "0-1", 3, 1));
  books.push_back(book("Lent second", "Dup", "97-03", 1, 1));
  books.push_back(book("Never either", "Nobody", "N-1", 4, 1));
  books.push_back(book("Never either again", "Dup", "N-1", 5, 1));
  loans.push_back(issue("GONE-1", 101, {1, 1, 2025}, {15, 1, 2025}));  // Ann's, before the day asked
  // The number is above 2^24, which is 16777216. The student "Big" has it, and this loan after
  // 01-01-2026 must keep him off the inactive list, while "Far", with a number as large but no
  // loan, must be on it.
  loans.push_back(issue("GONE-1", 20000000, {2, 3, 2026}, {16, 3, 2026}));
  // None of these has a book record, yet they are ranked: 1-2 with two loans, 00-7 with one. The
  // leading zeros must survive in the output, so the ISBN cannot be handled as a plain number.
  for (const char* gone : {"1-2", "1-2", "00-7"}) loans.push_back(issue(gone, 102, {1, 3, 2026}, {15, 3, 2026}));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(loans));
  // The one renewal, counted for the title whose ISBN it carries. It puts B-02 ahead of both books
  // named "Alpha", so renewals are weighed before titles.
  test::writeFile(dir.file("renewal_rec.dat"),
                  test::bytesOf(renewed("B-02", 3, 102, {1, 3, 2026}, {10, 3, 2026}, {15, 3, 2026})));
  // Two numbers occur twice, 101 and 30000000, and the later names must not appear. The inactive
  // list is expected in the order of this file, with -5 after 103, not sorted by number.
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{
                                               student("Ann Lee", "ann", "pa", 20, 3, 101),
                                               student("Bob Ray", "bob", "pb", 21, 3, 102),
                                               student("Ann Second", "ann2", "pc", 19, 1, 101),
                                               student("Cy Dee", "cy", "pd", 22, 2, 103),
                                               student("Neg", "neg", "pe", 22, 2, -5),
                                               student("Big", "big", "pf", 22, 2, 20000000),
                                               student("Far", "far", "pg", 22, 2, 30000000),
                                               student("Far second", "far2", "ph", 22, 2, 30000000),
                                           }));
  // The head of the ranking: three loans, then two, then one. Titles without a book record come
  // before "Title 03" at one loan each, and the two at two loans go by ISBN, 1-2 before GONE-1.
  std::string ranked =
      "1,3,1,B-02,Beta,Third\r\n2,3,0,B-00,Alpha,Second\r\n3,3,0,B-01,Alpha,First\r\n"
      "4,2,0,1-2,(no such book),\r\n5,2,0,GONE-1,(no such book),\r\n6,1,0,00-7,(no such book),\r\n";
  // Six rows stand before these, so title n has rank n + 4: 03 is the 7th and 21 the 25th and
  // last.
  for (int n = 3; n <= 21; ++n)
    ranked += std::to_string(n + 4) + ",1,0," + two("97-", n) + "," + two("Title ", n) + ",Many\r\n";
  const std::string header = "Rank,Loans,Renewals,ISBN,Title,Author\r\n";
  // The offset just past the twentieth row, found by stepping over one line end per row. The
  // ranking holds 25 rows, so every search succeeds. The cut falls after "Title 16", amid titles
  // with equal loans, where only a full ordering gives a steady result.
  const std::size_t twenty = [&] {
    std::size_t at = 0;
    for (int row = 0; row < 20; ++row) at = ranked.find("\r\n", at) + 2;
    return at;
  }();
  // The same ranking is asked for twice, cut to twenty rows by default and whole with --all, so
  // both have to agree on the order of the ties.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"report", "mostBorrowed", "--csv"}, header + ranked.substr(0, twenty)},
      {{"report", "mostBorrowed", "--all", "--csv"}, header + ranked},
      {{"report", "neverLent", "--csv"},
       "ISBN,Name,Author,Quantity\r\n0-1,Never,Nobody,2\r\nN-1,Never either,Nobody,4\r\n"},
      {{"report", "inactiveStudents", "01-01-2026", "--csv"},
       "Enroll,Name,Semester\r\n101,Ann Lee,3\r\n103,Cy Dee,2\r\n-5,Neg,2\r\n30000000,Far,2\r\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::run(LIBRARY_OP_EXE, c.arguments, dir.path());
    EXPECT_EQ(result.out, c.out) << c.arguments[1];
    EXPECT_EQ(result.err, "") << c.arguments[1];
    EXPECT_EQ(result.status, 0) << c.arguments[1];
  }
}

// The overdue rows and the notices in order of the whole name, not its
// first bytes: two names alike to their last byte, two students of one
// name (the notices then by number), one student's loans by due date
// whatever their order in the file, and a loan of a number no student has.
TEST(Reports, OverdueRowsGoByTheWholeNameThenTheDueDate) {
  test::TempDir dir;
  // Both names have 19 bytes and differ in the last alone. The file lists them in the reverse of
  // the order expected, 303, 302, 301, so leaving them as read would fail.
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{
                                               student("Maximilian Hartmanb", "b", "pb", 20, 2, 303),
                                               student("Maximilian Hartmana", "a2", "pa", 20, 2, 302),
                                               student("Maximilian Hartmana", "a1", "pa", 20, 2, 301),
                                           }));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(book("Dune", "Herbert", "D-1", 0, 1)));
  // Student 302's later loan comes before the earlier one, and 303 has the oldest due date of all,
  // yet has to come last because the name outranks the date.
  test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(std::vector{
                                                        issue("D-1", 303, {19, 12, 2025}, {2, 1, 2026}),
                                                        issue("D-1", 302, {17, 1, 2026}, {31, 1, 2026}),
                                                        issue("D-1", 301, {29, 12, 2025}, {12, 1, 2026}),
                                                        issue("D-1", 302, {22, 12, 2025}, {5, 1, 2026}),
                                                        issue("D-1", 999, {1, 1, 2026}, {15, 1, 2026}),
                                                    }));
  // Only the output is kept, as the expected rows already show whether the run worked.
  auto run = [&](const std::vector<std::string>& arguments) {
    return test::run(LIBRARY_OP_EXE, arguments, dir.path()).out;
  };
  // Students of one name are merged by due date here: 302's loan of 05-01, then 301's of 12-01,
  // then 302's of 31-01. The number no student has is put in semester 0 and so leads the list.
  EXPECT_EQ(run({"report", "overdueBySemester", "01-02-2026", "--csv"}),
            "Semester,Enroll,Student,ISBN,Book,Due,Days late\r\n0,999,(no such student),D-1,Dune,15-01-2026,17\r\n"
            "2,302,Maximilian Hartmana,D-1,Dune,05-01-2026,27\r\n2,301,Maximilian Hartmana,D-1,Dune,12-01-2026,20\r\n"
            "2,302,Maximilian Hartmana,D-1,Dune,31-01-2026,1\r\n2,303,Maximilian Hartmanb,D-1,Dune,02-01-2026,30\r\n");
  // The notices keep one student's loans together, since each student gets one page: 301 comes
  // first, then both loans of 302. The CSV leaves the unknown student's name empty, where the
  // report writes "(no such student)".
  EXPECT_EQ(run({"notices", "overdue", "01-02-2026", "--csv"}),
            "Semester,Enroll,Student,ISBN,Title,Due,Days late\r\n0,999,,D-1,Dune,15-01-2026,17\r\n"
            "2,301,Maximilian Hartmana,D-1,Dune,12-01-2026,20\r\n2,302,Maximilian Hartmana,D-1,Dune,05-01-2026,27\r\n"
            "2,302,Maximilian Hartmana,D-1,Dune,31-01-2026,1\r\n2,303,Maximilian Hartmanb,D-1,Dune,02-01-2026,30\r\n");
  const std::string notices = run({"notices", "overdue", "01-02-2026"});
  // On the page, unlike in the CSV, the missing name is spelled out.
  EXPECT_NE(notices.find("To: (no such student) (999), semester 0\n"), std::string::npos) << notices;
  // Both loans of 302 on a single page, the earlier due date first, with "27 days" but "1 day".
  EXPECT_NE(notices.find("To: Maximilian Hartmana (302), semester 2\n\nThese books were due back and are still on "
                         "loan:\n\n  Dune\n    ISBN D-1, due 05-01-2026, 27 days late\n  Dune\n    ISBN D-1, due "
                         "31-01-2026, 1 day late\n"),
            std::string::npos)
      << notices;
}

// A file a report cannot read is named, and nothing is written before it:
// each report with one of its files a directory, the passes of each kind
// (a file kept, a file passed with its keys asked for ahead, one read
// beside another on the second core, one only counted).
TEST(Reports, AFileThatCannotBeReadIsNamedAndNothingIsWritten) {
  // The file to spoil and a report that needs it. Book and student files occur twice, under
  // different reports, because those reports go through them in different ways.
  struct Case {
    const char* file;
    std::vector<std::string> arguments;
  } cases[] = {
      {"stu_rec.dat", {"report", "inactiveStudents", "01-12-2026"}},
      {"book_rec.dat", {"report", "neverLent"}},
      {"renewal_rec.dat", {"report", "mostBorrowed"}},
      {"book_stu_map_rec.dat", {"report", "mostBorrowed", "--csv"}},
      {"book_return_rec.dat", {"report", "loansPerMonth", "2026"}},
      {"book_rec.dat", {"report", "overdueBySemester", "04-01-2027"}},
      {"stu_rec.dat", {"notices", "overdue", "04-01-2027"}},
      {"emp_rec.dat", {"report", "summary", "04-01-2027"}},
  };
  for (const Case& c : cases) {
    // A fresh library for each case, since the case destroys one of its files.
    Library library;
    // A directory in the file's place fails for every user, where taking away read permission
    // would not stop root. For emp_rec.dat, which the fixture does not write, remove just returns
    // false and the directory is created all the same.
    std::filesystem::remove(library.dir.file(c.file));
    std::filesystem::create_directory(library.dir.file(c.file));
    test::Result result = library.run(c.arguments);
    // Empty even for reports that read several files: a heading printed before the last file was
    // opened would show up here.
    EXPECT_EQ(result.out, "") << c.arguments[1] << " " << c.file;
    // The message gives the bare file name, without the directory.
    EXPECT_EQ(result.err, std::string("library-op: could not read ") + c.file + ": not a regular file\n")
        << c.arguments[1];
    // 1 is for a run that failed, apart from the 2 expected below for a command typed wrongly.
    EXPECT_EQ(result.status, 1) << c.arguments[1] << " " << c.file;
  }
}

TEST(Reports, AMisusedReportSaysWhatItTakesAndReadsNothing) {
  test::TempDir dir;
  // One case for each kind of misuse: an unknown name close to a known one, a bad date, an
  // argument too many, an option of another report, a short year, and an option without its value.
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"report", "mostBorowed"}, "library-op: 'report' has no report 'mostBorowed'; did you mean 'mostBorrowed'?\n"},
      {{"report", "mostBorrowed", "yesterday"},
       "library-op: 'report' mostBorrowed: needs a date as DD-MM-YYYY or YYYY-MM-DD, not 'yesterday'\n"},
      {{"report", "neverLent", "01-01-2026"}, "library-op: 'report' neverLent: too many arguments: '01-01-2026'\n"},
      {{"report", "summary", "--svg", "x.svg"}, "library-op: 'report' summary: --svg is for loansPerMonth\n"},
      {{"report", "loansPerMonth", "26"},
       "library-op: 'report' loansPerMonth: needs a year in full, such as 2027, not '26'\n"},
      {{"report", "loansPerMonth", "--svg"}, "library-op: 'report' loansPerMonth: --svg needs a file to write\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, c.arguments);
    // Every message is followed by the same hint, which the cases leave out.
    EXPECT_EQ(result.err, c.err + "Try 'library-op --help' for more information.\n") << c.arguments[1];
    EXPECT_EQ(result.status, 2) << c.arguments[1];
    EXPECT_EQ(result.out, "");
  }
}

// The table, then two bars a month scaled to the width: block characters
// in a UTF-8 locale, '#' otherwise.
TEST(Reports, LoansPerMonthDrawsBarsToTheTerminalsWidth) {
  Library library;
  // Loans count in the month of issue, returns in the month the book came back: Ann's loan and
  // return both fall in January. Zen's and Di's loans make the 1 in November and December.
  const std::string table =
      "Loans and returns in 2026\nMonth \t Loans \t Returns\n-----------------------\n"
      "Jan \t 1 \t 1\nFeb \t 1 \t 0\nMar \t 1 \t 0\nApr \t 0 \t 0\nMay \t 0 \t 0\nJun \t 0 \t 0\n"
      "Jul \t 0 \t 0\nAug \t 0 \t 0\nSep \t 0 \t 0\nOct \t 0 \t 0\nNov \t 1 \t 0\nDec \t 1 \t 0\nAll \t 5 \t 1\n\n";
  // Builds the expected bars from just two shapes. No month has more than one loan or return, so a
  // count of 1 is the largest and fills the whole width, and a count of 0 has no bar at all.
  auto bars = [](const std::string& full, const std::string& none) {
    std::string text;
    const int loans[12] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
      // Both labels take 12 columns: "Jan" and " loans   " are 3 + 9, and the returns line indents
      // by 4 in place of the month.
      text += std::string(months[m]) + " loans   " + (loans[m] ? full + " 1\n" : none + " 0\n");
      text += std::string("    returns ") + (m == 0 ? full + " 1\n" : none + " 0\n");
    }
    return text;
  };
  auto repeated = [](const std::string& cell, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += cell;
    return text;
  };
  // A width of 40: 12 for the label, a blank and one digit, 26 for the bar.
  test::Result narrow = library.run({"report", "loansPerMonth", "2026"}, "", {"COLUMNS=40", "LC_ALL=C"});
  EXPECT_EQ(narrow.out, table + bars(repeated("#", 26), ""));
  // 60 columns less 12 for the label and 2 for the blank and digit leave 46 cells, each a block of
  // three bytes in UTF-8.
  test::Result wide = library.run({"report", "loansPerMonth", "2026"}, "", {"COLUMNS=60", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(wide.out, table + bars(repeated("\u2588", 46), ""));
  for (const test::Result* result : {&narrow, &wide}) {
    std::size_t longest = 0;
    for (std::size_t at = 0, end; at < result->out.size(); at = end + 1) {
      end = result->out.find('\n', at);
      std::string line = result->out.substr(at, end - at);
      // Counts columns, not bytes, by passing over UTF-8 continuation bytes, those of the form
      // 10xxxxxx. A full bar of 46 blocks is 138 bytes but counts as 46, so the line comes to 60.
      longest = std::max<std::size_t>(longest, std::count_if(line.begin(), line.end(), [](char c) {
                                        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                      }));
    }
    EXPECT_LE(longest, result == &narrow ? 40u : 60u);
  }
  // The CSV carries the months alone, without bars and without the "All" row.
  EXPECT_EQ(library.run({"report", "loansPerMonth", "2026", "--csv"}).out,
            "Month,Loans,Returns\r\nJan,1,1\r\nFeb,1,0\r\nMar,1,0\r\nApr,0,0\r\nMay,0,0\r\nJun,0,0\r\nJul,0,0\r\n"
            "Aug,0,0\r\nSep,0,0\r\nOct,0,0\r\nNov,1,0\r\nDec,1,0\r\n");
}

// The picture, read by a real XML parser: one bar per month of each kind,
// each as tall as its count over the tallest, the plot's 240 pixels.
TEST(Reports, LoansPerMonthWritesTheChartAsSvg) {
  if (::access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  Library library;
  // A second directory to start the program in, apart from the library's, so that the test can
  // tell which of the two the chart lands in.
  test::TempDir here;
  // -C points the program at the library's files, but the relative name after --svg still counts
  // from the directory it was started in.
  test::Result result = test::run(
      LIBRARY_OP_EXE, {"-C", library.dir.path(), "report", "loansPerMonth", "2026", "--svg", "chart.svg"}, here.path());
  // Stops the test here, as the queries below mean nothing without a chart.
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(test::exists(here.file("chart.svg"))) << "the file is written where the user stands";
  // Evaluates one XPath query on the chart and returns its text. The queries use local-name()
  // because SVG elements belong to an XML namespace, and a plain "rect" would match none of them.
  auto xpath = [&](const std::string& query) {
    test::Result read = test::run("/usr/bin/xmllint", {"--xpath", query, here.file("chart.svg")}, here.path());
    EXPECT_EQ(read.status, 0) << query << ": " << read.err;
    if (!read.out.empty() && read.out.back() == '\n') read.out.pop_back();  // as some versions end it
    return read.out;
  };
  // A month without loans still has its bar, of height 0, so there are twelve of each.
  EXPECT_EQ(xpath("count(//*[local-name()='rect'][@class='loans'])"), "12");
  EXPECT_EQ(xpath("count(//*[local-name()='rect'][@class='returns'])"), "12");
  std::string heights;
  // XPath counts from 1, and a position counts among the children of one parent, so the twelve
  // bars of a kind have to be siblings for this to find each month.
  for (int month = 1; month <= 12; ++month)
    heights += xpath("string(//*[local-name()='rect'][@class='loans'][" + std::to_string(month) + "]/@height)") + " ";
  // The tallest count is 1, so a month with one loan gets 1/1 of 240 pixels and the others 0.
  EXPECT_EQ(heights, "240 240 240 0 0 0 0 0 0 0 240 240 ");
  EXPECT_EQ(xpath("string(//*[local-name()='rect'][@class='returns'][1]/@height)"), "240");
  EXPECT_EQ(xpath("string(//*[local-name()='rect'][@class='returns'][2]/@height)"), "0");
}

// Zen's whole title, wrapped at a blank within the 80 columns.
TEST(Reports, NoticesArePagesGroupedBySemesterThenName) {
  Library library;
  test::Result overdue = library.run({"notices", "overdue", "04-01-2027"});
  // The title and the date sit at the two edges of an 80-column line: 13 + 57 blanks + 10. The
  // date must therefore end exactly at column 80.
  const std::string heading = "Books overdue" + std::string(80 - 13 - 10, ' ') + "04-01-2027\n\n";
  // The form feed stands between pages and not after the last, and each page repeats the heading.
  // Cy's page comes before Bob's by semester. The first line of Zen's title is 73 columns with its
  // indent, and " Afterword" would make it 83, so it breaks there.
  EXPECT_EQ(overdue.out, "Library\n\n" + heading +
                             "To: Cy Dee (103), semester 1\n\n"
                             "These books were due back and are still on loan:\n\n"
                             "  Zen: The Art of Motorcycle Maintenance, An Inquiry into Values, With an\n"
                             "  Afterword by the Author\n    ISBN Z-1, due 15-11-2026, 50 days late\n\n"
                             "Please bring them back to the library.\n"
                             "\fLibrary\n\n" +
                             heading +
                             "To: Bob Ray (102), semester 3\n\n"
                             "These books were due back and are still on loan:\n\n"
                             "  Dune\n    ISBN 978-0441, due 24-02-2026, 314 days late\n"
                             "  Emma\n    ISBN REL-1, due 24-03-2026, 286 days late\n\n"
                             "Please bring them back to the library.\n");
  // Di's loan is due in four days; Ann has nothing out and gets no notice.
  test::Result due = library.run({"notices", "due", "04-01-2027"});
  // The overdue loans of Bob and Cy are left out: this notice looks only ahead. The title has 14
  // letters and blanks, so one blank fewer is needed before the date.
  EXPECT_EQ(due.out, "Library\n\nBooks due soon" + std::string(80 - 14 - 10, ' ') +
                         "04-01-2027\n\nTo: Di Fox (104), semester 12\n\n"
                         "These books are due back soon:\n\n  Emma\n    ISBN REL-1, due 08-01-2027, in 4 days\n\n"
                         "Please bring them back or renew them in time.\n");
  // One row per loan instead of one page per student, with the title whole and unwrapped.
  EXPECT_EQ(library.run({"notices", "overdue", "04-01-2027", "--csv"}).out,
            "Semester,Enroll,Student,ISBN,Title,Due,Days late\r\n1,103,Cy Dee,Z-1,\"" + zen +
                "\",15-11-2026,50\r\n"
                "3,102,Bob Ray,978-0441,Dune,24-02-2026,314\r\n3,102,Bob Ray,REL-1,Emma,24-03-2026,286\r\n");
  // The earliest due date is later than this day, so there is no page, not even a heading.
  EXPECT_EQ(library.run({"notices", "overdue", "01-01-2026"}).out, "");
}

TEST(Reports, PromoteListsTheLeaversAsksAndMovesEveryoneUpAsOneChange) {
  Library library;
  // The bytes before any run, to compare with after the runs that must not write.
  const std::string students = test::readFile(library.dir.file("stu_rec.dat"));
  // The plan shown before anything is written, the same for all three runs. Di goes from 12 to 13
  // and so is listed as a leaver, with the loan still out and the hold still waiting. The holds
  // and loans of those who stay are not listed.
  const std::string plan =
      "Every student moves up a semester\nSemester \t Students \t Becomes\n-----------------------------\n"
      "1 \t 1 \t 2\n3 \t 2 \t 4\n12 \t 1 \t 13\n4 students\n\n"
      "Leavers, past semester 12, with their open loans\nEnroll \t Name \t Semester \t ISBN \t Due\n"
      "-------------------------------------\n104 \t Di Fox \t 13 \t REL-1 \t 08-01-2027\n1 leaver\n\n"
      "The leavers' holds\nEnroll \t Name \t ISBN \t Placed \t Kept until\n"
      "------------------------------------------\n104 \t Di Fox \t Z-1 \t 01-12-2026 \t -\n";
  // A dry run prints the plan and ends without asking, so it needs no input.
  test::Result dry = library.run({"promote", "--dry-run"});
  EXPECT_EQ(dry.out, plan + "Nothing changed: a dry run\n");
  test::Result no = library.run({"promote"}, "n\n");
  EXPECT_EQ(no.out, plan + "Move every student up a semester? (y/n) ");
  // Checked after both the dry run and the refusal, so a write by either would show.
  EXPECT_EQ(test::readFile(library.dir.file("stu_rec.dat")), students);
  // Runs on the same files as the two before it, and the equal plan confirms that they left the
  // semesters alone.
  test::Result yes = library.run({"promote"}, "y\n");
  // The closing message follows the question on one line, because an answer that comes from a pipe
  // is not echoed and brings no line end to the output.
  EXPECT_EQ(yes.out, plan + "Move every student up a semester? (y/n) 4 students moved up a semester\n");
  // Every semester is one higher and nothing else differs: the order, the numbers and the other
  // fields are compared byte for byte. Di's record is kept, now at 13, not removed.
  EXPECT_EQ(test::readFile(library.dir.file("stu_rec.dat")), test::bytesOf(std::vector{
                                                                 student("Ann Lee", "ann", "pa", 20, 4, 101),
                                                                 student("Bob Ray", "bob", "pb", 21, 4, 102),
                                                                 student("Cy Dee", "cy", "pc", 19, 2, 103),
                                                                 student("Di Fox", "di", "pd", 22, 13, 104),
                                                             }));
}

}  // namespace
