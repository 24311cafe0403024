// library-op: how it refuses what it cannot run.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

TEST(LibraryOp, RefusesBadCommandLinesWithUsageAndTouchesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nosuchop"},
      {"showallstu", "1"},
      {"--help", "me"},
      {"--Version"},
      {"showIssuedBooks"},
      {"showIssuedBooks", "x"},
      {"showIssuedBooks", "12x"},
      {"showIssuedBooks", ""},
      {"showIssuedBooks", "2147483648"},
      {"showIssuedBooks", "1", "2"},
      {"registerstu", "now"},
      {"bookRelease", "7"},
      {"export"},
      {"export", "things"},
      {"export", "books", "in.csv"},
      {"import", "books"},
      {"import", "issues", "in.csv"},
      {"import", "Books", "in.csv"},
      {"import", "returns", "in.csv"},
      {"backup"},
      {"backup", ""},
      {"backup", "a", "b"},
      {"restore"},
      {"restore", ""},
      {"bookReturn", "7"},
      {"showLoans"},
      {"showLoans", "7x"},
      {"searchBooks"},
      {"searchStudents", "a", "b"},
      {"showOverdue"},
      {"showOverdue", "1-1-2020", "2"},
      {"showOverdue", ""},
      {"showOverdue", "1-1"},
      {"showOverdue", "1-1-"},
      {"showOverdue", "-1-1"},
      {"showOverdue", "123-1-2020"},
      {"showOverdue", "1-123-2020"},
      {"showOverdue", "1-1-20201"},
      {"showOverdue", "1-1-2020-"},
      {"showOverdue", "+1-1-2020"},
      {"showOverdue", "1--1-2020"},
      {"showOverdue", " 1-1-2020"},
      {"showOverdue", "1-1-2020 "},
      {"showOverdue", "1/1/2020"},
      {"showOverdue", "a-b-c"},
  };
  for (const auto& arguments : cases) {
    test::TempDir dir;
    test::Result result = test::operation(dir, arguments, "Ann\nann\npw\n1 2 3\nn\n");
    std::string shown = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_NE(result.err.find("usage: library-op OPERATION [ARGUMENT...]\n"), std::string::npos) << shown;
    for (const char* name : {"registerstu ", "registeremp ", "bookEntry ", "stulogin ", "emplogin ", "bookRelease ",
                             "showallstu ", "showallbooks ", "showallemp ", "showIssuedBooks ENROLLNO ", "bookReturn ",
                             "showLoans ENROLLNO ", "showOverdue DD-MM-YYYY ", "searchBooks TEXT ",
                             "searchStudents TEXT ", "export students|employees|books|issues|returns ",
                             "import students|employees|books FILE ", "backup DIR ", "restore DIR "})
      EXPECT_NE(result.err.find(std::string("\n  ") + name), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << shown;
  }
}

TEST(LibraryOp, RunsTheListingsByName) {
  test::TempDir dir;
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("T", "A", "I", 2, 3.0f)));
  EXPECT_EQ(test::operation(dir, {"showallbooks"}).out, test::bookHeader + "T \t A \t I \t 2 \t 3.00\n");
  EXPECT_EQ(test::operation(dir, {"showallstu"}).out, test::studentHeader);
  EXPECT_EQ(test::operation(dir, {"showallemp"}).out, test::employeeHeader);
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "-4"}).out, test::issueHeader + "No record found\n");
}

// --help and --version answer on standard output and succeed; the usage they
// share with misuse names every operation.
TEST(LibraryOp, HelpAndVersionGoToStandardOutput) {
  test::TempDir dir;
  test::Result help = test::operation(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out, test::operation(dir, {}).err);
  EXPECT_NE(help.out.find("\n  showIssuedBooks ENROLLNO"), std::string::npos);

  test::Result version = test::operation(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "library-op " LIBRARY_VERSION "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
