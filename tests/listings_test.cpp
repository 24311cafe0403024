// The start-up listings and the issued-books listing, run as processes on
// hand-written files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "console/output.h"
#include "support.h"

using namespace std::string_literals;
using test::bookHeader;
using test::employeeHeader;
using test::issueHeader;
using test::studentHeader;

TEST(Library, EmptyDirectoryShowsTheThreeHeadersAndCreatesNothing) {
  test::TempDir dir;
  test::Result result = test::run(LIBRARY_EXE, {}, dir.path(), "input is not read\n");
  EXPECT_EQ(result.out, studentHeader + bookHeader + employeeHeader);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(test::exists(dir.file("stu_rec.dat")));
  EXPECT_FALSE(test::exists(dir.file("book_rec.dat")));
  EXPECT_FALSE(test::exists(dir.file("emp_rec.dat")));
}

TEST(Library, ListsEveryRecordInFileOrder) {
  test::TempDir dir;
  std::string nineteen(19, 'n');
  lib::student ann = test::student("Ann", "ann", "secret", 10, 26, 101);
  lib::student odd = test::student(nineteen, "", "", -1, 0, INT32_MIN);
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{ann, odd, ann}) + "trailing piece");
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(std::vector{test::book("C", "K&R", "X1", -3, 12.5f),
                                                                      test::book("D", "E", "", 0, 1.115f)}));
  lib::employee bo = test::employee("Bo", "bo", "pw", {5, 3, 99}, 7);
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(bo));

  // A text field with no zero byte shows its 20 bytes and nothing after them.
  std::string noTerminator = test::readFile(dir.file("emp_rec.dat"));
  noTerminator.replace(20, 20, std::string(20, 'u'));
  test::writeFile(dir.file("emp_rec.dat"), noTerminator + noTerminator);

  const std::string boRow = "Bo \t 7 \t 5-3-99\t" + std::string(20, 'u') + " \t  ******** \n";
  EXPECT_EQ(test::library(dir).out,
            studentHeader +                                          //
                "Ann\t10\t26 \t 101\tann\t********\n" +              //
                nineteen + "\t-1\t0 \t -2147483648\t\t********\n" +  //
                "Ann\t10\t26 \t 101\tann\t********\n" +              //
                bookHeader +                                         //
                "C \t K&R \t X1 \t -3 \t 12.50\n"                    //
                "D \t E \t  \t 0 \t 1.12\n" +                        //
                employeeHeader +                                     //
                boRow +
                boRow);
}

TEST(ShowIssuedBooks, ShowsEveryIssueOfTheStudentAndNoOther) {
  test::TempDir dir;
  test::writeFile(dir.file("book_stu_map_rec.dat"),
                  test::bytesOf(std::vector{test::issue("X1", 7, {5, 3, 99}, {19, 3, 99}),
                                            test::issue("Y2", 8, {1, 1, 2020}, {2, 2, 2020}),
                                            test::issue("X1", 7, {-5, 123, 12345}, {0, 0, 0})}));
  struct Case {
    std::string enrollNo, rows;
  } cases[] = {
      {"7", "X1 \t 7 \t 05-03-  99 \t 19-03-  99\nX1 \t 7 \t -5-123-12345 \t 00-00-   0\n"},
      {"8", "Y2 \t 8 \t 01-01-2020 \t 02-02-2020\n"},
      {"9", "No record found\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"showIssuedBooks", c.enrollNo});
    EXPECT_EQ(result.out, issueHeader + c.rows) << c.enrollNo;
    EXPECT_EQ(result.status, 0);
  }
}

TEST(ShowIssuedBooks, MissingFileShowsHeaderAndNoRecord) {
  test::TempDir dir;
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "1"}).out, issueHeader + "No record found\n");
  EXPECT_FALSE(test::exists(dir.file("book_stu_map_rec.dat")));
}

