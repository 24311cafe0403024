// The book issue (library-op bookRelease) and the book return (bookReturn)
// run as processes on hand-written files: their dialogues, the bytes they
// write and leave alone, end of input in each phase, and the listings of what
// they recorded, open loans and overdue loans among them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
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
const std::string notOnLoan = "This book is not on loan to this student. Please try again ..\n";
const std::string returned = "Book returned successfully\n";

const std::string stuFile = "stu_rec.dat";
const std::string empFile = "emp_rec.dat";
const std::string bookFile = "book_rec.dat";
const std::string issueFile = "book_stu_map_rec.dat";
const std::string returnFile = "book_return_rec.dat";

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
test::Result giveBack(const test::TempDir& dir, const std::string& input) {
  return test::operation(dir, {"bookReturn"}, input);
}

lib::bookStuReturn returnOf(const std::string& isbn, int enrollNo, lib::date doi, lib::date dor) {
  return {test::issue(isbn, enrollNo, doi, dor)};
}

// Runs `operation` as a user whom the file modes bind (the superuser writes
// whatever they say); nothing when there is no way to become one.
std::optional<test::Result> runBoundByModes(const test::TempDir& dir, const std::string& operation,
                                            const std::string& input) {
  if (::chmod(dir.path().c_str(), 0777) != 0) return std::nullopt;
  // The student file, which the issue and the return only read, is made
  // private by the fixture: that user must be able to read it.
  ::chmod(dir.file(stuFile).c_str(), 0644);
  if (::geteuid() != 0) return test::operation(dir, {operation}, input);
  if (!test::exists("/usr/bin/setpriv")) return std::nullopt;
  return test::run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE, operation},
                   dir.path(), input);
}

// Issued-books rows as the overdue listing shows them for a student and a
// book nobody has on file: both name columns empty, then the days overdue,
// one of `days` per row or the one for every row.
std::string unnamed(const std::string& rows, const std::vector<std::string>& days) {
  std::string shown;
  std::size_t row = 0;
  for (std::size_t at = 0, end; at < rows.size(); at = end + 1, ++row) {
    end = rows.find('\n', at);
    shown += rows.substr(at, end - at) + " \t  \t  \t " + days[days.size() == 1 ? 0 : row] + "\n";
  }
  return shown;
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
                            "X1\n05-03-1999\n19-03-2024\n";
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
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {5, 3, 1999}, {19, 3, 2024})));
  EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 0, 9));
  EXPECT_EQ(test::readFile(dir.file(stuFile)), students);
  EXPECT_EQ(test::readFile(dir.file(empFile)), employees);

  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "7"}).out, issueHeader + "X1 \t 7 \t 05-03-1999 \t 19-03-2024\n");
}

// A date is a day of the calendar, as typed, with its year in full;
// anything else, or anything after it on its line, ends the issue from a
// pipe with the line named and why in the user's words, and records nothing.
TEST(BookRelease, StoresRealDaysAsTypedAndRefusesTheRest) {
  const std::string shape = "is not a date as DD-MM-YYYY", noDay = "is not a day of the calendar";
  const std::string year99 = "has the year 99: write the year in full: 2099";
  struct Case {
    std::string answer;
    std::optional<lib::date> stored;
    std::string refusal = {};
  } cases[] = {
      {"05-03-1999\n", lib::date{5, 3, 1999}},
      {"5-3-1999\n", lib::date{5, 3, 1999}},
      {"5- 3- 1999\n", lib::date{5, 3, 1999}},
      {"  07-08-2021\n", lib::date{7, 8, 2021}},
      {"29-02-2000 \n", lib::date{29, 2, 2000}},
      {"05-03-99\n", {}, year99},
      {"5-3-99\n", {}, year99},
      {"5- 3- 99\n", {}, year99},
      {"8-1-027\n", {}, "has the year 27: write the year in full: 2027"},
      {"45-13-0\n", {}, noDay},
      {"-1--2--300\n", {}, noDay},
      {"01-02-20245\n", {}, shape},
      {"01-02-2020 and more\n", {}, shape},
      {"5/3/99\n", {}, shape},
      {"5 -3-99\n", {}, shape},
      {"123-4-99\n", {}, shape},
      {"+12-4-99\n", {}, shape},
      {"7-8\n", {}, shape},
      {"-\n", {}, shape},
      {"tomorrow\n", {}, shape},
      {"29-02-1900\n", {}, noDay},
      {"00-01-2000\n", {}, noDay},
      {"31-04-2024\n", {}, noDay},
      {"31-02-1990\n", {}, noDay},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    const std::string books = test::readFile(dir.file(bookFile));
    // The same answer at both prompts.
    test::Result result = release(dir, std::string{"7\nX1\n"} + c.answer + c.answer);
    if (c.stored) {
      EXPECT_EQ(result.out, askEnroll + askIsbn + afterIsbn(shelvedAfterIssue)) << c.answer;
      EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, *c.stored, *c.stored)))
          << c.answer;
      continue;
    }
    std::string typed = c.answer.substr(0, c.answer.size() - 1);
    EXPECT_EQ(result.out, askEnroll + askIsbn + askIssue) << c.answer;
    EXPECT_EQ(result.err, "library-op: line 3 (date of issue): \"" + typed + "\" " + c.refusal + "\n") << c.answer;
    EXPECT_EQ(result.status, 1) << c.answer;
    EXPECT_FALSE(test::exists(dir.file(issueFile))) << c.answer;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books) << c.answer;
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
      {"\n \n\t7\n", 7},
      {"0\n", 0},
      {"-2147483648\n", INT32_MIN},
      {"abc\n", {}},
      {"7abc\n", {}},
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
                                                      test::book("Long", "L", nineteen, 1, 1.0f)});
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
    std::int32_t quantities[] = {10, 4, 1};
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

