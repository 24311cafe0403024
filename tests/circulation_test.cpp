// The book issue (library-op bookRelease) run as a process on hand-written
// files: its dialogue, the bytes it writes and leaves alone, end of input in
// each phase, and the issued-books listing of what it recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

#include "pty.h"
#include "support.h"

using namespace std::string_literals;
using test::bookHeader;
using test::issueHeader;

namespace {

const std::string askEnroll = "Enter student enrollment no: ";
const std::string wrongEnroll = "Incorrect enrollment no. Please try again ..\n";
const std::string askIsbn = "Enter book ISBN: ";
const std::string wrongIsbn = "Incorrect ISBN. Please try again ..\n";
const std::string askIssue = "Enter date of issue [dd-mm-yyyy] : ";
const std::string askReturn = "Enter date of return [dd-mm-yyyy] : ";
const std::string issued = "Book issued successfully";

const std::string stuFile = "stu_rec.dat";
const std::string empFile = "emp_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";

const std::string nineteen = "1234567890123456789";

// A text field whose bytes after the terminator are non-zero junk, as a file
// written by some other program may hold them.
lib::TextField junky(const std::string& text) {
  lib::TextField field = test::text(text);
  for (std::size_t i = text.size() + 1; i < lib::TextField::size; ++i) field.bytes[i] = static_cast<char>(0xa0 + i);
  return field;
}

lib::book junkyBook(const std::string& name, const std::string& author, const std::string& isbn, int quantity,
                    float cost) {
  lib::book b = test::book(name, author, isbn, quantity, cost);
  b.name = junky(name);
  b.author = junky(author);
  b.isbn = junky(isbn);
  return b;
}

lib::student junkyStudent(const std::string& name, int enrollNo) {
  lib::student s = test::student(name, "", "", 20, 3, enrollNo);
  s.name = s.username = s.password = junky(name);
  return s;
}

// The bytes of a book file with the quantity of record `index` replaced.
std::string withQuantity(std::string file, std::size_t index, std::int32_t quantity) {
  char bytes[4];
  lib::codec::put(bytes, quantity);
  file.replace(index * lib::book::size + 60, 4, bytes, 4);
  return file;
}

std::string bookRow(const std::string& name, const std::string& author, const std::string& isbn, std::int32_t quantity,
                    const std::string& cost) {
  return name + " \t " + author + " \t " + isbn + " \t " + std::to_string(quantity) + " \t " + cost + "\n";
}

// What follows an accepted ISBN when both dates are answered.
std::string afterIsbn(const std::string& rows) { return askIssue + askReturn + issued + bookHeader + rows; }

test::Result release(const test::TempDir& dir, const std::string& input) {
  return test::operation(dir, {"bookRelease"}, input);
}

std::set<std::string> filesIn(const test::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// One student (7) and one book (X1, 3 copies at 2.50): the smallest library
// in which an issue goes through.
void shelve(const test::TempDir& dir) {
  test::writeFile(dir.file(stuFile), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7)));
  test::writeFile(dir.file(bookFile), test::bytesOf(test::book("T", "A", "X1", 3, 2.5f)));
}
const std::string shelvedAfterIssue = bookRow("T", "A", "X1", 2, "2.50");

TEST(BookRelease, FullDialogueAsksAgainUntilRightAndChangesOneQuantityOnly) {
  test::TempDir dir;
  // Junk after every terminator, a cost whose bits are a signalling NaN and a
  // torn trailing piece: all of it must survive the rewrite bit for bit.
  const float oddCost = std::bit_cast<float>(0x7f812345u);
  const std::string students = test::bytesOf(std::vector{junkyStudent("Ann", 7), junkyStudent("Bob", 8)});
  const std::string books = test::bytesOf(std::vector{junkyBook("C", "K&R", "X1", 10, oddCost),
                                                      junkyBook("Lisp", "McCarthy", "Y2", 1, 3.0f),
                                                      junkyBook("Long", "Someone", nineteen, 0, 0.5f)}) +
                            "\x01\x02\x03\x04\x05"s;
  lib::employee bo = test::employee("Bo", "bo", "pw", {5, 3, 99}, 1);
  bo.name = junky("Bo");
  const std::string employees = test::bytesOf(bo);
  test::writeFile(dir.file(stuFile), students);
  test::writeFile(dir.file(bookFile), books);
  test::writeFile(dir.file(empFile), employees);

  const std::string input = std::string{"99\n7\n"} +                  // unknown, then the first student
                            "x1\nX1 \n" +                             // case, trailing blank
                            nineteen + "X\n" +                        // 20 bytes starting with a stored ISBN
                            nineteen + std::string(21, 'Z') + "\n" +  // far over the field
                            "\n" +                                    // no book has an empty ISBN
                            "X1\n05-03-99\n45-13-2024\n";
  test::Result result = release(dir, input);

  std::string retries;
  for (int i = 0; i < 5; ++i) retries += wrongIsbn + askIsbn;
  EXPECT_EQ(result.out,
            askEnroll + wrongEnroll + askEnroll + askIsbn + retries +
                afterIsbn(bookRow("C", "K&R", "X1", 9, "nan") + bookRow("Lisp", "McCarthy", "Y2", 1, "3.00") +
                          bookRow("Long", "Someone", nineteen, 0, "0.50")));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The number accepted at the enrolment prompt, the ISBN zero-filled after
  // its text whatever the refused answers held, and the dates as typed.
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {5, 3, 99}, {45, 13, 2024})));
  EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 0, 9));
  EXPECT_EQ(test::readFile(dir.file(stuFile)), students);
  EXPECT_EQ(test::readFile(dir.file(empFile)), employees);

  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "7"}).out, issueHeader + "X1 \t 7 \t 05-03-  99 \t 45-13-2024\n");
}