// A search looks in the text before each field's zero byte, and finds
// nothing longer than a field holds: a field with no zero byte shows 20
// bytes, yet 20 bytes of search text still match nothing. With nothing found
// it says so, naming the text.
TEST(Search, FindsTextInTheNamedFieldsWithoutRegardToCase) {
  test::TempDir dir;
  lib::book unterminated = test::book("", "Anon", "U1", 1, 1.0f);
  std::memcpy(unterminated.name.bytes.data(), "ABCDEFGHIJKLMNOPQRST", 20);
  lib::book junkAfterName = test::book("Go", "Pike", "G1", 2, 2.0f);
  std::memcpy(junkAfterName.name.bytes.data() + 3, "zzz", 3);
  test::writeFile(dir.file("book_rec.dat"),
                  test::bytesOf(std::vector{test::book("Dune", "Frank Herbert", "978-0441", 3, 9.99f), unterminated,
                                            junkAfterName, test::book("Caf\xc3\xa9", "a@b", "C1", 4, 4.0f),
                                            test::book("Zed", "Z", "Z1", 5, 5.0f)}));
  const std::string dune = "Dune \t Frank Herbert \t 978-0441 \t 3 \t 9.99\n";
  const std::string anon = "ABCDEFGHIJKLMNOPQRST \t Anon \t U1 \t 1 \t 1.00\n";
  const std::string go = "Go \t Pike \t G1 \t 2 \t 2.00\n";
  const std::string cafe = "Caf\xc3\xa9 \t a@b \t C1 \t 4 \t 4.00\n";
  const std::string zed = "Zed \t Z \t Z1 \t 5 \t 5.00\n";

  test::writeFile(dir.file("stu_rec.dat"),
                  test::bytesOf(std::vector{test::student("Ann Smith", "ann", "secret", 20, 3, 1),
                                            test::student("Bob", "bobby_ANN", "pw", 21, 4, 2),
                                            test::student("Eve", "eve", "annpw", 22, 5, 3)}));
  const std::string ann = "Ann Smith\t20\t3 \t 1\tann\t********\n";
  const std::string bob = "Bob\t21\t4 \t 2\tbobby_ANN\t********\n";
  const std::string eve = "Eve\t22\t5 \t 3\teve\t********\n";

  struct Case {
    std::string operation, text, rows;
  } cases[] = {
      {"searchBooks", "dUNE", dune},                       // name
      {"searchBooks", "HERB", dune},                       // author
      {"searchBooks", "8-04", dune},                       // ISBN
      {"searchBooks", "", dune + anon + go + cafe + zed},  // everything
      {"searchBooks", "bcdefghijklmnopqrst", anon},        // 19 bytes
      {"searchBooks", "abcdefghijklmnopqrst", ""},         // 20 bytes, though the field shows them
      {"searchBooks", "zzz", ""},                          // after the zero byte
      {"searchBooks", "CAF\xc3\xa9", cafe},                // ASCII folded
      {"searchBooks", "caf\xc3\x89", cafe},                // and letters past it
      {"searchBooks", "a`b", ""},                          // '@' and '`' are not letters
      {"searchBooks", "zed", zed},                         // the last letter folded
      {"searchStudents", "ANN", ann + bob},                // name and user name
      {"searchStudents", "secret", ""},                    // never the password
      {"searchStudents", "", ann + bob + eve},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {c.operation, c.text});
    const bool books = c.operation == "searchBooks";
    const std::string none = std::string("No ") + (books ? "book" : "student") + " matches '" + c.text + "'\n";
    EXPECT_EQ(result.out, (books ? bookHeader : studentHeader) + (c.rows.empty() ? none : c.rows))
        << c.operation << " " << c.text;
    EXPECT_EQ(result.status, 0);
  }
}