// The last copy on the shelf is issued; a book with none is refused, from a
// pipe with the line named, and nothing is recorded. The line after the
// refusal says how many copies are on loan and when the first is due back.
TEST(BookRelease, BookWithNoCopyOnTheShelfIsNotIssued) {
  const std::string none = "library-op: no copy is on loan: the library has none of this book\n";
  // Two loans of X1 still open, the earlier due on 10-02-2020, and one returned.
  const std::vector<lib::bookStuMap> loans = {
      test::issue("X1", 8, {1, 2, 2020}, {15, 2, 2020}), test::issue("X1", 7, {1, 1, 2020}, {5, 1, 2020}),
      test::issue("X1", 9, {1, 2, 2020}, {10, 2, 2020}), test::issue("Y2", 7, {1, 1, 2020}, {2, 1, 2020})};
  const std::string returned = test::bytesOf(returnOf("X1", 7, {1, 1, 2020}, {3, 1, 2020}));
  struct Case {
    std::int32_t before;
    std::vector<lib::bookStuMap> issues;
    std::string detail;
  } cases[] = {
      {1, {}, ""},
      {0, {}, none},
      {-5, {}, none},
      {INT32_MIN, {}, none},
      {0, {loans[2]}, "library-op: on loan: 1 copy, due back on 10-02-2020\n"},
      {0, loans, "library-op: on loan: 2 copies, the first due back on 10-02-2020\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    test::TempDir dir;
    shelve(dir);
    const std::string books = test::bytesOf(test::book("T", "A", "X1", c.before, 2.5f));
    test::writeFile(dir.file(bookFile), books);
    const std::string issues = c.issues.empty() ? std::string() : test::bytesOf(c.issues);
    if (!c.issues.empty()) {
      test::writeFile(dir.file(issueFile), issues);
      test::writeFile(dir.file(returnFile), returned);
    }
    test::Result result = release(dir, "7\nX1\n1-1-2000\n2-2-2000\n");
    if (c.before == 1) {
      EXPECT_EQ(result.out, askEnroll + askIsbn + afterIsbn(bookRow("T", "A", "X1", 0, "2.50")));
      EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 0, 0));
      continue;
    }
    EXPECT_EQ(result.out, askEnroll + askIsbn);
    EXPECT_EQ(result.err,
              "library-op: line 2 (ISBN): \"X1\" is out: no copy of this book is on the shelf\n" + c.detail);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
    if (c.issues.empty()) {
      EXPECT_FALSE(test::exists(dir.file(issueFile)));
    } else {
      EXPECT_EQ(test::readFile(dir.file(issueFile)), issues);
    }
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
      test::bytesOf(std::vector{test::book("C", "K&R", "X1", 2, 12.5f), test::book("Go", "Pike", "Y2", 5, 3.0f)});
  test::writeFile(dir.file(bookFile), books);

  struct Step {
    std::string input;
    lib::bookStuMap record;
    std::int32_t x1, y2;  // quantities after the issue
  } steps[] = {
      {"7\nX1\n01-02-2020\n15-02-2020\n", test::issue("X1", 7, {1, 2, 2020}, {15, 2, 2020}), 1, 5},
      {"7\nX1\n5-3-1999\n19-3-1999\n", test::issue("X1", 7, {5, 3, 1999}, {19, 3, 1999}), 0, 5},
      {"8\nY2\n03-03-2021\n10-03-2021", test::issue("Y2", 8, {3, 3, 2021}, {10, 3, 2021}), 0, 4},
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
      {"7", "X1 \t 7 \t 01-02-2020 \t 15-02-2020\nX1 \t 7 \t 05-03-1999 \t 19-03-1999\n"},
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

// An issue that cannot be recorded is not asked for, and the stock stays.
TEST(BookRelease, IssueThatCannotBeRecordedChangesNothing) {
  test::TempDir dir;
  shelve(dir);
  std::string books = test::readFile(dir.file(bookFile));
  std::filesystem::create_directory(dir.file(issueFile));
  test::Result result = release(dir, "7\nX1\n1-1-2020\n2-2-2020\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "library-op: cannot write in the data folder " +
                            std::filesystem::canonical(dir.path()).string() +
                            ": book_stu_map_rec.dat is not a regular file\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
}

// A book file that can be read but not written: the issue is not recorded
// either (both or neither), the failure is reported, and nothing claims
// success.
TEST(BookRelease, QuantityThatCannotBeLoweredLeavesNoIssue) {
  test::TempDir dir;
  shelve(dir);
  std::string books = test::readFile(dir.file(bookFile));
  ASSERT_EQ(::chmod(dir.file(bookFile).c_str(), 0444), 0);
  std::optional<test::Result> run = runBoundByModes(dir, "bookRelease", "7\nX1\n1-1-2020\n2-2-2020\n");
  if (!run) GTEST_SKIP() << "running as root without setpriv to drop the rights";
  const test::Result& result = *run;
  // Said before the first question.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "library-op: cannot write in the data folder " +
                            std::filesystem::canonical(dir.path()).string() + ": book_rec.dat: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
  EXPECT_FALSE(test::exists(dir.file(issueFile)));
}

// Answers a book issue at a terminal up to its dates: student 7, book X1.
void answerUpToTheDates(test::PtySession& session) {
  session.readUntil(askEnroll);
  session.type("7\n");
  session.readUntil(askIsbn);
  session.type("X1\n");
  session.readUntil(askIssue);
}

// The book or the student is deleted, or the book's last copy taken, at
// another console between the questions and the saving: no loan of either
// is recorded, and the issue is refused with one line.
TEST(BookRelease, BookStudentOrCopyGoneMeanwhileIsNotIssued) {
  struct Case {
    std::vector<std::string> meanwhile;
    std::string input, file, left, refusal;
  };
  const std::string other = test::bytesOf(test::book("Other", "B", "Y2", 4, 1.0f));
  const Case cases[] = {
      {{"deleteBook", "X1"},
       "y\n",
       bookFile,
       other,
       "library-op: the book is no longer in the catalogue: it was deleted at another console"},
      {{"deleteStudent", "7"},
       "y\n",
       stuFile,
       test::bytesOf(test::student("Bob", "bob", "pw", 21, 3, 8)),
       "library-op: the student is no longer registered: they were deleted at another console"},
      // In place: the book's record is where it was found, and read again.
      {{"editBook", "X1"},
       "\n\n0\n\n",
       bookFile,
       test::bytesOf(test::book("T", "A", "X1", 0, 2.5f)) + other,
       "library-op: no copy of the book is on the shelf any more: the last was issued at another console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meanwhile[0]);
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(bookFile), test::readFile(dir.file(bookFile)) + other);
    test::writeFile(dir.file(stuFile),
                    test::readFile(dir.file(stuFile)) + test::bytesOf(test::student("Bob", "bob", "pw", 21, 3, 8)));
    test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
    answerUpToTheDates(session);
    test::Result changed = test::run(LIBRARY_OP_EXE, c.meanwhile, dir.path(), c.input);
    ASSERT_EQ(changed.status, 0) << changed.err;
    ASSERT_EQ(test::readFile(dir.file(c.file)), c.left);
    session.type("01-02-2003\n04-05-2006\n");
    std::string shown = session.readToEnd();
    EXPECT_NE(shown.find(c.refusal), std::string::npos) << shown;
    EXPECT_EQ(shown.find(issued), std::string::npos) << shown;
    EXPECT_EQ(session.wait(), 1);
    EXPECT_EQ(test::readFile(dir.file(issueFile)), "");
    EXPECT_EQ(test::readFile(dir.file(c.file)), c.left);
  }
}

// Rewrites `path` in place so that its status is seen to have changed:
// again, a millisecond later, while the clock's tick leaves its ctime as it
// was.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (;;) {
    test::writeFile(path, bytes);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) return;
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// A book file changed between the questions and the saving so that the
// book is elsewhere now, or another record with its ISBN comes first: the
// first book with the ISBN now is lent, and no other record changes. By a
// deletion at another console, or by hand, in place (the same file, of
// the same length, longer or shorter) or by a rename.
TEST(BookRelease, TheFirstBookWithTheIsbnNowIsLent) {
  auto books = [](std::vector<lib::book> records) { return test::bytesOf(records); };
  const lib::book y0 = test::book("First", "B", "Y0", 4, 1.0f), x1 = test::book("T", "A", "X1", 3, 2.5f),
                  z3 = test::book("Last", "C", "Z3", 5, 1.0f), copy = test::book("Copy", "D", "X1", 6, 1.0f);
  auto lent = [](lib::book b) {
    --b.quantity;
    return b;
  };
  enum class How { deletion, inPlace, rename };
  struct Case {
    const char* name;
    How how;
    std::string now, after;
  };
  const Case cases[] = {
      {"a book before it deleted", How::deletion, books({x1, z3}), books({lent(x1), z3})},
      {"another book where it was", How::inPlace, books({z3, y0, x1}), books({z3, y0, lent(x1)})},
      {"a copy before it, the file shorter", How::inPlace, books({copy, x1}), books({lent(copy), x1})},
      {"a copy before it, the file as long", How::inPlace, books({copy, x1, z3}), books({lent(copy), x1, z3})},
      {"a copy before it, the file longer", How::inPlace, books({copy, x1, z3, y0}), books({lent(copy), x1, z3, y0})},
      {"a copy before it, the file renamed", How::rename, books({copy, x1, z3}), books({lent(copy), x1, z3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(bookFile), books({y0, x1, z3}));
    test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
    answerUpToTheDates(session);
    if (c.how == How::deletion) {
      test::Result deleted = test::run(LIBRARY_OP_EXE, {"deleteBook", "Y0"}, dir.path(), "y\n");
      ASSERT_EQ(deleted.status, 0) << deleted.err;
    } else if (c.how == How::inPlace) {
      rewriteInPlace(dir.file(bookFile), c.now);
    } else {
      test::writeFile(dir.file("new.dat"), c.now);
      ASSERT_EQ(::rename(dir.file("new.dat").c_str(), dir.file(bookFile).c_str()), 0);
    }
    ASSERT_EQ(test::readFile(dir.file(bookFile)), c.now);
    session.type("01-02-2003\n04-05-2006\n");
    std::string shown = session.readToEnd();
    EXPECT_NE(shown.find(issued), std::string::npos) << shown;
    EXPECT_EQ(session.wait(), 0);
    EXPECT_EQ(test::readFile(dir.file(bookFile)), c.after);
    EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {1, 2, 2003}, {4, 5, 2006})));
  }
}

// Two issues of one book to one student, then returns: each return closes
// the oldest open loan, records its date of issue, and gives the copy back
// to the first book with that ISBN; nothing else of any file changes.
TEST(BookReturn, ClosesTheOldestLoanAndGivesTheCopyBack) {
  test::TempDir dir;
  shelve(dir);
  const std::string books =
      test::bytesOf(std::vector{test::book("Other", "A", "Z", 3, 1.0f), test::book("First", "A", "X1", 5, 1.0f),
                                test::book("Second", "A", "X1", 5, 1.0f), test::book("Lisp", "M", "Y2", 1, 1.0f)});
  test::writeFile(dir.file(bookFile), books);
  const std::string students = test::readFile(dir.file(stuFile));
  release(dir, "7\nX1\n01-02-2020\n15-02-2020\n");
  release(dir, "7\nX1\n03-02-2020\n17-02-2020\n");
  const std::string issues = test::readFile(dir.file(issueFile));
  ASSERT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 1, 3));

  struct Step {
    std::string input, out;
    std::optional<lib::bookStuReturn> recorded;
    std::int32_t first;  // the first X1's quantity after the step
  } steps[] = {
      // An unknown student; a book on the shelf but not on loan, a case that
      // differs, an over-long answer that begins with the ISBN.
      {"99\n7\nY2\nx1\nX1" + std::string(18, ' ') + "\nX1\n10-02-2020\n",
       askEnroll + wrongEnroll + askEnroll + askIsbn + notOnLoan + askIsbn + notOnLoan + askIsbn + notOnLoan + askIsbn +
           askReturn + returned + issueHeader + "X1 \t 7 \t 03-02-2020 \t 17-02-2020\n",
       returnOf("X1", 7, {1, 2, 2020}, {10, 2, 2020}), 4},
      // Due on 17-02-2020, so three days late.
      {"7\nX1\n20-2-2020\n",
       askEnroll + askIsbn + askReturn + "Book returned successfully (3 days late)\n" + issueHeader +
           "No record found\n",
       returnOf("X1", 7, {3, 2, 2020}, {20, 2, 2020}), 5},
      {"7\nX1\n", askEnroll + askIsbn + notOnLoan + askIsbn, std::nullopt, 5},
  };
  std::string returns;
  for (const Step& step : steps) {
    test::Result result = giveBack(dir, step.input);
    EXPECT_EQ(result.out, step.out) << step.input;
    EXPECT_EQ(result.err, "") << step.input;
    EXPECT_EQ(result.status, 0) << step.input;
    if (step.recorded) returns += test::bytesOf(*step.recorded);
    EXPECT_EQ(test::readFile(dir.file(returnFile)), returns) << step.input;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), withQuantity(books, 1, step.first)) << step.input;
    EXPECT_EQ(test::readFile(dir.file(issueFile)), issues) << step.input;
    EXPECT_EQ(test::readFile(dir.file(stuFile)), students) << step.input;
  }
  struct stat status;
  ASSERT_EQ(::stat(dir.file(returnFile).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// A book gone from the shelf since it was lent is no reason to refuse it
// back: the return is recorded and the book file stays as it is.
TEST(BookReturn, BookNoLongerOnTheShelfIsStillTakenBack) {
  test::TempDir dir;
  shelve(dir);
  test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("Gone", 7, {1, 1, 2020}, {2, 2, 2020})));
  const std::string books = test::readFile(dir.file(bookFile));
  test::Result result = giveBack(dir, "7\nGone\n3-3-2020\n");
  EXPECT_EQ(result.out, askEnroll + askIsbn + askReturn + "Book returned successfully (30 days late)\n" + issueHeader +
                            "No record found\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::readFile(dir.file(returnFile)), test::bytesOf(returnOf("Gone", 7, {1, 1, 2020}, {3, 3, 2020})));
  EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
}

TEST(BookReturn, EndOfInputAtAnyPromptEndsAndWritesNothing) {
  struct Case {
    std::string input, out;
  } cases[] = {
      {"", askEnroll},
      {"99\n", askEnroll + wrongEnroll + askEnroll},
      {"7\n", askEnroll + askIsbn},
      {"7\nY2\n", askEnroll + askIsbn + notOnLoan + askIsbn},
      {"7\nX1\n", askEnroll + askIsbn + askReturn},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020})));
    const std::string books = test::readFile(dir.file(bookFile));
    test::Result result = giveBack(dir, c.input);
    EXPECT_EQ(result.out, c.out) << c.input;
    EXPECT_EQ(result.status, 0) << c.input;
    EXPECT_FALSE(test::exists(dir.file(returnFile))) << c.input;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books) << c.input;
  }
}