TEST(BookRelease, StoresDatesAsTypedAndZerosWhatDoesNotFitThePattern) {
  struct Case {
    std::string answer;
    lib::date stored;
  } cases[] = {
      {"05-03-99\n", {5, 3, 99}},
      {"5-3-99\n", {5, 3, 99}},
      {"45-13-0\n", {45, 13, 0}},
      {"-1--2--300\n", {-1, -2, -300}},
      {"5- 3- 99\n", {5, 3, 99}},
      {"\n  \n07-08-2021\n", {7, 8, 2021}},
      {"01-02-20245\n", {1, 2, 2024}},
      {"01-02-2020 and more\n", {1, 2, 2020}},
      {"5/3/99\n", {5, 0, 0}},
      {"5 -3-99\n", {5, 0, 0}},
      {"123-4-99\n", {12, 0, 0}},
      {"+12-4-99\n", {1, 0, 0}},
      {"7-8\n", {7, 8, 0}},
      {"-\n", {0, 0, 0}},
      {"abc\n", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    // The same answer at both prompts: each record field starts from zero.
    test::Result result = release(dir, std::string{"7\nX1\n"} + c.answer + c.answer);
    EXPECT_EQ(result.out, askEnroll + askIsbn + afterIsbn(shelvedAfterIssue)) << c.answer;
    EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, c.stored, c.stored))) << c.answer;
  }
}

TEST(BookRelease, EnrolmentAnswerWithoutANumberIsRefusedUnlookedAt) {
  // 0 and INT32_MIN are registered, so neither a number left at zero nor a
  // wrapped one may slip through.
  const std::string students = test::bytesOf(std::vector{test::student("Ann", "a", "p", 1, 1, 7),
                                                         test::student("Zed", "z", "p", 1, 1, 0),
                                                         test::student("Min", "m", "p", 1, 1, INT32_MIN)});
  struct Case {
    std::string answer;
    std::optional<std::int32_t> accepted;
  } cases[] = {
      {"7\n", 7},
      {"+7\n", 7},
      {"007\n", 7},
      {"7abc\n", 7},
      {"\n \n\t7\n", 7},
      {"0\n", 0},
      {"-2147483648\n", INT32_MIN},
      {"abc\n", {}},
      {"x7\n", {}},
      {"+\n", {}},
      {"- 7\n", {}},
      {"2147483648\n", {}},
      {"-2147483649\n", {}},
      {"4294967296\n", {}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(stuFile), students);
    if (c.accepted) {
      test::Result result = release(dir, c.answer + "X1\n01-01-2000\n02-02-2000\n");
      EXPECT_EQ(result.out, askEnroll + askIsbn + afterIsbn(shelvedAfterIssue)) << c.answer;
      EXPECT_EQ(test::readFile(dir.file(issueFile)),
                test::bytesOf(test::issue("X1", *c.accepted, {1, 1, 2000}, {2, 2, 2000})))
          << c.answer;
    } else {
      EXPECT_EQ(release(dir, c.answer).out, askEnroll + wrongEnroll + askEnroll) << c.answer;
      EXPECT_FALSE(test::exists(dir.file(issueFile))) << c.answer;
    }
  }
}