// Case and accents are folded, in UTF-8 and whatever the locale says, and
// texts are compared in one normal form: composed and decomposed accents
// alike, ß as ss, ſ as s, ligatures as their letters, Ł as L, Greek and
// Cyrillic too. The rows show the stored bytes. Bytes that are no character
// match only themselves.
TEST(Search, FoldsCaseAndAccentsInOneNormalFormWhateverTheLocale) {
  test::TempDir dir;
  const std::vector<std::string> names = {"Chlo\xc3\xa9",                              // Chloé, composed
                                          "\xc5\x81UKASZ \xc3\x96Z",                   // ŁUKASZ ÖZ
                                          "\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1",  // Σοφία
                                          "\xd0\x9f\xd0\x81\xd0\xa2\xd0\xa0",          // ПЁТР
                                          "Stra\xc3\x9f"
                                          "e",  // Straße
                                          "Bad\xc3X\xff",
                                          "Jo\xc5\xbf"
                                          "eph",                               // Joſeph, with a long s
                                          "Chloe\xcc\x81",                     // Chloé, decomposed
                                          "Les Mis\xc3\xa9rables",             // Les Misérables
                                          "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",  // οδος, with a final sigma
                                          "\xef\xac\x81nn"};                   // ﬁnn, with the ligature
  std::vector<lib::student> students;
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto number = static_cast<std::int32_t>(i + 1);
    students.push_back(test::student(names[i], test::numbered("u", number), "pw", 20, 1, number));
    rows.push_back(names[i] + "\t20\t1 \t " + std::to_string(number) + "\tu" + std::to_string(number) + "\t********\n");
  }
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(students));
  struct Case {
    std::string text, rows;
  } cases[] = {
      {"CHLO\xc3\x89", rows[0] + rows[7]},   // CHLOÉ finds both forms ...
      {"CHLOE\xcc\x81", rows[0] + rows[7]},  // ... and so does CHLOÉ decomposed
      {"chloe", rows[0] + rows[7]},          // without its accent
      {"miserables", rows[8]},
      {"\xc5\x82ukasz \xc3\xb6z", rows[1]},                   // łukasz öz
      {"lukasz oz", rows[1]},                                 // Ł is an L with a stroke
      {"\xcf\x83\xce\x9f\xce\xa6\xce\x8a\xce\x91", rows[2]},  // σΟΦΊΑ
      {"\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1", rows[2]},  // σοφια, without its tonos
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", rows[9]},          // ΟΔΟΣ: Σ, σ and ς are one letter
      {"\xd0\xbf\xd1\x91\xd1\x82\xd1\x80", rows[3]},          // пётр
      {"\xd0\xbf\xd0\xb5\xd1\x82\xd1\x80", rows[3]},          // петр
      {"STRASSE", rows[4]},                                   // ß is ss
      {"STRA\xc3\x9f", rows[4]},
      {"JOSEPH", rows[6]},        // ſ folds to s, as S does
      {"FINN", rows[10]},         // ﬁ is f and i
      {"badx", ""},               // the lone byte is no letter ...
      {"BAD\xc3x\xff", rows[5]},  // ... and matches only itself
  };
  for (const std::string locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const Case& c : cases) {
      test::Result result = test::run(LIBRARY_OP_EXE, {"searchStudents", c.text}, dir.path(), "", {locale});
      EXPECT_EQ(result.out, studentHeader + (c.rows.empty() ? "No student matches '" + c.text + "'\n" : c.rows))
          << locale << " " << c.text;
      EXPECT_EQ(result.status, 0);
    }
  }
}

// The best matches come first, in file order among equals: a book whose
// title is the text, then one whose title begins with it, then one with a
// word that does, then any other title holding it, then the authors, then
// the ISBNs. A student whose enrolment number the text is comes before the
// names so ranked, then the user names.
TEST(Search, ListsTheBestMatchesFirst) {
  test::TempDir dir;
  const std::vector<lib::book> books = {
      test::book("The Dune Saga", "Ann", "B1", 1, 1.0f),   // a word
      test::book("Dunes", "Ann", "B2", 1, 1.0f),           // the start
      test::book("Frank", "Dune Herbert", "B3", 1, 1.0f),  // the author
      test::book("D\xc3\xbcne", "Ann", "B4", 1, 1.0f),     // Düne: the whole title
      test::book("Redune", "Dune", "B5", 1, 1.0f),         // in the title, though the author is the text
      test::book("Zed", "Ann", "DUNE-7", 1, 1.0f),         // the ISBN
      test::book("DUNE", "Ann", "B7", 1, 1.0f),            // the whole title
      test::book("Sand", "Ann", "B8", 1, 1.0f),            // none
  };
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  std::string bookRows;
  for (std::size_t i : {3, 6, 1, 0, 4, 2, 5})
    bookRows += std::string(books[i].name.view()) + " \t " + std::string(books[i].author.view()) + " \t " +
                std::string(books[i].isbn.view()) + " \t 1 \t 1.00\n";
  test::Result result = test::operation(dir, {"searchBooks", "dune"});
  EXPECT_EQ(result.out, bookHeader + bookRows);
  EXPECT_EQ(result.status, 0);

  const std::vector<lib::student> students = {
      test::student("Ann 12", "ann", "pw", 20, 1, 5),      // a word
      test::student("Bob", "bob", "pw", 20, 1, 12),        // the enrolment number
      test::student("12", "cy", "pw", 20, 1, 7),           // the whole name
      test::student("Eve", "eve12", "pw", 20, 1, 8),       // the user name
      test::student("A12", "al", "pw", 20, 1, 9),          // in the name
      test::student("Zed", "zed", "pw", 20, 1, 112),       // none: the number is the whole text or nothing
      test::student("12 Monkeys", "mo", "pw", 20, 1, 10),  // the start
  };
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(students));
  std::string studentRows;
  for (std::size_t i : {1, 2, 6, 0, 4, 3})
    studentRows += std::string(students[i].name.view()) + "\t20\t1 \t " + std::to_string(students[i].enrollNo) + "\t" +
                   std::string(students[i].username.view()) + "\t********\n";
  result = test::operation(dir, {"searchStudents", "12"});
  EXPECT_EQ(result.out, studentHeader + studentRows);
  EXPECT_EQ(result.status, 0);
}