// A file that cannot be read ends the return where it is needed, with the
// reason, before anything is written.
TEST(BookReturn, FileThatCannotBeReadEndsTheReturn) {
  struct Case {
    std::string file, out, err;
  } cases[] = {
      {stuFile, askEnroll, "library-op: could not read stu_rec.dat: not a regular file\n"},
      // The file the return writes: said before the first question.
      {returnFile, "", "library-op: cannot write in the data folder DIR: book_return_rec.dat is not a regular file\n"},
      {issueFile, askEnroll + askIsbn, "library-op: could not read book_stu_map_rec.dat: not a regular file\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    std::filesystem::remove(dir.file(c.file));
    std::filesystem::create_directory(dir.file(c.file));
    const std::set<std::string> before = filesIn(dir);
    test::Result result = giveBack(dir, "7\nX1\n3-3-2020\n");
    std::string err = c.err;
    if (std::size_t at = err.find("DIR"); at != std::string::npos)
      err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(result.out, c.out) << c.file;
    EXPECT_EQ(result.err, err) << c.file;
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_EQ(filesIn(dir), before) << c.file;
  }
}

// A return that cannot be stored is never asked for: a file it would write
// that cannot be written is said before the first question.
TEST(BookReturn, FailureToStoreIsReportedInsteadOfSuccess) {
  const std::string loan = test::bytesOf(test::issue("X1", 7, {1, 1, 2020}, {2, 2, 2020}));
  const std::string earlier = test::bytesOf(returnOf("Y2", 8, {1, 1, 2019}, {2, 2, 2019}));
  struct Case {
    std::string readOnly, err, returns;
  } cases[] = {
      {returnFile, "library-op: cannot write in the data folder DIR: book_return_rec.dat: Permission denied\n",
       earlier},
      {bookFile, "library-op: cannot write in the data folder DIR: book_rec.dat: Permission denied\n", earlier},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    shelve(dir);
    test::writeFile(dir.file(issueFile), loan);
    test::writeFile(dir.file(returnFile), earlier);
    const std::string books = test::readFile(dir.file(bookFile));
    // Only the one file is read-only, to whoever runs the return.
    for (const std::string& file : {returnFile, bookFile})
      ASSERT_EQ(::chmod(dir.file(file).c_str(), file == c.readOnly ? 0444 : 0666), 0);
    std::optional<test::Result> result = runBoundByModes(dir, "bookReturn", "7\nX1\n3-3-2020\n");
    if (!result) GTEST_SKIP() << "running as root without setpriv to drop the rights";
    std::string err = c.err;
    err.replace(err.find("DIR"), 3, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(result->out, "") << c.readOnly;
    EXPECT_EQ(result->err, err) << c.readOnly;
    EXPECT_EQ(result->status, 1) << c.readOnly;
    EXPECT_EQ(test::readFile(dir.file(returnFile)), c.returns) << c.readOnly;
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books) << c.readOnly;
  }
}

// Returns close a student's issues of one ISBN oldest first, whatever date
// of issue the return names; a return of another student, another ISBN
// (case counts) or of nothing on loan closes nothing else.
TEST(OpenLoans, ReturnsCloseEachStudentsIssuesOfAnIsbnOldestFirst) {
  test::TempDir dir;
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{
                                           test::issue("X1", 7, {1, 1, 2020}, {1, 2, 2020}),
                                           test::issue("X1", 8, {2, 1, 2020}, {2, 2, 2020}),
                                           test::issue("Y2", 7, {3, 1, 2020}, {3, 2, 2020}),
                                           test::issue("X1", 7, {4, 1, 2020}, {4, 2, 2020}),
                                           test::issue("X1", 7, {5, 1, 2020}, {5, 2, 2020}),
                                           test::issue("X1", 8, {6, 1, 2020}, {6, 2, 2020}),
                                       }));
  lib::bookStuReturn junkAfterIsbn = returnOf("X1", 7, {1, 1, 2020}, {9, 9, 2020});
  junkAfterIsbn.isbn = junky("X1");
  test::writeFile(dir.file(returnFile), test::bytesOf(std::vector{
                                            returnOf("X1", 7, {4, 1, 2020}, {9, 9, 2020}),
                                            returnOf("X1", 8, {2, 1, 2020}, {9, 9, 2020}),
                                            junkAfterIsbn,
                                            returnOf("X1", 9, {1, 1, 2020}, {9, 9, 2020}),
                                            returnOf("x1", 7, {5, 1, 2020}, {9, 9, 2020}),
                                        }));
  struct Case {
    std::vector<std::string> arguments;
    std::string rows;
  } cases[] = {
      {{"showLoans", "7"}, "Y2 \t 7 \t 03-01-2020 \t 03-02-2020\nX1 \t 7 \t 05-01-2020 \t 05-02-2020\n"},
      {{"showLoans", "8"}, "X1 \t 8 \t 06-01-2020 \t 06-02-2020\n"},
      {{"showLoans", "9"}, "No record found\n"},
      {{"showOverdue", "1-1-2100"},
       unnamed("Y2 \t 7 \t 03-01-2020 \t 03-02-2020\nX1 \t 7 \t 05-01-2020 \t 05-02-2020\n"
               "X1 \t 8 \t 06-01-2020 \t 06-02-2020\n",
               {"29187", "29185", "29184"}) +
           "3 overdue\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, c.arguments);
    EXPECT_EQ(result.out, (c.arguments[0] == "showOverdue" ? test::overdueHeader : issueHeader) + c.rows)
        << c.arguments[1];
    EXPECT_EQ(result.status, 0) << c.arguments[1];
  }
}

