// The listings that name the people and books of open loans: the overdue
// loans (of a day, or of today) and the borrowers of one ISBN.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "passes/helper.h"
#include "support.h"

namespace {

const std::string stuFile = "stu_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string returnFile = "book_return_rec.dat";

lib::bookStuReturn returnOf(const std::string& isbn, int enrollNo, lib::date doi) {
  return {test::issue(isbn, enrollNo, doi, {9, 9, 2020})};
}

// Two students (the first of two records with number 7 names it), two books,
// and loans of them, of a student nobody has (9) and of a book nobody has
// (Z9); X1 lent to 7 twice and returned once.
void shelve(const test::TempDir& dir) {
  test::writeFile(dir.file(stuFile), test::bytesOf(std::vector{
                                         test::student("Ann Lee", "ann", "pw", 20, 3, 7),
                                         test::student("Bob", "bob", "pw", 21, 4, 8),
                                         test::student("Not Ann", "ann2", "pw", 22, 5, 7),
                                     }));
  test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{
                                          test::book("Dune", "Herbert", "X1", 3, 2.5f),
                                          test::book("Emma", "Austen", "Y2", 1, 4.0f),
                                      }));
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{
                                           test::issue("X1", 7, {1, 1, 2020}, {1, 2, 2020}),
                                           test::issue("Y2", 8, {2, 1, 2020}, {2, 2, 2020}),
                                           test::issue("X1", 9, {3, 1, 2020}, {3, 2, 2020}),
                                           test::issue("Z9", 8, {4, 1, 2020}, {4, 2, 2020}),
                                           test::issue("X1", 7, {5, 1, 2020}, {5, 3, 2020}),
                                           test::issue("X1", 8, {6, 1, 2020}, {6, 3, 2020}),
                                       }));
  test::writeFile(dir.file(returnFile), test::bytesOf(returnOf("X1", 7, {5, 1, 2020})));
}

}  // namespace

TEST(Overdue, EachRowNamesTheStudentAndTheBook) {
  test::TempDir dir;
  shelve(dir);
  struct Case {
    std::string day, rows;
  } cases[] = {
      {"1-3-2020",
       "Y2 \t 8 \t 02-01-2020 \t 02-02-2020 \t Bob \t Emma \t 28\n"
       "X1 \t 9 \t 03-01-2020 \t 03-02-2020 \t  \t Dune \t 27\n"
       "Z9 \t 8 \t 04-01-2020 \t 04-02-2020 \t Bob \t  \t 26\n"
       "3 overdue\n"},
      {"1-1-2021",
       "Y2 \t 8 \t 02-01-2020 \t 02-02-2020 \t Bob \t Emma \t 334\n"
       "X1 \t 9 \t 03-01-2020 \t 03-02-2020 \t  \t Dune \t 333\n"
       "Z9 \t 8 \t 04-01-2020 \t 04-02-2020 \t Bob \t  \t 332\n"
       "X1 \t 7 \t 05-01-2020 \t 05-03-2020 \t Ann Lee \t Dune \t 302\n"
       "X1 \t 8 \t 06-01-2020 \t 06-03-2020 \t Bob \t Dune \t 301\n"
       "5 overdue\n"},
      {"1-1-2020", "0 overdue\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"showOverdue", c.day});
    EXPECT_EQ(result.out, test::overdueHeader + c.rows) << c.day;
    EXPECT_EQ(result.err, "") << c.day;
    EXPECT_EQ(result.status, 0) << c.day;
  }
}

// A student or book file that cannot be read is reported after the header,
// and no row claims a name it could not look up.
TEST(Overdue, NameFileThatCannotBeReadIsReported) {
  for (const std::string& file : {stuFile, bookFile}) {
    test::TempDir dir;
    shelve(dir);
    std::filesystem::remove(dir.file(file));
    std::filesystem::create_directory(dir.file(file));
    test::Result result = test::operation(dir, {"showOverdue", "1-1-2021"});
    EXPECT_EQ(result.out, test::overdueHeader) << file;
    EXPECT_EQ(result.err, "library-op: could not read " + file + ": not a regular file\n") << file;
    EXPECT_EQ(result.status, 1) << file;
  }
}

// Without a second thread to be had, the two name files are read in turn
// and the listing is the same: a thread that cannot be started is no
// failure of the listing.
TEST(Overdue, WithoutASecondThreadTheListingIsTheSame) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!lib::moreThanOneCore()) GTEST_SKIP() << "one core: no second thread is asked for";
  test::TempDir dir, io;
  shelve(dir);
  const test::Result named = test::operation(dir, {"showOverdue", "1-1-2021"});
  const test::Result alone = test::run(
      test::strace,
      {"-f", "-o", io.file("trace"), "-e", "inject=clone3:error=EAGAIN", LIBRARY_OP_EXE, "showOverdue", "1-1-2021"},
      dir.path(), "", {test::leaksUnchecked()});
  EXPECT_NE(test::readFile(io.file("trace")).find("(INJECTED)"), std::string::npos) << "no thread was asked for";
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.out, named.out);
}

