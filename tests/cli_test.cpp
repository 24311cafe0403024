// library-op and library: how they read their command lines and refuse what
// they cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support.h"

// Each misuse gets one line naming what is wrong (with the name meant, when
// one is a slip away) and a pointer to --help, on standard error only, exit
// status 2, before any file is touched.
TEST(LibraryOp, RefusesBadCommandLinesSayingWhatIsWrongAndTouchesNothing) {
  // Rows naming /nonexistent-folder expect a complaint about the command line, not about the
  // folder, so the whole line has to be judged before the folder is looked at. The number
  // 2147483648 is one more than a 32-bit signed int can hold and must be refused like any other
  // bad number, not wrapped round. For short years the expected hint keeps the last two digits
  // within the 2000s: 27 gives 2027, and 999 gives 99, so 2099.
  struct Case {
    // An empty list and a list holding one empty string are different cases: the first gives no
    // operation at all, the second gives one whose name is empty, and they expect different
    // messages.
    std::vector<std::string> arguments;
    // Holds just the middle of the message. The loop below puts the program name before it and the
    // pointer to --help after it, then compares the whole text.
    std::string problem;
  } cases[] = {
      {{}, "no operation given"},
      {{"nosuchop"}, "unknown operation 'nosuchop'"},
      {{"showalstu"}, "unknown operation 'showalstu'; did you mean 'showallstu'?"},
      {{"showallstux"}, "unknown operation 'showallstux'; did you mean 'showallstu'?"},
      {{"shwoLoans"}, "unknown operation 'shwoLoans'; did you mean 'showLoans'?"},
      {{"SHOWALLEMP"}, "unknown operation 'SHOWALLEMP'; did you mean 'showallemp'?"},
      {{"showall"}, "unknown operation 'showall'"},                     // as close to three names: none is suggested
      {{"emport"}, "unknown operation 'emport'"},                       // as close to export as to import: neither
      {{"wehre"}, "unknown operation 'wehre'; did you mean 'where'?"},  // two letters swapped: one slip
      {{""}, "unknown operation ''"},
      {{"showallstu", "1"}, "'showallstu' takes no argument"},
      {{"registerstu", "now"}, "'registerstu' takes no argument"},
      {{"bookRelease", "7"}, "'bookRelease' takes no argument"},
      {{"bookReturn", "7"}, "'bookReturn' takes no argument"},
      {{"--help", "me"}, "'--help' takes no argument"},
      {{"--Version"}, "unknown option '--Version'; did you mean '--version'?"},
      {{"-x"}, "unknown option '-x'"},
      {{"-C"}, "'-C' needs a folder"},
      {{"-C", ""}, "'-C' needs a folder"},
      {{"-C", "."}, "no operation given"},
      {{"-C", "/nonexistent-folder", "-C", "/tmp", "where"}, "'-C' given twice"},
      {{"-C", "/nonexistent-folder", "showallstux"}, "unknown operation 'showallstux'; did you mean 'showallstu'?"},
      {{"showIssuedBooks"}, "'showIssuedBooks' needs an enrolment number"},
      {{"showIssuedBooks", "x"}, "'showIssuedBooks' needs an enrolment number, not 'x'"},
      {{"showIssuedBooks", "12x"}, "'showIssuedBooks' needs an enrolment number, not '12x'"},
      {{"showIssuedBooks", ""}, "'showIssuedBooks' needs an enrolment number, not ''"},
      {{"showIssuedBooks", "2147483648"}, "'showIssuedBooks' needs an enrolment number, not '2147483648'"},
      {{"showIssuedBooks", "1", "2"}, "too many arguments for 'showIssuedBooks': '2'"},
      {{"export"}, "'export' needs students, employees, books, issues, returns, holds or renewals"},
      {{"export", "things"},
       "'export' needs students, employees, books, issues, returns, holds or renewals, not 'things'"},
      {{"export", "books", "in.csv"}, "too many arguments for 'export': 'in.csv'"},
      {{"import", "books"}, "'import' needs a file to read"},
      {{"import", "issues", "in.csv"}, "'import' needs students, employees or books, not 'issues'"},
      {{"import", "Books", "in.csv"}, "'import' needs students, employees or books, not 'Books'"},
      {{"import", "returns", "in.csv"}, "'import' needs students, employees or books, not 'returns'"},
      // Options come first, each once.
      {{"import", "--update"}, "'import' needs students, employees or books"},
      {{"import", "--dry-run", "--dry-run", "books", "in.csv"},
       "'import' needs students, employees or books, not '--dry-run'"},
      {{"import", "--force", "books", "in.csv"}, "'import' needs students, employees or books, not '--force'"},
      {{"import", "books", "in.csv", "--update"}, "too many arguments for 'import': '--update'"},
      {{"backup"}, "'backup' needs a folder"},
      {{"backup", ""}, "'backup' needs a folder, not ''"},
      {{"backup", "a", "b"}, "too many arguments for 'backup': 'b'"},
      {{"restore"}, "'restore' needs a folder"},
      {{"showLoans"}, "'showLoans' needs an enrolment number"},
      {{"showLoans", "7x"}, "'showLoans' needs an enrolment number, not '7x'"},
      {{"showBorrowers"}, "'showBorrowers' needs an ISBN"},
      {{"searchBooks"}, "'searchBooks' needs a text to look for"},
      {{"searchStudents", "a", "b"}, "too many arguments for 'searchStudents': 'b'"},
      {{"where", "now"}, "'where' takes no argument"},
      {{"showOverdue", "1-1-2020", "2"}, "too many arguments for 'showOverdue': '2'"},
      {{"showOverdue", "5-3--202"}, "'showOverdue' needs a date as DD-MM-YYYY or YYYY-MM-DD, not '5-3--202'"},
      // A year written short is refused with the year meant: this century's.
      {{"showOverdue", "8-1-27"},
       "'showOverdue' needs a date as DD-MM-YYYY or YYYY-MM-DD, not '8-1-27': write the year in full: 2027"},
      {{"renew", "7", "X1", "1-3-27"},
       "'renew' needs a date as DD-MM-YYYY or YYYY-MM-DD, not '1-3-27': write the year in full: 2027"},
      {{"renew", "7", "X1", "1-3-999"},
       "'renew' needs a date as DD-MM-YYYY or YYYY-MM-DD, not '1-3-999': write the year in full: 2099"},
  };
  // A new folder for each case keeps a file left by one run from failing the check of the next.
  // The checks are EXPECT, not ASSERT, so one bad case does not hide those after it.
  for (const Case& c : cases) {
    test::TempDir dir;
    // The same reply text goes along with each case, whether or not its operation would ask for
    // anything, and the expected result is the bare refusal all the same.
    test::Result result = test::operation(dir, c.arguments, "Ann\nann\npw\n1 2 3\nn\n");
    // The first case has no arguments, and reading element 0 of an empty vector is undefined, so
    // it gets a label of its own. The label tells which case failed, since all of them share the
    // same check lines.
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // Equality, not a search within the text, so a second complaint or a stray prompt on standard
    // error fails the case too.
    EXPECT_EQ(result.err, "library-op: " + c.problem + "\nTry 'library-op --help' for more information.\n") << shown;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << shown;
  }

  // Every way a date can be mistyped is named as a bad date.
  for (const char* day : {"",           "1-1",        "1-1-",      "-1-1",      "123-1-2020", "1-123-2020", "1-1-20201",
                          "1-1-2020-",  "+1-1-2020",  "1--1-2020", " 1-1-2020", "1-1-2020 ",  "1/1/2020",   "a-b-c",
                          "2020-1-123", "2020-123-1", "2020-1-",   "20201-1-1", "2020-+1-1",  "2020/1/1"}) {
    test::TempDir dir;
    // The empty string is passed as an argument of its own. The help shows the date as optional,
    // so this checks that an empty date is refused and not treated as one left out.
    test::Result result = test::operation(dir, {"showOverdue", day});
    EXPECT_EQ(result.status, 2) << day;
    EXPECT_EQ(result.out, "") << day;
    // The message has to end right after the quoted date, so none of these inputs may get the hint
    // about writing the year in full. The conversion to std::string is needed because a literal
    // and a char pointer cannot be joined with +.
    EXPECT_EQ(result.err, "library-op: 'showOverdue' needs a date as DD-MM-YYYY or YYYY-MM-DD, not '" +
                              std::string(day) + "'\nTry 'library-op --help' for more information.\n")
        << day;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << day;
  }
}