// Returns made in the reverse order of the issues: enough that their counts
// outgrow the first table they are kept in; 16 issues or more with fewer
// than 16 returns, as many as the lookups run ahead; and 1,024 returns of
// other ISBNs, which would fill a table of 1,024 slots.
TEST(OpenLoans, ManyReturnsEachCloseTheirOwnLoan) {
  const struct {
    int issues, returned, returnedElsewhere;
  } cases[] = {{3000, 2000, 0}, {16, 15, 0}, {17, 1, 0}, {16, 0, 0}, {1, 0, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.issues) + " issues, " + std::to_string(c.returned) + " returned, " +
                 std::to_string(c.returnedElsewhere) + " other ISBNs returned");
    test::TempDir dir;
    std::vector<lib::bookStuMap> issues;
    std::vector<lib::bookStuReturn> returns;
    std::string open;
    for (int i = 0; i < c.issues; ++i) {
      std::string isbn = std::to_string(i);
      isbn.insert(isbn.begin(), 'I');
      issues.push_back(test::issue(isbn, 7, {1, 1, 2000}, {2, 2, 2000}));
      if (i < c.returned)
        returns.insert(returns.begin(), returnOf(isbn, 7, {1, 1, 2000}, {3, 3, 2000}));
      else
        open += isbn + " \t 7 \t 01-01-2000 \t 02-02-2000\n";
    }
    for (int i = 0; i < c.returnedElsewhere; ++i) {
      std::string isbn = std::to_string(i);
      isbn.insert(isbn.begin(), 'R');
      returns.push_back(returnOf(isbn, 7, {1, 1, 2000}, {3, 3, 2000}));
    }
    test::writeFile(dir.file(issueFile), test::bytesOf(issues));
    test::writeFile(dir.file(returnFile), test::bytesOf(returns));
    // Compared whole but not printed: a failure would dump some 40 KiB.
    test::Result loans = test::operation(dir, {"showLoans", "7"});
    EXPECT_FALSE(loans.hung);
    EXPECT_TRUE(loans.out == issueHeader + open);
    test::Result overdue = test::operation(dir, {"showOverdue", "1-1-2001"});
    EXPECT_FALSE(overdue.hung);
    EXPECT_TRUE(overdue.out ==
                test::overdueHeader + unnamed(open, {"334"}) + std::to_string(c.issues - c.returned) + " overdue\n");
  }
}