TEST(BookRelease, IsbnMatchesExactlyOrIsAskedAgain) {
  const std::string books = test::bytesOf(std::vector{test::book("C", "K&R", "X1", 10, 1.0f),
                                                      test::book("Blank", "B", "", 4, 1.0f),
                                                      test::book("Long", "L", nineteen, 0, 1.0f)});
  struct Case {
    std::string answer;
    int found;  // index of the book, or -1 when refused
  } cases[] = {
      {nineteen, 2},
      {"", 1},
      {" X1", -1},
      {"X", -1},
      {"X12", -1},
      {"X1\t", -1},
      {"X1\r", -1},
      {nineteen + "9", -1},
      {std::string(300, 'X'), -1},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(bookFile), books);
    if (c.found < 0) {
      test::Result result = release(dir, std::string{"7\n"} + c.answer + "\n");
      EXPECT_EQ(result.out, askEnroll + askIsbn + wrongIsbn + askIsbn) << c.answer;
      EXPECT_EQ(test::readFile(dir.file(bookFile)), books) << c.answer;
      EXPECT_FALSE(test::exists(dir.file(issueFile))) << c.answer;
      continue;
    }
    test::Result result = release(dir, std::string{"7\n"} + c.answer + "\n1-1-2000\n2-2-2000\n");
    std::int32_t quantities[] = {10, 4, 0};
    --quantities[c.found];
    EXPECT_EQ(result.out, askEnroll + askIsbn +
                              afterIsbn(bookRow("C", "K&R", "X1", quantities[0], "1.00") +
                                        bookRow("Blank", "B", "", quantities[1], "1.00") +
                                        bookRow("Long", "L", nineteen, quantities[2], "1.00")))
        << c.answer;
    EXPECT_EQ(test::readFile(dir.file(bookFile)),
              withQuantity(books, static_cast<std::size_t>(c.found), quantities[c.found]))
        << c.answer;
    EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue(c.answer, 7, {1, 1, 2000}, {2, 2, 2000})))
        << c.answer;
  }
}

TEST(BookRelease, OnlyTheFirstBookWithTheIsbnLosesACopy) {
  test::TempDir dir;
  shelve(dir);
  const std::string books = test::bytesOf(std::vector{test::book("Other", "A", "Z", 3, 1.0f),
                                                      test::book("First", "A", "S", 5, 1.0f),
                                                      test::book("Second", "A", "S", 5, 1.0f)});
  test::writeFile(dir.file(bookFile), books);
  for (std::int32_t left : {4, 3}) {
    test::Result result = release(dir, "7\nS\n1-1-2000\n2-2-2000\n");
    EXPECT_EQ(result.out,
              askEnroll + askIsbn +
                  afterIsbn(bookRow("Other", "A", "Z", 3, "1.00") + bookRow("First", "A", "S", left, "1.00") +
                            bookRow("Second", "A", "S", 5, "1.00")));
    EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 1, left));
  }
}

TEST(BookRelease, QuantityHasNoLowerBound) {
  const std::int32_t cases[][2] = {{0, -1}, {-5, -6}, {INT32_MIN, INT32_MAX}};  // wraps as the stored bits do
  for (const auto& [before, after] : cases) {
    test::TempDir dir;
    shelve(dir);
    const std::string books = test::bytesOf(test::book("T", "A", "X1", before, 2.5f));
    test::writeFile(dir.file(bookFile), books);
    EXPECT_EQ(release(dir, "7\nX1\n1-1-2000\n2-2-2000\n").out,
              askEnroll + askIsbn + afterIsbn(bookRow("T", "A", "X1", after, "2.50")))
        << before;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 0, after)) << before;
  }
}

// Far past the first few hundred KiB that a reader takes in one go: the
// record rewritten must still be the one found.
TEST(BookRelease, RewritesTheRightRecordDeepInALargeFile) {
  test::TempDir dir;
  shelve(dir);
  // Book i is called Bi with ISBN Ii and holds i copies.
  auto named = [](char letter, int i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), letter);
    return name;
  };
  std::vector<lib::book> shelf;
  std::string rows;
  for (int i = 0; i < 5000; ++i) {
    shelf.push_back(test::book(named('B', i), "A", named('I', i), i, 1.0f));
    rows += bookRow(named('B', i), "A", named('I', i), i, "1.00");
  }
  std::string books = test::bytesOf(shelf);
  test::writeFile(dir.file(bookFile), books);
  for (int index : {3854, 3855, 4999}) {
    std::string isbn = named('I', index);
    std::string row = bookRow(named('B', index), "A", isbn, index, "1.00");
    rows.replace(rows.find(row), row.size(), bookRow(named('B', index), "A", isbn, index - 1, "1.00"));
    books = withQuantity(books, static_cast<std::size_t>(index), index - 1);
    // Compared whole but not printed: a failure would dump some 300 KiB.
    EXPECT_TRUE(release(dir, std::string{"7\n"} + isbn + "\n1-1-2000\n2-2-2000\n").out ==
                askEnroll + askIsbn + afterIsbn(rows))
        << "listing differs after issuing book " << index;
    EXPECT_TRUE(test::readFile(dir.file(bookFile)) == books) << "book file differs after issuing book " << index;
  }
}

