// Whole titles and names: a text longer than its field keeps its first 19
// bytes in the record, cut where a character ends, and its whole beside it
// in the whole-text file. The listings the system defines show the record's
// bytes; the loan listings, search and export show the whole, and an import of that
// export makes the same two files again. An edit and a deletion change both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/records.h"
#include "support.h"

namespace {

const char* const wholeFile = lib::wholeText::fileName;

std::string repeated(std::size_t count, const std::string& text) {
  std::string made;
  for (std::size_t i = 0; i < count; ++i) made += text;
  return made;
}

struct Length {
  std::string what;
  std::string text;  // typed
  std::string kept;  // what the record's field holds
};

const std::vector<Length> lengths = {
    {"19 bytes", "Pride and Prejudice", "Pride and Prejudice"},
    {"20 bytes", "Pride and Prejudice!", "Pride and Prejudice"},
    // The 'ą' takes bytes 18 and 19: the field keeps the 18 before it.
    {"a character across byte 19", "L\u00e9a Wi\u015bniewska-D\u0105browska", "L\u00e9a Wi\u015bniewska-D"},
    {"100 characters of four bytes", repeated(100, "\U0001D11E"), repeated(4, "\U0001D11E")},
};

bool isLong(const Length& l) { return l.text != l.kept; }

// The whole texts a book of ISBN "I1" with this title and author has.
std::string bookWholes(const Length& l) {
  if (!isLong(l)) return "";
  return test::bytesOf(std::vector{test::wholeText(lib::wholeText::bookName, 0, "I1", l.text),
                                   test::wholeText(lib::wholeText::bookAuthor, 0, "I1", l.text)});
}

std::string fileOr(const test::TempDir& dir, const char* name) {
  return test::exists(dir.file(name)) ? test::readFile(dir.file(name)) : "(none)";
}

TEST(WholeTexts, FormsKeepTheFieldsStartAndTheWholeWhichLoanListingsSearchExportAndImportShow) {
  for (const Length& l : lengths) {
    SCOPED_TRACE(l.what);
    test::TempDir dir;
    test::Result entered = test::operation(dir, {"bookEntry"}, l.text + "\n" + l.text + "\nI1\n3\n9.5\nn\n");
    ASSERT_EQ(entered.status, 0) << entered.err;
    test::Result registered = test::operation(dir, {"registerstu"}, l.text + "\nu\np\n20 3 5\nn\n");
    ASSERT_EQ(registered.status, 0) << registered.err;
    test::Result employed = test::operation(dir, {"registeremp"}, l.text + "\ne\np\n9\n01-01-1980\nn\n");
    ASSERT_EQ(employed.status, 0) << employed.err;
    EXPECT_EQ(test::readFile(dir.file("emp_rec.dat")),
              test::bytesOf(test::employee(l.kept, "e", "p", {1, 1, 1980}, 9)));
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), test::bytesOf(test::book(l.kept, l.kept, "I1", 3, 9.5f)));
    EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student(l.kept, "u", "p", 20, 3, 5)));
    std::string peopleWholes =
        isLong(l) ? test::bytesOf(std::vector{test::wholeText(lib::wholeText::studentName, 5, "", l.text),
                                              test::wholeText(lib::wholeText::employeeName, 9, "", l.text)})
                  : "";
    EXPECT_EQ(fileOr(dir, wholeFile), isLong(l) ? bookWholes(l) + peopleWholes : "(none)");

    // The system's own listings, byte for byte as they were.
    EXPECT_EQ(test::operation(dir, {"showallbooks"}).out,
              test::bookHeader + l.kept + " \t " + l.kept + " \t I1 \t 3 \t 9.50\n");
    EXPECT_EQ(test::operation(dir, {"showallstu"}).out, test::studentHeader + l.kept + "\t20\t3 \t 5\tu\t********\n");
    // Search looks in the whole texts and shows them.
    EXPECT_EQ(test::operation(dir, {"searchBooks", l.text}).out,
              test::bookHeader + l.text + " \t " + l.text + " \t I1 \t 3 \t 9.50\n");
    EXPECT_EQ(test::operation(dir, {"searchStudents", l.text}).out,
              test::studentHeader + l.text + "\t20\t3 \t 5\tu\t********\n");

    test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(test::issue("I1", 5, {1, 1, 2020}, {5, 1, 2020})));
    const std::string loan = "I1 \t 5 \t 01-01-2020 \t 05-01-2020 \t " + l.text;
    EXPECT_EQ(test::operation(dir, {"showOverdue", "01-02-2020"}).out,
              test::overdueHeader + loan + " \t " + l.text + " \t 27\n1 overdue\n");
    EXPECT_EQ(test::operation(dir, {"showBorrowers", "I1"}).out, test::borrowerHeader + loan + "\n");

    const std::string exported = "name,author,isbn,quantity,costPerUnit\r\n" + l.text + "," + l.text + ",I1,3,9.5\r\n";
    EXPECT_EQ(test::operation(dir, {"export", "books"}).out, exported);
    EXPECT_EQ(test::operation(dir, {"export", "students"}).out,
              "name,username,age,semester,enrollNo\r\n" + l.text + ",u,20,3,5\r\n");
    EXPECT_EQ(test::operation(dir, {"export", "employees"}).out,
              "name,username,dob,empId\r\n" + l.text + ",e,01-01-1980,9\r\n");
    test::TempDir again;
    test::writeFile(again.file("books.csv"), exported);
    test::Result imported = test::operation(again, {"import", "books", "books.csv"});
    EXPECT_EQ(imported.out, "1 record imported\n") << imported.err;
    EXPECT_EQ(test::readFile(again.file("book_rec.dat")), test::readFile(dir.file("book_rec.dat")));
    EXPECT_EQ(fileOr(again, wholeFile), isLong(l) ? bookWholes(l) : "(none)");
    // Four records of the whole-text file beside the four others.
    EXPECT_EQ(test::operation(dir, {"check"}).out,
              std::string(isLong(l) ? "8" : "4") + " records checked, no problems found\n");
  }
}