// Without a day, the day is today on the local clock: the same listing as for
// the day `date` gives, in two zones 26 hours apart (so two different days).
TEST(Overdue, WithoutADayTakesTodayOfTheLocalClock) {
  test::TempDir dir;
  // Loans due on each day from three days ago to three days ahead.
  std::vector<lib::bookStuMap> loans;
  time_t now = ::time(nullptr);
  for (int ahead = -3; ahead <= 3; ++ahead) {
    time_t then = now + ahead * 86400;
    struct tm day {};
    ::gmtime_r(&then, &day);
    loans.push_back(test::issue(test::numbered("D", ahead + 3), 7, {1, 1, 2000},
                                {day.tm_mday, day.tm_mon + 1, day.tm_year + 1900}));
  }
  test::writeFile(dir.file(issueFile), test::bytesOf(loans));
  std::string counts[2];
  const std::string zones[] = {"UTC-14", "UTC+12"};
  for (int z = 0; z < 2; ++z) {
    for (int attempt = 0; attempt < 3; ++attempt) {  // again if midnight fell in between
      std::string before = test::dayIn(zones[z]);
      test::Result today = test::run(LIBRARY_OP_EXE, {"showOverdue"}, dir.path(), "", {"TZ=" + zones[z]});
      std::string after = test::dayIn(zones[z]);
      if (before != after) continue;
      ASSERT_EQ(before.size(), 10u) << before;
      test::Result named = test::operation(dir, {"showOverdue", before});
      EXPECT_EQ(today.out, named.out) << zones[z] << " " << before;
      EXPECT_EQ(today.status, 0);
      counts[z] = today.out.substr(today.out.rfind('\n', today.out.size() - 2) + 1);
      break;
    }
  }
  EXPECT_NE(counts[0], counts[1]);  // a day apart, so one loan more or less overdue
}

TEST(Borrowers, ListsTheOpenLoansOfOneIsbnWithTheStudentsNames) {
  test::TempDir dir;
  shelve(dir);
  struct Case {
    std::string isbn, rows;
  } cases[] = {
      {"X1",
       "X1 \t 9 \t 03-01-2020 \t 03-02-2020 \t \n"
       "X1 \t 7 \t 05-01-2020 \t 05-03-2020 \t Ann Lee\n"
       "X1 \t 8 \t 06-01-2020 \t 06-03-2020 \t Bob\n"},
      {"Y2", "Y2 \t 8 \t 02-01-2020 \t 02-02-2020 \t Bob\n"},
      {"Z9", "Z9 \t 8 \t 04-01-2020 \t 04-02-2020 \t Bob\n"},
      {"x1", "No record found\n"},  // case counts, as in every ISBN lookup
      {"X", "No record found\n"},
      {"", "No record found\n"},
      {"12345678901234567890", "No record found\n"},  // longer than an ISBN can be
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"showBorrowers", c.isbn});
    EXPECT_EQ(result.out, test::borrowerHeader + c.rows) << c.isbn;
    EXPECT_EQ(result.status, 0) << c.isbn;
  }
  test::TempDir empty;
  EXPECT_EQ(test::operation(empty, {"showBorrowers", "X1"}).out, test::borrowerHeader + "No record found\n");
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

// Forty ISBNs alike in their first sixteen bytes, one loan of each, one of
// them returned: every overdue loan is named by its own book, and the
// borrowers of one ISBN are that ISBN's alone.
TEST(Borrowers, IsbnsAlikeInTheirFirstSixteenBytesAreToldApart) {
  const std::string alike = "9780000000000000";
  auto isbn = [&](int n) { return alike + "-" + (n < 10 ? "0" : "") + std::to_string(n); };
  std::vector<lib::book> books;
  std::vector<lib::bookStuMap> loans;
  std::string overdue;
  for (int n = 0; n < 40; ++n) {
    books.push_back(test::book("Book " + std::to_string(n), "A", isbn(n), 1, 1.0f));
    loans.push_back(test::issue(isbn(n), 7, {1, 1, 2020}, {1, 2, 2020}));
    if (n != 1)
      overdue += isbn(n) + " \t 7 \t 01-01-2020 \t 01-02-2020 \t Ann Lee \t Book " + std::to_string(n) + " \t 29\n";
  }
  test::TempDir dir;
  test::writeFile(dir.file(stuFile), test::bytesOf(test::student("Ann Lee", "ann", "pw", 20, 3, 7)));
  test::writeFile(dir.file(bookFile), test::bytesOf(books));
  test::writeFile(dir.file(issueFile), test::bytesOf(loans));
  test::writeFile(dir.file(returnFile), test::bytesOf(returnOf(isbn(1), 7, {1, 1, 2020})));

  test::Result result = test::operation(dir, {"showOverdue", "1-3-2020"});
  EXPECT_EQ(result.out, test::overdueHeader + overdue + "39 overdue\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::operation(dir, {"showBorrowers", isbn(0)}).out,
            test::borrowerHeader + isbn(0) + " \t 7 \t 01-01-2020 \t 01-02-2020 \t Ann Lee\n");
  EXPECT_EQ(test::operation(dir, {"showBorrowers", isbn(1)}).out, test::borrowerHeader + "No record found\n");
}