// A text that reads as an ISBN also finds the book it names, however
// either is written: hyphens or blanks, an ISBN-10 for its ISBN-13 and the
// other way round, among the ISBN matches. A wrong check digit names no
// book, and a shelf code holding the text is found as any text is.
TEST(Search, FindsABookByItsIsbnHoweverWritten) {
  test::TempDir dir;
  const std::vector<lib::book> books = {
      test::book("Dune", "Herbert", "978-2-07-476247-3", 1, 1.0f),
      test::book("Gone", "Ann", "2-07-036822-X", 1, 1.0f),  // an ISBN-10: 978-2-07-036822-8
      test::book("Shelf", "Ann", "9782074762473-B", 1, 1.0f),
  };
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  std::vector<std::string> rows;
  for (const lib::book& b : books)
    rows.push_back(std::string(b.name.view()) + " \t " + std::string(b.author.view()) + " \t " +
                   std::string(b.isbn.view()) + " \t 1 \t 1.00\n");
  struct Case {
    std::string text, rows;
  } cases[] = {
      {"9782074762473", rows[0] + rows[2]},  // bare, and a shelf code that holds it
      {"978-2-07-476247-3", rows[0]},        // as stored
      {"207476247x", rows[0]},               // the ISBN-10 of a stored ISBN-13
      {"978-2-07-036822-8", rows[1]},        // the ISBN-13 of a stored ISBN-10
      {"2 07 036822 X", rows[1]},            // blanks between
      {"9782074762474", ""},                 // a wrong check digit
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"searchBooks", c.text});
    EXPECT_EQ(result.out, bookHeader + (c.rows.empty() ? "No book matches '" + c.text + "'\n" : c.rows)) << c.text;
    EXPECT_EQ(result.status, 0);
  }
}

// The number formatting must agree with printf everywhere, not just on the
// values the dialogues happen to use.
TEST(Output, NumbersMatchPrintf) {
  std::mt19937 random(12345);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<float> floats = {nan,     -nan,     inf,    -inf,        4294967295.0f, 4294967296.0f, 0.0f,  -0.0f,
                               0.005f,  0.015f,   0.125f, 0.375f,      -0.001f,       1.115f,        12.5f, 1e10f,
                               3.4e38f, -3.4e38f, 1e-40f, 16777216.0f, 0.995f,        99.995f};
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, 4);
    floats.push_back(f);
    floats.push_back(static_cast<float>(random() % 10000000) / 100.0f);
  }
  std::vector<std::int32_t> ints = {0, -1, 1, 9, 10, -10, 99, 100, 9999, 12345, INT32_MIN, INT32_MAX};
  for (int i = 0; i < 2000; ++i) ints.push_back(static_cast<std::int32_t>(random()));
  // Every length of number, at its edges.
  for (std::int64_t power = 10; power <= INT32_MAX; power *= 10) {
    for (std::int64_t near : {power - 1, power, power + 1}) {
      ints.push_back(static_cast<std::int32_t>(near));
      ints.push_back(static_cast<std::int32_t>(-near));
      floats.push_back(static_cast<float>(near));
      floats.push_back(static_cast<float>(near) - 0.5f);
    }
  }

  // Capture what out:: writes by pointing standard output at a file.
  test::TempDir dir;
  std::string path = dir.file("out");
  std::string expected;
  char buffer[128];
  std::fflush(stdout);
  int saved = ::dup(1);
  std::FILE* capture = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(capture), 1);
  for (float f : floats) {
    lib::out::Row().fixed2(f).character('\n');
    std::snprintf(buffer, sizeof buffer, "%.2f\n", static_cast<double>(f));
    expected += buffer;
  }
  for (std::int32_t v : ints) {
    lib::out::Row().integer(v).padded(v, 2, '0').padded(v, 4, ' ').padded(v, 4, '0').character('\n');
    std::snprintf(buffer, sizeof buffer, "%d%02d%4d%04d\n", v, v, v, v);
    expected += buffer;
  }
  lib::out::flush();
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(capture);
  EXPECT_EQ(test::readFile(path), expected);
}