// Overdue means due back before the given day: compared as year, then month,
// then day, on the numbers as stored.
TEST(OpenLoans, OverdueAreTheLoansDueBeforeTheDay) {
  test::TempDir dir;
  const std::string rows[] = {
      "A \t 7 \t 01-01-2024 \t 14-03-2024\n",  // the day before
      "B \t 7 \t 01-01-2024 \t 15-03-2024\n",  // the day itself
      "C \t 7 \t 01-01-2024 \t 16-03-2024\n",  // the day after
      "D \t 7 \t 01-01-2024 \t 28-02-2024\n",  // an earlier month, a later day
      "E \t 7 \t 01-01-2023 \t 01-04-2023\n",  // an earlier year, a later month
      "F \t 7 \t 01-01-2024 \t 00-00-   0\n",  // no date of return at all
  };
  test::writeFile(dir.file(issueFile), test::bytesOf(std::vector{
                                           test::issue("A", 7, {1, 1, 2024}, {14, 3, 2024}),
                                           test::issue("B", 7, {1, 1, 2024}, {15, 3, 2024}),
                                           test::issue("C", 7, {1, 1, 2024}, {16, 3, 2024}),
                                           test::issue("D", 7, {1, 1, 2024}, {28, 2, 2024}),
                                           test::issue("E", 7, {1, 1, 2023}, {1, 4, 2023}),
                                           test::issue("F", 7, {1, 1, 2024}, {0, 0, 0}),
                                       }));
  // The days overdue are counted between days of the calendar only: none
  // for F, nor on a day that is no day.
  struct Case {
    std::string day, out;
    std::vector<std::string> days;
  } cases[] = {
      {"15-03-2024", rows[0] + rows[3] + rows[4] + rows[5] + "4 overdue\n", {"1", "16", "349", ""}},
      {"16-3-2024", rows[0] + rows[1] + rows[3] + rows[4] + rows[5] + "5 overdue\n", {"2", "1", "17", "350", ""}},
      {"14-03-2024", rows[3] + rows[4] + rows[5] + "3 overdue\n", {"15", "348", ""}},
      // YYYY-MM-DD, as import reads dates, is the same day.
      {"2024-03-15", rows[0] + rows[3] + rows[4] + rows[5] + "4 overdue\n", {"1", "16", "349", ""}},
      {"2024-3-16", rows[0] + rows[1] + rows[3] + rows[4] + rows[5] + "5 overdue\n", {"2", "1", "17", "350", ""}},
      {"0-0-0", "0 overdue\n", {}},
      {"99-99-9999", rows[0] + rows[1] + rows[2] + rows[3] + rows[4] + rows[5] + "6 overdue\n", {""}},
  };
  for (const Case& c : cases) {
    std::string rows = c.out.substr(0, c.out.rfind('\n', c.out.size() - 2) + 1);
    std::string count = c.out.substr(rows.size());
    EXPECT_EQ(test::operation(dir, {"showOverdue", c.day}).out, test::overdueHeader + unnamed(rows, c.days) + count)
        << c.day;
  }

  test::TempDir empty;
  EXPECT_EQ(test::operation(empty, {"showOverdue", "1-1-2020"}).out, test::overdueHeader + "0 overdue\n");
  EXPECT_EQ(test::operation(empty, {"showLoans", "7"}).out, issueHeader + "No record found\n");
  EXPECT_TRUE(filesIn(empty).empty());
}