TEST(LibraryOp, RunsTheListingsByName) {
  test::TempDir dir;
  // Only the book file is written. The student, employee and issue listings below therefore run
  // without a file of their own and must still print their headers.
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("T", "A", "I", 2, 3.0f)));
  // The cost 3.0f must come out with two decimals, as 3.00.
  EXPECT_EQ(test::operation(dir, {"showallbooks"}).out, test::bookHeader + "T \t A \t I \t 2 \t 3.00\n");
  EXPECT_EQ(test::operation(dir, {"showallstu"}).out, test::studentHeader);
  EXPECT_EQ(test::operation(dir, {"showallemp"}).out, test::employeeHeader);
  // A negative number is still a whole number, so -4 is not refused as 'x' is: it gets as far as
  // the listing, which finds nothing. Unlike the two listings above, this one says so below its
  // header.
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "-4"}).out, test::issueHeader + "No record found\n");
}

// --help and --version answer on standard output and succeed. The help names
// every operation with its arguments, fits in 80 columns and points to the
// manual page.
TEST(LibraryOp, HelpAndVersionGoToStandardOutput) {
  test::TempDir dir;
  test::Result help = test::operation(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Searching backwards from position 0 can match nowhere but at the very start, so this is a
  // prefix test: it gives 0 on a match and npos otherwise.
  EXPECT_EQ(help.out.rfind("usage: library-op [-C DIR] OPERATION [ARGUMENT...]\n", 0), 0u);
  for (const char* call : {"registerstu ",
                           "registeremp ",
                           "bookEntry ",
                           "stulogin ",
                           "emplogin ",
                           "bookRelease ",
                           "showallstu ",
                           "showallbooks ",
                           "showallemp ",
                           "showIssuedBooks ENROLLNO ",
                           "bookReturn ",
                           "showLoans ENROLLNO ",
                           "showOverdue [DD-MM-YYYY] ",
                           "showBorrowers ISBN ",
                           "searchBooks TEXT ",
                           "searchStudents TEXT ",
                           "hold ENROLLNO ISBN ",
                           "cancelHold ENROLLNO ISBN ",
                           "showHolds [ISBN] ",
                           "export students|employees|books|issues|returns|holds|renewals\n",
                           "import [--dry-run] [--update] students|employees|books FILE\n",
                           "where ",
                           "check ",
                           "backup DIR ",
                           "restore DIR "})
    EXPECT_NE(help.out.find(std::string("\n  ") + call), std::string::npos) << call;
  // The summaries start at one column; a call too long to leave a gap
  // before it has its summary on the next line, at that column.
  const std::string summaries(28, ' ');
  // The leading newline in the search ties each text to the start of a line. The first entry shows
  // the sum: "  where" takes 7 characters, so substr(7) leaves 21 of the 28 spaces and the summary
  // starts after column 28. "  showIssuedBooks ENROLLNO" takes 26, which leaves room for a gap of
  // two.
  for (const std::string& line :
       std::vector<std::string>{"  where" + summaries.substr(7) + "print the data folder in use\n",
                                "  showIssuedBooks ENROLLNO  list the books issued to a student\n",
                                "  export students|employees|books|issues|returns|holds|renewals\n" + summaries +
                                    "write a file's records as CSV\n",
                                "  import [--dry-run] [--update] students|employees|books FILE\n" + summaries +
                                    "append the records of a CSV file; --update updates\n" + summaries +
                                    "those already there, --dry-run only says what it\n" + summaries + "would do\n"})
    EXPECT_NE(help.out.find("\n" + line), std::string::npos) << line;
  // The loop walks the help line by line and relies on the last line ending in a newline too. With
  // "ab\ncde\n" it measures 0 to 2, then 3 to 6, so widest becomes 3, and it stops when at reaches
  // 8 - 1 = 7, the size.
  std::size_t widest = 0;
  for (std::size_t at = 0, end; at < help.out.size(); at = end + 1) {
    end = help.out.find('\n', at);
    widest = std::max(widest, end - at);
  }
  // The newline is not counted, so the longest line may have 79 characters.
  EXPECT_LT(widest, 80u);
  EXPECT_TRUE(help.out.ends_with("See 'man library-op' for each operation in full.\n"));
  // Asking for help must not depend on the folder given: one that does not exist changes nothing
  // in the text.
  EXPECT_EQ(test::operation(dir, {"-C", "/nonexistent-folder", "--help"}).out, help.out);

  test::Result version = test::operation(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // The three pieces are joined by the compiler as neighbouring literals, so LIBRARY_VERSION has
  // to be a string literal itself.
  EXPECT_EQ(version.out, "library-op " LIBRARY_VERSION " (MIT licence)\n");
  // All the runs above share this folder, so one check at the end covers them.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Into a device that takes no bytes, --help and --version fail as every
// other output does: one line naming the write error, exit status 1.
TEST(LibraryOp, HelpAndVersionReportAWriteError) {
  // On Linux each write to /dev/full fails as if the disk were full. Systems without the device
  // skip the test instead of failing it.
  if (!test::exists("/dev/full")) GTEST_SKIP() << "there is no /dev/full to write into";
  for (const char* option : {"--help", "--version"}) {
    test::TempDir dir;
    // The shell takes the first argument after the command text as $0, so the program's path
    // arrives there, and the quotes keep a path with spaces in one piece. With exec the program
    // replaces the shell, so the status seen is its own.
    test::Result result = test::run(
        "/bin/sh", {"-c", std::string("exec \"$0\" ") + option + " >/dev/full", LIBRARY_OP_EXE}, dir.path());
    // Short output can sit in a buffer until it is flushed, so the failure may show only then, and
    // it still has to reach the exit status. The status is 1 here, apart from the 2 of a refused
    // command line.
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_EQ(result.err, "library-op: write error: No space left on device\n") << option;
  }
}

// library reads the command line of library-op without an operation: -C DIR,
// --help or --version. Anything else is refused as library-op refuses it,
// with no listing and no file touched.
TEST(Library, TakesTheFolderHelpAndVersionAndRefusesAnythingElse) {
  // An operation that library-op knows, such as showallstu, is just an unexpected argument here,
  // with no suggestion offered.
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  } cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--hlep"}, "unknown option '--hlep'; did you mean '--help'?"},
      {{"--help", "me"}, "'--help' takes no argument"},
      {{"-C"}, "'-C' needs a folder"},
      {{"-C", "/nonexistent-folder", "-C", "/tmp"}, "'-C' given twice"},
      {{"showallstu"}, "unexpected argument 'showallstu'"},
      {{"-C", ".", "extra"}, "unexpected argument 'extra'"},
      {{""}, "unexpected argument ''"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::Result result = test::run(LIBRARY_EXE, c.arguments, dir.path());
    // The problem text serves as the label because several cases begin with -C, and their first
    // argument would not tell them apart.
    EXPECT_EQ(result.status, 2) << c.problem;
    EXPECT_EQ(result.out, "") << c.problem;
    EXPECT_EQ(result.err, "library: " + c.problem + "\nTry 'library --help' for more information.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.problem;
  }

  // One folder serves the remaining runs, and the check at the end of the test covers them
  // together.
  test::TempDir dir;
  test::Result help = test::run(LIBRARY_EXE, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Only the usage lines are fixed here. On failure the whole help is printed, to show what came
  // instead.
  EXPECT_TRUE(help.out.starts_with("usage: library [-C DIR]\n       library --help | --version\n")) << help.out;
  EXPECT_EQ(test::run(LIBRARY_EXE, {"-C", "/nonexistent-folder", "--help"}, dir.path()).out, help.out);
  test::Result version = test::run(LIBRARY_EXE, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "library " LIBRARY_VERSION " (MIT licence)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A count of one takes its noun in the singular, wherever a count is written.
TEST(Counts, OneTakesTheSingular) {
  // One whole record as raw bytes. The check cases use it as it is, and again with one byte added,
  // which must be reported as a torn piece after record 1 and not counted as a second record.
  const std::string book = test::bytesOf(test::book("Dune", "Herbert", "978-0441", 3, 9.99f));
  struct Case {
    std::vector<std::string> arguments;
    std::string file, csv, out, err;
  } cases[] = {
      {{"import", "books", "in.csv"},
       "",
       "name,author,isbn,quantity,costPerUnit\nGo,Pike,G1,2,2\n",
       "1 record imported\n",
       ""},
      {{"import", "books", "in.csv"},
       "",
       "name,author,isbn,quantity,costPerUnit\nGo\n",
       "",
       "library-op: in.csv:2: 1 field, expected 5\n"},
      {{"check"}, book, "", "1 record checked, no problems found\n", ""},
      {{"check"}, book + "x", "", "book_rec.dat: a torn piece of 1 byte after record 1\n1 problem found\n", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // An empty string means that the file is not created at all, so the import cases start without
    // a book file and the check cases without a CSV file.
    if (!c.file.empty()) test::writeFile(dir.file("book_rec.dat"), c.file);
    if (!c.csv.empty()) test::writeFile(dir.file("in.csv"), c.csv);
    test::Result result = test::operation(dir, c.arguments);
    // Both streams are compared in full, so the refused import must also print no count on
    // standard output.
    EXPECT_EQ(result.out, c.out) << c.arguments[0];
    EXPECT_EQ(result.err, c.err) << c.arguments[0];
  }
}