// Into a pipe the program asks for a 1 MiB pipe and writes larger blocks;
// what it writes is the same as into a file.
TEST(Listings, IntoAPipeTheBytesAreTheSameAndThePipeIsLarger) {
  test::TempDir dir;
  std::vector<lib::book> books;
  for (int i = 0; i < 40000; ++i) books.push_back(test::book("Title " + std::to_string(i), "A", "I", i, 1.5f));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  std::string intoFile = dir.file("listed");
  pid_t child = ::fork();
  if (child == 0) {
    test::defaultSignals();
    ::dup2(::open(intoFile.c_str(), O_WRONLY | O_CREAT, 0644), 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "showallbooks", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool hung = false;
  ASSERT_EQ(test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  child = ::fork();
  if (child == 0) {
    test::defaultSignals();
    ::dup2(pipe[1], 1);
    ::close(pipe[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "showallbooks", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string piped;
  char chunk[65536];
  int largest = 0;
  for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;) {
    piped.append(chunk, static_cast<std::size_t>(got));
    largest = std::max(largest, ::fcntl(pipe[0], F_GETPIPE_SZ));
  }
  ::close(pipe[0]);
  ASSERT_EQ(test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  EXPECT_EQ(piped, test::readFile(intoFile));
  EXPECT_GT(piped.size(), 1u << 20);
  EXPECT_EQ(largest, 1 << 20);
}

// A pipe left non-blocking, whose reader starts late: the listing waits for
// room instead of losing rows.
TEST(Listings, IntoANonBlockingPipeWithALateReaderEveryRowArrives) {
  test::TempDir dir;
  std::vector<lib::book> books;
  for (int i = 0; i < 40000; ++i) books.push_back(test::book("Title " + std::to_string(i), "A", "I", i, 1.5f));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(books));
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
  pid_t child = ::fork();
  if (child == 0) {
    test::defaultSignals();
    ::dup2(pipe[1], 1);
    ::close(pipe[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "showallbooks", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  timespec pause{0, 300'000'000};
  ::nanosleep(&pause, nullptr);  // the pipe is full by now
  std::string piped;
  char chunk[65536];
  for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
    piped.append(chunk, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  bool hung = false;
  EXPECT_EQ(test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung), 0);
  EXPECT_TRUE(piped == test::operation(dir, {"showallbooks"}).out) << piped.size() << " bytes arrived";
}

// A file that cannot be read is reported, and nothing after the header
// claims what it would have held.
TEST(Listings, AFileThatCannotBeReadClaimsNothing) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("book_stu_map_rec.dat"));
  test::Result result = test::operation(dir, {"showIssuedBooks", "7"});
  EXPECT_EQ(result.out, test::issueHeader);
  EXPECT_EQ(result.err, "library-op: could not read book_stu_map_rec.dat: not a regular file\n");
  EXPECT_EQ(result.status, 1);
}

// A large file is listed by two threads, each taking the next block of
// records not yet taken: what comes out is every row in file order, as
// printf writes it, whichever thread formatted it.
namespace {

struct Listed {
  std::string file, rows;  // the records' bytes, and their rows
};

// `count` books and students with texts of every length from 0 to 19 bytes,
// numbers of every length and sign, and prices of any float, so that rows of
// all widths meet at the edges of the blocks.
Listed manyBooks(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  auto someText = [&](char letter) { return std::string(random() % 20, letter); };
  Listed listed;
  std::vector<lib::book> books;
  char row[256];
  for (int i = 0; i < count; ++i) {
    std::string name = someText('n'), author = someText('a'), isbn = someText('9');
    std::uint32_t magnitude = random() >> (random() % 32);
    auto quantity = static_cast<std::int32_t>(i % 3 == 0 ? 0u - magnitude : magnitude);
    std::uint32_t bits = random();
    float cost = i % 4 == 0 ? std::bit_cast<float>(bits) : static_cast<float>(bits % 100000000) / 100.0f;
    books.push_back(test::book(name, author, isbn, quantity, cost));
    std::snprintf(row, sizeof row, "%s \t %s \t %s \t %d \t %.2f\n", name.c_str(), author.c_str(), isbn.c_str(),
                  quantity, static_cast<double>(cost));
    listed.rows += row;
  }
  listed.file = test::bytesOf(books);
  return listed;
}

Listed manyStudents(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  auto someText = [&](char letter) { return std::string(random() % 20, letter); };
  Listed listed;
  std::vector<lib::student> students;
  char row[256];
  for (int i = 0; i < count; ++i) {
    std::string name = someText('s'), username = someText('u');
    auto age = static_cast<std::int32_t>(random() % 100), semester = static_cast<std::int32_t>(random() % 12);
    auto enrollNo = static_cast<std::int32_t>(random() >> (random() % 32));
    students.push_back(test::student(name, username, someText('p'), age, semester, enrollNo));
    std::snprintf(row, sizeof row, "%s\t%d\t%d \t %d\t%s\t********\n", name.c_str(), age, semester, enrollNo,
                  username.c_str());
    listed.rows += row;
  }
  listed.file = test::bytesOf(students);
  return listed;
}

}  // namespace

TEST(LargeListings, EveryRowComesOutInFileOrderAsPrintfWritesIt) {
  test::TempDir dir;
  // Over a hundred blocks of each, and a last block cut short.
  const Listed books = manyBooks(300'001, 1), students = manyStudents(200'003, 2);
  test::writeFile(dir.file("book_rec.dat"), books.file);
  test::writeFile(dir.file("stu_rec.dat"), students.file + "a torn piece");
  test::Result result = test::library(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == studentHeader + students.rows + bookHeader + books.rows + employeeHeader)
      << "the listing differs from printf's";
  // Searches and the issued-books listing take the same path, with rows left out.
  result = test::operation(dir, {"searchBooks", std::string(19, 'a')});
  std::string wanted;
  for (std::size_t at = 0, end; at < books.rows.size(); at = end + 1) {
    end = books.rows.find('\n', at);
    std::string row = books.rows.substr(at, end + 1 - at);
    if (row.find(" \t " + std::string(19, 'a') + " \t ") != std::string::npos) wanted += row;
  }
  ASSERT_FALSE(wanted.empty());
  EXPECT_TRUE(result.out == bookHeader + wanted) << "the search differs from the rows it should keep";
  // Titles that are the text, then those that begin with it, each in file
  // order, from blocks that either thread read.
  const std::string text(18, 'n');
  std::string whole, start;
  for (std::size_t at = 0, end; at < books.rows.size(); at = end + 1) {
    end = books.rows.find('\n', at);
    std::string row = books.rows.substr(at, end + 1 - at);
    if (row.starts_with(text + " \t ")) whole += row;
    if (row.starts_with(text + "n \t ")) start += row;
  }
  ASSERT_FALSE(whole.empty() || start.empty());
  result = test::operation(dir, {"searchBooks", text});
  EXPECT_TRUE(result.out == bookHeader + whole + start) << "the search's rows are not best first, in file order";
}

// Without a second thread to be had, or on one core, where two threads
// would only take turns, the one thread lists it all alike.
TEST(LargeListings, WithoutASecondThreadOrCoreTheListingIsTheSame) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const Listed books = manyBooks(100'000, 3);
  test::writeFile(dir.file("book_rec.dat"), books.file);
  const std::vector<std::string> traced{test::strace, "-f", "-o", dir.file("trace"), "-e", "trace=clone,clone3"};
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool injected;
  };
  std::vector<Case> cases{{"no thread", traced, true}};
  cases[0].command.insert(cases[0].command.end(), {"-e", "inject=clone3:error=EAGAIN"});
  if (::access("/usr/bin/taskset", X_OK) == 0) {
    cases.push_back({"one core", {"/usr/bin/taskset", "-c", "0"}, false});
    cases.back().command.insert(cases.back().command.end(), traced.begin(), traced.end());
  } else {
    ADD_FAILURE() << "taskset is not installed (Debian: util-linux): the one-core case is not run";
  }
  for (Case& c : cases) {
    c.command.insert(c.command.end(), {LIBRARY_OP_EXE, "showallbooks"});
    test::Result result = test::run(c.command[0], {c.command.begin() + 1, c.command.end()}, dir.path(), "",
                                    {test::leaksUnchecked()});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_TRUE(result.out == bookHeader + books.rows) << c.name << ": the listing differs from printf's";
    const std::string trace = test::readFile(dir.file("trace"));
    EXPECT_EQ(trace.find("(INJECTED)") != std::string::npos, c.injected) << c.name << ": " << trace;
    // One thread exited: the program's only one.
    std::size_t exited = 0;
    for (std::size_t at = 0; (at = trace.find("+++ exited", at)) != std::string::npos; ++at) ++exited;
    EXPECT_EQ(exited, 1u) << c.name << ": " << trace;
  }
}

// A read that fails ends the listing there, whichever thread read which
// block: the rows of every record before it in file order, none of its own
// or after it, and the failure said once. strace counts each thread's reads
// on its own (each fails its third, say), and its trace says where the
// failed reads were. Whichever read fails, the listing stops and ends: one
// that hangs (a thread left waiting for a block or a free state) is killed
// by the hang guard and fails.
TEST(LargeListings, AReadThatFailsEndsTheListingThere) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir;
  const Listed books = manyBooks(100'000, 4);
  test::writeFile(dir.file("book_rec.dat"), books.file);
  // A read's size and offset, then its failure (on a line of its own when
  // strace shows it resumed after the other thread's).
  const std::regex failed(R"(\d+, (\d+)\) = -1 EIO .*\(INJECTED\))");
  // Each of a thread's first twenty reads, of the fifty blocks or so that
  // the two share, and every third from its sixth.
  std::vector<std::string> calls{"6+3"};
  for (int call = 1; call <= 20; ++call) calls.push_back(std::to_string(call));
  for (const std::string& when : calls) {
    test::Result result = test::run(
        test::strace,
        {"-f", "-o", dir.file("trace"), "-e", "trace=pread64", "-P", dir.file("book_rec.dat"), "-e",
         "inject=pread64:error=EIO:when=" + when, LIBRARY_OP_EXE, "showallbooks"},
        dir.path(), "", {test::leaksUnchecked()});
    EXPECT_FALSE(result.hung) << when << ": the listing did not end";
    EXPECT_EQ(result.status, 1) << when;
    EXPECT_EQ(result.err, "library-op: could not read book_rec.dat: Input/output error\n") << when;
    const std::string trace = test::readFile(dir.file("trace"));
    std::size_t first = books.file.size();
    for (std::sregex_iterator at(trace.begin(), trace.end(), failed), end; at != end; ++at)
      first = std::min<std::size_t>(first, std::stoull((*at)[1]));
    ASSERT_LT(first, books.file.size()) << "no read failed at " << when << ":\n" << trace;
    std::size_t rowsEnd = 0;  // the end of the rows of the records before it
    for (std::size_t record = 0; record < first / lib::book::size; ++record)
      rowsEnd = books.rows.find('\n', rowsEnd) + 1;
    EXPECT_TRUE(result.out == bookHeader + books.rows.substr(0, rowsEnd))
        << when << ": " << std::count(result.out.begin(), result.out.end(), '\n') - 2
        << " rows shown, the first failed read at " << first;
  }
}

// Waits until no thread of `program` can read on: each is stopped (by
// strace, at its third read) or waits in futex for a block to be handed
// over, at several looks in a row. False when that does not come.
bool noThreadReadsOn(pid_t program) {
  for (int steady = 0, look = 0; look < 2000; ++look) {
    bool quiet = true;
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/task", failed)) {
      const std::string stat = test::readFile(task.path().string() + "/stat");
      const std::size_t name = stat.rfind(')');
      const char state = name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
      const bool waits = test::readFile(task.path().string() + "/syscall").rfind(std::to_string(SYS_futex) + " ", 0) ==
                         0;
      quiet = quiet && (state == 't' || state == 'T' || (state == 'S' && waits));
    }
    steady = quiet && !failed ? steady + 1 : 0;
    if (steady == 10) return true;
    ::usleep(5000);
  }
  return false;
}

// Where the reads of `program` so far end: the end of the furthest one
// that strace traced into `trace` as returned, or that a thread stopped
// after (strace may not have written that one's line yet; /proc has its
// arguments: "17 fd buffer count offset ...").
std::size_t endOfReadsDone(const std::string& trace, pid_t program) {
  const std::regex done(R"(pread64\(\d+, .*, (\d+), (\d+)\) = (\d+))");
  std::size_t end = 0;
  const std::string text = test::readFile(trace);
  for (std::sregex_iterator at(text.begin(), text.end(), done), last; at != last; ++at)
    end = std::max<std::size_t>(end, std::stoull((*at)[2]) + std::stoull((*at)[3]));
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/task", failed)) {
    std::istringstream call(test::readFile(task.path().string() + "/syscall"));
    long number = -1;
    std::string fd, buffer, count, offset;
    if (call >> number >> fd >> buffer >> count >> offset && number == SYS_pread64)
      end = std::max<std::size_t>(end, std::stoull(offset, nullptr, 16) + std::stoull(count, nullptr, 16));
  }
  return end;
}

// A file cut while it is listed (by hand: no operation of the library cuts
// a file) ends the listing where it now ends, with no error: the records
// read before the cut and those still there after it, in file order. Cut
// far past the blocks read so far, or just past them, inside the next block
// the threads will read (the window of blocks being read): the listing ends
// at the cut.
TEST(LargeListings, AFileCutWhileListedEndsWhereItNowEnds) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const Listed books = manyBooks(100'000, 5);
  struct Case {
    const char* name;
    // The records kept, from where the reads done so far end.
    std::function<std::size_t(std::size_t)> kept;
  } cases[] = {
      // Far past the blocks read so far, and inside one.
      {"far ahead", [](std::size_t) { return std::size_t{30'000}; }},
      {"inside the window", [](std::size_t end) { return end / lib::book::size + 1'000; }},
  };
  for (const Case& c : cases) {
    test::TempDir dir, io;
    test::writeFile(dir.file("book_rec.dat"), books.file);
    test::writeFile(io.file("none"), "");
    // Stopped at a thread's third read, at most the first six blocks read.
    pid_t tracer = test::startTraced(dir.path(),
                                     {"-o", io.file("trace"), "-e", "trace=pread64", "-P", dir.file("book_rec.dat"),
                                      "-e", "inject=pread64:signal=SIGSTOP:when=3"},
                                     {"showallbooks"}, io.file("none"), io.file("listed"));
    pid_t program = test::heldIn(tracer, SYS_pread64);
    ASSERT_GT(program, 0) << c.name;
    ASSERT_TRUE(noThreadReadsOn(program)) << c.name;
    const std::size_t readEnd = endOfReadsDone(io.file("trace"), program);
    ASSERT_GT(readEnd, 0u) << c.name;
    const std::size_t kept = c.kept(readEnd);
    ASSERT_EQ(::truncate(dir.file("book_rec.dat").c_str(), kept * lib::book::size + 7), 0);
    // The other thread stops at its own third read too: go on until the end.
    const int raw = test::continueToEnd(tracer, program);
    ASSERT_NE(raw, -1) << c.name << ": the listing did not end";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.name << ": " << raw;
    std::size_t rowsEnd = 0;
    for (std::size_t record = 0; record < kept; ++record) rowsEnd = books.rows.find('\n', rowsEnd) + 1;
    const std::string listed = test::readFile(io.file("listed"));
    EXPECT_TRUE(listed == bookHeader + books.rows.substr(0, rowsEnd))
        << c.name << ": " << std::count(listed.begin(), listed.end(), '\n') - 2 << " rows listed of " << kept
        << ", the reads done so far ending at " << readEnd;
  }
}

// Around the size from which two threads list a file, and the issued-books
// listing, whose "No record found" comes from the rows counted on both.
TEST(LargeListings, FilesAroundTheSizeForTwoThreadsListAlike) {
  test::TempDir dir;
  // A block of the two threads holds 2,048 books; from four blocks (the
  // last one part of a block) a listing takes two threads.
  const std::size_t block = 2048;
  for (std::size_t count : {3 * block, 3 * block + 1, 4 * block, 4 * block + 1}) {
    const Listed books = manyBooks(static_cast<int>(count), static_cast<std::uint32_t>(count));
    test::writeFile(dir.file("book_rec.dat"), books.file);
    EXPECT_TRUE(test::operation(dir, {"showallbooks"}).out == bookHeader + books.rows) << count << " books";
  }
  std::vector<lib::bookStuMap> issues;
  std::string rowsOf8;
  for (int i = 0; i < 60'000; ++i) {
    const int enrollNo = i % 1000 == 999 ? 8 : 9;
    issues.push_back(test::issue(test::numbered("I", i), enrollNo, {1, 2, 2020}, {3, 4, 2020}));
    if (enrollNo == 8) rowsOf8 += test::numbered("I", i) + " \t 8 \t 01-02-2020 \t 03-04-2020\n";
  }
  test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(issues));
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "8"}).out, issueHeader + rowsOf8);
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "7"}).out, issueHeader + "No record found\n");
}