TEST(BookRelease, EndOfInputInAnyPhaseEndsAndWritesNothing) {
  struct Case {
    std::string input, out;
  } cases[] = {
      {"", askEnroll},
      {" \n\n", askEnroll},
      {"99\n", askEnroll + wrongEnroll + askEnroll},
      {"7\n", askEnroll + askIsbn},
      {"7\nnope\n", askEnroll + askIsbn + wrongIsbn + askIsbn},
      {"7\nX1", askEnroll + askIsbn + askIssue},  // a last line without a break is an answer
      {"7\nX1\n01-01-2000\n", askEnroll + askIsbn + askIssue + askReturn},
      {"7\nX1\nabc\n \n", askEnroll + askIsbn + askIssue + askReturn},
  };
  const std::string earlier = test::bytesOf(test::issue("Y2", 8, {1, 1, 1999}, {2, 2, 1999}));
  for (bool withEarlierIssue : {false, true}) {
    for (const Case& c : cases) {
      test::TempDir dir;
      shelve(dir);
      const std::string books = test::readFile(dir.file(bookFile));
      if (withEarlierIssue) test::writeFile(dir.file(issueFile), earlier);
      test::Result result = release(dir, c.input);
      EXPECT_EQ(result.out, c.out) << c.input;
      EXPECT_EQ(result.status, 0) << c.input;
      EXPECT_EQ(test::readFile(dir.file(bookFile)), books) << c.input;
      if (withEarlierIssue)
        EXPECT_EQ(test::readFile(dir.file(issueFile)), earlier) << c.input;
      else
        EXPECT_FALSE(test::exists(dir.file(issueFile))) << c.input;
    }
  }
}

TEST(BookRelease, MissingFileLeavesTheQuestionOpenUntilInputEnds) {
  struct Case {
    bool students, books;
    std::string input, out;
  } cases[] = {
      {false, true, "7\n8\nabc\n",
       askEnroll + wrongEnroll + askEnroll + wrongEnroll + askEnroll + wrongEnroll + askEnroll},
      {true, false, "7\nX1\n\n", askEnroll + askIsbn + wrongIsbn + askIsbn + wrongIsbn + askIsbn},
      {false, false, "7\n", askEnroll + wrongEnroll + askEnroll},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    if (!c.students) std::filesystem::remove(dir.file(stuFile));
    if (!c.books) std::filesystem::remove(dir.file(bookFile));
    const std::set<std::string> before = filesIn(dir);
    test::Result result = release(dir, c.input);
    EXPECT_EQ(result.out, c.out) << c.input;
    EXPECT_EQ(result.status, 0) << c.input;
    EXPECT_EQ(filesIn(dir), before) << c.input;
  }
}