// A file that cannot be read is reported after the header, and nothing that
// would claim to know the loans follows it.
TEST(OpenLoans, FileThatCannotBeReadIsReportedAfterTheHeader) {
  const std::vector<std::vector<std::string>> listings = {{"showLoans", "7"}, {"showOverdue", "1-1-2020"}};
  for (const std::string& file : {issueFile, returnFile}) {
    for (const std::vector<std::string>& arguments : listings) {
      test::TempDir dir;
      std::filesystem::create_directory(dir.file(file));
      test::Result result = test::operation(dir, arguments);
      EXPECT_EQ(result.out, arguments[0] == "showOverdue" ? test::overdueHeader : issueHeader)
          << file << " " << arguments[0];
      EXPECT_EQ(result.err, "library-op: could not read " + file + ": not a regular file\n")
          << file << " " << arguments[0];
      EXPECT_EQ(result.status, 1) << file << " " << arguments[0];
      // Both into one pipe, as a terminal or `2>&1` has them: the header first.
      std::string command = "exec '" + std::string(LIBRARY_OP_EXE) + "' " + arguments[0] + " " + arguments[1] + " 2>&1";
      EXPECT_EQ(test::run("/bin/sh", {"-c", command}, dir.path()).out, result.out + result.err)
          << file << " " << arguments[0];
    }
  }
}

// The student file is missing when the issue starts and another console then
// registers the student: the next answer finds them.
TEST(BookRelease, StudentFileMadeWhileAskingIsFound) {
  test::TempDir dir;
  test::writeFile(dir.file(bookFile), test::bytesOf(test::book("T", "A", "X1", 3, 2.5f)));
  test::PtySession session(LIBRARY_OP_EXE, {"bookRelease"}, dir.path());
  session.readUntil(askEnroll);
  session.type("7\n");
  session.readUntil(askEnroll);  // refused: nobody is registered
  test::writeFile(dir.file(stuFile), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7)));
  session.type("7\n");
  session.readUntil(askIsbn);
  session.type("X1\n01-02-2003\n04-05-2006\n");
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file(issueFile)), test::bytesOf(test::issue("X1", 7, {1, 2, 2003}, {4, 5, 2006})));
}

}  // namespace