// Each change appends the text in force from then on; an empty one ends a
// whole text, as an edit to a short title and a deletion do.
TEST(WholeTexts, AnEditAndADeletionChangeTheRecordAndItsWholeTexts) {
  const std::string first = "The Lord of the Rings: The Fellowship of the Ring";
  const std::string second = "The Lord of the Rings: The Two Towers";
  const std::string author = "John Ronald Reuel Tolkien";
  using W = lib::wholeText;
  test::TempDir dir;
  test::writeFile(dir.file("book_rec.dat"),
                  test::bytesOf(test::book("The Lord of the Rin", "John Ronald Reuel T", "I1", 2, 5.0f)));
  const std::string before = test::bytesOf(
      std::vector{test::wholeText(W::bookName, 0, "I1", first), test::wholeText(W::bookAuthor, 0, "I1", author)});
  test::writeFile(dir.file(wholeFile), before);
  const std::string export0 = "name,author,isbn,quantity,costPerUnit\r\n";

  test::Result edited = test::operation(dir, {"editBook", "I1"}, second + "\n\n\n\n");
  EXPECT_EQ(edited.out, "Name [" + first + "]: Author [" + author +
                            "]: Copies on the shelf [2] (0 on loan): Cost per unit [5.00]: " + "Book updated\n");
  const std::string afterEdit = before + test::bytesOf(test::wholeText(W::bookName, 0, "I1", second));
  EXPECT_EQ(test::readFile(dir.file(wholeFile)), afterEdit);
  EXPECT_EQ(test::operation(dir, {"export", "books"}).out, export0 + second + "," + author + ",I1,2,5\r\n");

  // A title its field holds whole ends the whole one.
  EXPECT_EQ(test::operation(dir, {"editBook", "I1"}, "Emma\n\n\n\n").status, 0);
  const std::string afterShort = afterEdit + test::bytesOf(test::wholeText(W::bookName, 0, "I1", ""));
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")),
            test::bytesOf(test::book("Emma", "John Ronald Reuel T", "I1", 2, 5.0f)));
  EXPECT_EQ(test::readFile(dir.file(wholeFile)), afterShort);
  EXPECT_EQ(test::operation(dir, {"export", "books"}).out, export0 + "Emma," + author + ",I1,2,5\r\n");

  test::Result deleted = test::operation(dir, {"deleteBook", "I1"}, "y\n");
  EXPECT_NE(deleted.out.find("Book deleted\n"), std::string::npos) << deleted.out << deleted.err;
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), "");
  EXPECT_EQ(test::readFile(dir.file(wholeFile)),
            afterShort + test::bytesOf(test::wholeText(W::bookAuthor, 0, "I1", "")));
  EXPECT_EQ(test::operation(dir, {"check"}).out, "5 records checked, no problems found\n");
  // A new book of that ISBN has none of the old texts.
  EXPECT_EQ(test::operation(dir, {"bookEntry"}, "Dune\nHerbert\nI1\n1\n1\nn\n").status, 0);
  EXPECT_EQ(test::operation(dir, {"export", "books"}).out, export0 + "Dune,Herbert,I1,1,1\r\n");
}