TEST(BookRelease, IssuesShowInTheIssuedBooksListing) {
  test::TempDir dir;
  const std::string students = test::bytesOf(
      std::vector{test::student("Ann", "ann", "pw", 20, 3, 7), test::student("Bob", "bob", "pw", 21, 4, 8)});
  test::writeFile(dir.file(stuFile), students);
  const std::string books =
      test::bytesOf(std::vector{test::book("C", "K&R", "X1", 1, 12.5f), test::book("Go", "Pike", "Y2", 5, 3.0f)});
  test::writeFile(dir.file(bookFile), books);

  struct Step {
    std::string input;
    lib::bookStuMap record;
    std::int32_t x1, y2;  // quantities after the issue
  } steps[] = {
      {"7\nX1\n01-02-2020\n15-02-2020\n", test::issue("X1", 7, {1, 2, 2020}, {15, 2, 2020}), 0, 5},
      {"7\nX1\n5-3-99\n19-3-99\n", test::issue("X1", 7, {5, 3, 99}, {19, 3, 99}), -1, 5},
      {"8\nY2\n03-03-2021\n10-03-2021", test::issue("Y2", 8, {3, 3, 2021}, {10, 3, 2021}), -1, 4},
  };
  std::string issues;
  for (const Step& step : steps) {
    test::Result result = release(dir, step.input);
    EXPECT_EQ(result.out,
              askEnroll + askIsbn +
                  afterIsbn(bookRow("C", "K&R", "X1", step.x1, "12.50") + bookRow("Go", "Pike", "Y2", step.y2, "3.00")))
        << step.input;
    issues += test::bytesOf(step.record);
    EXPECT_EQ(test::readFile(dir.file(issueFile)), issues) << step.input;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(withQuantity(books, 0, step.x1), 1, step.y2));
  }
  EXPECT_EQ(test::readFile(dir.file(stuFile)), students);
  EXPECT_FALSE(test::exists(dir.file(empFile)));

  struct Case {
    std::string enrollNo, rows;
  } cases[] = {
      {"7", "X1 \t 7 \t 01-02-2020 \t 15-02-2020\nX1 \t 7 \t 05-03-  99 \t 19-03-  99\n"},
      {"8", "Y2 \t 8 \t 03-03-2021 \t 10-03-2021\n"},
      {"9", "No record found\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::operation(dir, {"showIssuedBooks", c.enrollNo}).out, issueHeader + c.rows) << c.enrollNo;
}

// At a terminal every prompt must be on screen before the program waits for
// its answer.
TEST(BookRelease, EachPromptIsShownBeforeItsAnswerIsAwaited) {
  test::TempDir dir;
  shelve(dir);
  test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
  session.readUntil(askEnroll);
  session.type("99\n");
  session.readUntil(std::string{"Incorrect enrollment no. Please try again ..\r\n"} + askEnroll);
  session.type("7\n");
  session.readUntil(askIsbn);
  session.type("x1\n");
  session.readUntil(std::string{"Incorrect ISBN. Please try again ..\r\n"} + askIsbn);
  session.type("X1\n");
  session.readUntil(askIssue);
  session.type("01-02-2003\n");
  session.readUntil(askReturn);
  session.type("04-05-2006\n");
  EXPECT_NE(session.readToEnd().find(issued + "Name \t\t author"), std::string::npos);
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {1, 2, 2003}, {4, 5, 2006})));
}

// An issue that cannot be recorded is not reported, and the stock stays.
TEST(BookRelease, IssueThatCannotBeRecordedChangesNothing) {
  test::TempDir dir;
  shelve(dir);
  std::string books = test::readFile(dir.file(bookFile));
  std::filesystem::create_directory(dir.file(issueFile));
  test::Result result = release(dir, "7\nX1\n1-1-2020\n2-2-2020\n");
  EXPECT_EQ(result.out, askEnroll + askIsbn + askIssue + askReturn);
  EXPECT_EQ(result.err, "library: could not save the issue to book_stu_map_rec.dat: not a regular file\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
}

// A book file that can be read but not written: the issue stays recorded,
// the failure is reported, and nothing claims success.
TEST(BookRelease, QuantityThatCannotBeLoweredIsReported) {
  test::TempDir dir;
  shelve(dir);
  std::string books = test::readFile(dir.file(bookFile));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.file(bookFile).c_str(), 0444), 0);
  // The superuser writes whatever the mode says, so run as nobody instead.
  std::string program = LIBRARY_OP_EXE;
  std::vector<std::string> arguments = {"bookRelease"};
  if (::geteuid() == 0) {
    if (!test::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to drop the rights";
    program = "/usr/bin/setpriv";
    arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE, "bookRelease"};
  }
  test::Result result = test::run(program, arguments, dir.path(), "7\nX1\n1-1-2020\n2-2-2020\n");
  EXPECT_EQ(result.out, askEnroll + askIsbn + askIssue + askReturn);
  EXPECT_EQ(result.err,
            "library: the issue is recorded, but could not change the quantity in book_rec.dat: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020})));
}

// The book is gone from the file between its ISBN and the stock update:
// there is nothing to lower, the issue stays recorded, and nothing is said.
TEST(BookRelease, BookGoneBeforeTheStockUpdateLeavesTheIssueRecorded) {
  test::TempDir dir;
  shelve(dir);
  test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
  session.readUntil(askEnroll);
  session.type("7\n");
  session.readUntil(askIsbn);
  session.type("X1\n");
  session.readUntil(askIssue);
  std::string others = test::bytesOf(test::book("Other", "B", "Y2", 4, 1.0f));
  test::writeFile(dir.file(bookFile), others);
  session.type("01-02-2003\n04-05-2006\n");
  std::string shown = session.readToEnd();
  EXPECT_NE(shown.find(issued + "Name \t\t author"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("library:"), std::string::npos) << shown;
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), others);
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {1, 2, 2003}, {4, 5, 2006})));
}

}  // namespace