// The student's own change of name, from their menu, keeps it whole too.
TEST(WholeTexts, AStudentsOwnChangeOfNameKeepsItWhole) {
  const std::string name = "Chlo\u00e9 Wi\u015bniewska-D\u0105browska";
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 5)));
  test::Result changed = test::operation(dir, {"stulogin"}, "ann\npw\n2\npw\n" + name + "\n\n3\n");
  EXPECT_NE(changed.out.find("Details saved successfully...\n"), std::string::npos) << changed.out << changed.err;
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")),
            test::bytesOf(test::student("Chlo\u00e9 Wi\u015bniewska-", "ann", "pw", 20, 3, 5)));
  EXPECT_EQ(test::readFile(dir.file(wholeFile)),
            test::bytesOf(test::wholeText(lib::wholeText::studentName, 5, "", name)));
  // Asked again, the whole name is what it shows.
  test::Result again = test::operation(dir, {"stulogin"}, "ann\npw\n2\npw\n\n\n3\n");
  EXPECT_NE(again.out.find("Enter student name [" + name + "] : "), std::string::npos) << again.out;
}

TEST(WholeTexts, CheckReportsAWholeTextOfNoRecordAndOneItsRecordDoesNotHoldTheStartOf) {
  using W = lib::wholeText;
  test::TempDir dir;
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("Harry Potter", "Rowling", "I1", 1, 1.0f)));
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 5)));
  test::writeFile(dir.file(wholeFile),
                  test::bytesOf(std::vector{
                      // An edit of the title to "Harry Potter" that another program made.
                      test::wholeText(W::bookName, 0, "I1", "Harry Potter and the Philosopher's Stone"),
                      test::wholeText(W::bookName, 0, "I2", "Harry Potter and the Chamber of Secrets"),
                      test::wholeText(W::studentName, 6, "", "Annabelle Lee-Montgomery"),
                      test::wholeText(7, 0, "", "anything"),
                  }));
  test::Result checked = test::operation(dir, {"check"});
  EXPECT_EQ(
      checked.out,
      "whole_text_rec.dat: record 1: whole book name \"Harry Potter and the Philosopher's Stone\" does not go "
      "with its record's \"Harry Potter\", which would hold \"Harry Potter and th\"\n"
      "whole_text_rec.dat: record 2: whole book name \"Harry Potter and the Chamber of Secrets\" is of ISBN \"I2\", "
      "which no record of book_rec.dat has\n"
      "whole_text_rec.dat: record 3: whole student name \"Annabelle Lee-Montgomery\" is of enrolment number 6, "
      "which no record of stu_rec.dat has\n"
      "whole_text_rec.dat: record 4: names no text that a record has (7)\n"
      "4 problems found\n");
  EXPECT_EQ(checked.status, 1);
  // Whatever the file says, the listings show the record's own bytes.
  EXPECT_EQ(test::operation(dir, {"export", "books"}).out,
            "name,author,isbn,quantity,costPerUnit\r\nHarry Potter,Rowling,I1,1,1\r\n");
}

// A backup carries the whole texts, listed in its manifest, and a restore
// puts them back with their records.
TEST(WholeTexts, ABackupAndARestoreCarryThem) {
  const std::string title = "Harry Potter and the Philosopher's Stone";
  test::TempDir dir, outside;
  ASSERT_EQ(test::operation(dir, {"bookEntry"}, title + "\nRowling\nI1\n1\n1\nn\n").status, 0);
  const std::string wholes = test::readFile(dir.file(wholeFile));
  const std::string into = outside.file("backup");
  test::Result made = test::operation(dir, {"backup", into});
  EXPECT_EQ(made.out, "backed up book_rec.dat: 1 record\nbacked up whole_text_rec.dat: 1 record\n") << made.err;
  EXPECT_EQ(test::readFile(into + "/" + wholeFile), wholes);
  EXPECT_NE(test::readFile(into + "/library.manifest").find(std::string(wholeFile) + " 428 "), std::string::npos);
  ASSERT_NE(test::operation(dir, {"deleteBook", "I1"}, "y\n").out.find("Book deleted"), std::string::npos);
  test::Result restored = test::operation(dir, {"restore", into}, "y\n");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(test::readFile(dir.file(wholeFile)), wholes);
  EXPECT_EQ(test::operation(dir, {"export", "books"}).out,
            "name,author,isbn,quantity,costPerUnit\r\n" + title + ",Rowling,I1,1,1\r\n");
}

// The whole-text file replaced by a link to a victim, or by a FIFO: what
// would write it refuses before its first question, what reads it says it
// cannot, and nothing goes through it or waits on it.
TEST(WholeTexts, ALinkOrAFifoInTheFilesPlaceIsNeitherWrittenNorReadThrough) {
  const std::string victim = "the victim's own bytes\n";
  const struct {
    const char* kind;
    std::function<void(const test::TempDir& dir, const std::string& target)> make;
  } kinds[] = {
      {"a link to another file",
       [](const test::TempDir& dir, const std::string& target) {
         std::filesystem::create_symlink(target, dir.file(wholeFile));
       }},
      {"a FIFO", [](const test::TempDir& dir, const std::string&) { ::mkfifo(dir.file(wholeFile).c_str(), 0644); }},
  };
  const std::string refused = "cannot write in the data folder DIR: whole_text_rec.dat is not a regular file";
  const std::string unread = "could not read whole_text_rec.dat: not a regular file";
  const struct {
    std::vector<std::string> arguments;
    std::string input, err;
  } operations[] = {
      {{"bookEntry"}, "Harry Potter and the Philosopher's Stone\nRowling\nI2\n1\n1\nn\n", refused},
      {{"editBook", "I1"}, "The Lord of the Rings: The Two Towers\n\n\n\n", refused},
      {{"deleteBook", "I1"}, "y\n", refused},
      {{"export", "books"}, "", unread},
      {{"searchBooks", "Emma"}, "", unread},
      {{"searchStudents", "Emma"}, "", unread},
      {{"import", "--dry-run", "books", "/dev/stdin"},
       "name,author,isbn,quantity,costPerUnit\nEmma,Austen,I2,1,1\n",
       unread},
      {{"import", "books", "/dev/stdin"},
       "name,author,isbn,quantity,costPerUnit\nA Tale of Two Cities by Dickens,B,I3,1,1\n",
       unread},
  };
  for (const auto& kind : kinds) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + operation.arguments[0]);
      test::TempDir dir, elsewhere;
      const std::string books = test::bytesOf(test::book("Emma", "Austen", "I1", 1, 1.0f));
      test::writeFile(dir.file("book_rec.dat"), books);
      test::writeFile(elsewhere.file("victim"), victim);
      kind.make(dir, elsewhere.file("victim"));
      test::Result result = test::operation(dir, operation.arguments, operation.input);
      std::string err = operation.err;
      if (std::size_t at = err.find("DIR"); at != std::string::npos)
        err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
      EXPECT_EQ(result.err, "library-op: " + err + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), books);
      EXPECT_EQ(test::readFile(elsewhere.file("victim")), victim);
    }
  }
}

}  // namespace
