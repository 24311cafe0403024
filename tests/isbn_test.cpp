// ISBNs however they are written: the reader, then the codes a user types
// through the book form, import, the return, renew, the catalogue's
// operations and check, and the copies a book has on the shelf and on loan
// (editBook, restock).
#include "records/isbn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty.h"
#include "support.h"

namespace {

using lib::isbn::Shape;

// Each row gives a text and everything the reader should make of it. For 978207476247 the ISBN-13
// weights 1 and 3 in turn give 127, so the check digit is 3, which brings the sum to 130. For
// 207036822 the ISBN-10 weights 10 down to 2 give 166, one more than a multiple of 11, so the
// digit is ten, written X. Its ISBN-13 gets a digit of its own, 8, because the 978 prefix changes
// the sum.
TEST(Isbn, ReaderTellsIsbnsShelfCodesAndMistakes) {
  struct Case {
    std::string text;
    Shape shape;
    // `code` is the text without the blanks around it, its spelling kept. `normal` also drops the
    // separators and raises a last x to X, and is filled even when the check digit is wrong.
    // `thirteen` is filled just for a valid ISBN, so an empty one means there is no book number to
    // compare by.
    std::string code, normal, thirteen;
    // The check digit the number should have had, as a character because it can be X. Rows that
    // leave it out keep 0, which means that nothing is to be corrected.
    char expected = 0;
  } cases[] = {
      {"978-2-07-476247-3", Shape::isbn, "978-2-07-476247-3", "9782074762473", "9782074762473"},
      {"9782074762473", Shape::isbn, "9782074762473", "9782074762473", "9782074762473"},
      {"978 2 07 476247 3", Shape::isbn, "978 2 07 476247 3", "9782074762473", "9782074762473"},
      {"2-07-036822-X", Shape::isbn, "2-07-036822-X", "207036822X", "9782070368228"},
      {"2-07-036822-x", Shape::isbn, "2-07-036822-x", "207036822X", "9782070368228"},
      {"  0-306-40615-2 \t", Shape::isbn, "0-306-40615-2", "0306406152", "9780306406157"},
      {"978-2-07-476247-4", Shape::wrongCheckDigit, "978-2-07-476247-4", "9782074762474", "", '3'},
      {"2-07-036822-3", Shape::wrongCheckDigit, "2-07-036822-3", "2070368223", "", 'X'},
      {"0306406153", Shape::wrongCheckDigit, "0306406153", "0306406153", "", '2'},
      {"9.78208E+12", Shape::exponentForm, "9.78208E+12", "", ""},
      {" 9,78208e+12", Shape::exponentForm, "9,78208e+12", "", ""},
      {"9E+12", Shape::exponentForm, "9E+12", "", ""},
      // Shelf codes: not 10 or 13 characters, an X not last or in 13, a
      // separator at an end, a letter among the digits.
      {"1E5", Shape::shelfCode, "1E5", "", ""},
      {" SH-12 B ", Shape::shelfCode, "SH-12 B", "", ""},
      {"978-0441", Shape::shelfCode, "978-0441", "", ""},
      {"X207036822", Shape::shelfCode, "X207036822", "", ""},
      {"978207476247X", Shape::shelfCode, "978207476247X", "", ""},
      {"97820747624733", Shape::shelfCode, "97820747624733", "", ""},
      {"-9782074762473", Shape::shelfCode, "-9782074762473", "", ""},
      {"978-2-07-47624a-3", Shape::shelfCode, "978-2-07-47624a-3", "", ""},
      {"", Shape::shelfCode, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lib::isbn::Reading reading = lib::isbn::read(c.text);
    EXPECT_EQ(reading.shape, c.shape);
    EXPECT_EQ(reading.code, c.code);
    EXPECT_EQ(reading.normal, c.normal);
    EXPECT_EQ(reading.thirteen, c.thirteen);
    EXPECT_EQ(reading.expected, c.expected);
    // The key is what makes two spellings one book: "2-07-036822-X" and "2-07-036822-x" both give
    // 9782070368228. A text that is not a valid ISBN is its own key, so "978-2-07-476247-4" keeps
    // its hyphens and matches no other spelling.
    EXPECT_EQ(lib::isbn::sameBookKey(c.text), c.shape == Shape::isbn ? c.thirteen : c.code);
  }
}

const std::string bookFile = "book_rec.dat", issueFile = "book_stu_map_rec.dat", returnFile = "book_return_rec.dat";

// The tests below depend on the order of these three: they are records 1, 2 and 3 in the errors
// that name a record, and 0, 1 and 2 where a test indexes them. Ten's ISBN-10 is 9780306406157 as
// an ISBN-13, which is how several rows ask for it.
const lib::book dune = test::book("Dune", "Herbert", "978-2-07-476247-3", 2, 1.0f);
const lib::book ten = test::book("Ten", "T", "0-306-40615-2", 1, 1.0f);
const lib::book local = test::book("Local", "L", "SH-1", 1, 1.0f);

// A library of three books, one catalogued with hyphens, one by its
// ISBN-10, one by a shelf code.
std::string threeBooks() { return test::bytesOf(std::vector{dune, ten, local}); }

// With its answers piped in, the form stops at the first one it can't take. A malformed ISBN ends
// it at the ISBN question, so the output is just `asked`; a taken one is told only after quantity
// and cost have been asked too, hence `asked + rest`.
TEST(Isbn, BookFormStoresACodeOnceHoweverItIsWritten) {
  const std::string asked = "Enter book name : Enter author : Enter isbn : ";
  const std::string rest = "Enter quatity : Enter cost per unit : ";
  const std::string saved = "Book details saved successfully...\nDo you want to save more ? [y/N] ";
  const std::string taken = "\" is taken: another book has this ISBN\n";
  struct Case {
    // `err` is the message without the prefix that the comparison below adds. An empty `err` marks
    // a row that succeeds, and exit status 0 is then expected.
    std::string typed, out, err, stored;  // `stored`: the ISBN appended, if any
  } cases[] = {
      {"9782074762473", asked + rest, "\"9782074762473" + taken, ""},
      {"978 2 07 476247 3", asked + rest, "\"978 2 07 476247 3" + taken, ""},
      {"9780306406157", asked + rest, "\"9780306406157" + taken, ""},
      {" SH-1 ", asked + rest, "\" SH-1 " + taken, ""},
      {"978-2-07-476247-4", asked, "\"978-2-07-476247-4\" is not a valid ISBN: its check digit should be 3, not 4\n",
       ""},
      {"2-07-036822-3", asked, "\"2-07-036822-3\" is not a valid ISBN: its check digit should be X, not 3\n", ""},
      {"9.78208E+12", asked,
       "\"9.78208E+12\" is a number in exponent form, as a spreadsheet writes a long number, and its digits are lost: "
       "format the ISBN column as text\n",
       ""},
      {"  2-07-036822-x ", asked + rest + saved, "", "2-07-036822-x"},
      {"sh-1", asked + rest + saved, "", "sh-1"},
      {"1E5", asked + rest + saved, "", "1E5"},
      // Longer than what a line keeps: not cut to the code before it.
      {"9780306406157" + std::string(60, ' ') + "x", asked,
       "\"9780306406157                           ...\" is too long: at most 19 characters\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    test::TempDir dir;
    test::writeFile(dir.file(bookFile), threeBooks());
    test::Result result = test::operation(dir, {"bookEntry"}, "New\nN\n" + c.typed + "\n4\n2.5\nn\n");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err.empty() ? "" : "library-op: line 3 (book ISBN): " + c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    std::string books = threeBooks();
    // A new book keeps the spelling typed, less the blanks around it: "  2-07-036822-x " is stored
    // with its hyphens and small x. Shelf codes are told apart by case, so "sh-1" is stored beside
    // "SH-1".
    if (!c.stored.empty()) books += test::bytesOf(test::book("New", "N", c.stored, 4, 2.5f));
    // The whole file is compared byte for byte, so a refused entry must add nothing and a stored
    // one must leave the three earlier records as they were.
    EXPECT_EQ(test::readFile(dir.file(bookFile)), books);
  }
}

// At a terminal a mistake doesn't end the form: it repeats the question. The two refused codes and
// the accepted one therefore go through a single run, which still ends with status 0.
TEST(Isbn, BookFormAtATerminalAsksAgainSayingTheCheckDigit) {
  test::TempDir dir;
  test::writeFile(dir.file(bookFile), threeBooks());
  test::PtySession session(LIBRARY_OP_EXE, {"bookEntry"}, dir.path());
  session.readUntil("Enter book name : ");
  session.type("New\nN\n");
  session.readUntil("Enter isbn : ");
  session.type("978-2-07-476247-4\n");
  // What is read up to the repeated question must hold the message, so the user sees the reason
  // before being asked again.
  EXPECT_NE(session.readUntil("Enter isbn : ")
                .find("Not a valid ISBN: its check digit should be 3, not 4. Please try again .."),
            std::string::npos);
  // This is Ten's ISBN without its hyphens. Here a taken code is told at once, before quantity and
  // cost, unlike with piped answers.
  session.type("0306406152\n");
  EXPECT_NE(session.readUntil("Enter isbn : ").find("Taken: another book has this ISBN. Please try again .."),
            std::string::npos);
  // A 979 number has no ISBN-10 form, so this also shows that such a number is accepted. Its first
  // twelve digits weigh 129, which makes the check digit 1.
  session.type("979-10-90636-07-1\n4\n2.5\nn\n");
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file(bookFile)),
            threeBooks() + test::bytesOf(test::book("New", "N", "979-10-90636-07-1", 4, 2.5f)));
}

TEST(Isbn, ImportRefusesMistakesAndSecondSpellings) {
  const std::string header = "name,author,isbn,quantity,costPerUnit\n";
  struct Case {
    std::string rows, err;
    std::vector<lib::book> added;
  } cases[] = {
      {"A,a,9782074762473,1,1\n", "in.csv:2: isbn \"9782074762473\" already in book_rec.dat as record 1\n", {}},
      {"A,a,9780306406157,1,1\n", "in.csv:2: isbn \"9780306406157\" already in book_rec.dat as record 2\n", {}},
      {"A,a,2-07-036822-X,1,1\nB,b,9782070368228,1,1\n", "in.csv:3: isbn \"9782070368228\" also on line 2\n", {}},
      {"A,a,978-2-07-476247-4,1,1\n", "in.csv:2: isbn: not a valid ISBN: its check digit should be 3, not 4\n", {}},
      {"A,a,9.78208E+12,1,1\n",
       "in.csv:2: isbn: a number in exponent form, as a spreadsheet writes a long number, and its digits are lost: "
       "format the ISBN column as text\n",
       {}},
      {"A,a, 2-07-036822-X ,1,1\nB,b,SH-2,1,1\n",
       "",
       {test::book("A", "a", "2-07-036822-X", 1, 1.0f), test::book("B", "b", "SH-2", 1, 1.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    test::TempDir dir;
    test::writeFile(dir.file(bookFile), threeBooks());
    test::writeFile(dir.file("in.csv"), header + c.rows);
    test::Result result = test::operation(dir, {"import", "books", "in.csv"});
    EXPECT_EQ(result.err, c.err.empty() ? "" : "library-op: " + c.err);
    EXPECT_EQ(result.out, c.err.empty() ? std::to_string(c.added.size()) + " records imported\n" : "");
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    // `added` is empty in the rows that fail, so this also checks that a refused import leaves the
    // book file unchanged. In the row that succeeds, the blanks around the ISBN are gone from the
    // stored record.
    EXPECT_EQ(test::readFile(dir.file(bookFile)), threeBooks() + test::bytesOf(c.added));
  }
}

// Ann (7) has each of the three books on loan, issued on 01-02-2020 and due
// on 15-02-2020, each issue record naming the book as it is catalogued.
struct LentFolder {
  test::TempDir dir;
  // The issues stand in the same order as the books of threeBooks(), so one index picks both a
  // loan and its book.
  std::vector<lib::bookStuMap> issues = {test::issue("978-2-07-476247-3", 7, {1, 2, 2020}, {15, 2, 2020}),
                                         test::issue("0-306-40615-2", 7, {1, 2, 2020}, {15, 2, 2020}),
                                         test::issue("SH-1", 7, {1, 2, 2020}, {15, 2, 2020})};
  // No return record is written, so all three loans start open. The members are set before this
  // body runs, so the folder and `issues` are ready to use here.
  LentFolder() {
    test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7)));
    test::writeFile(dir.file(bookFile), threeBooks());
    test::writeFile(dir.file(issueFile), test::bytesOf(issues));
  }
};

TEST(Isbn, ReturnAndRenewFindTheLoanByAnySpelling) {
  const std::string askEnroll = "Enter student enrollment no: ", askIsbn = "Enter book ISBN: ";
  const std::string notOnLoan = "This book is not on loan to this student. Please try again ..\n";
  struct Case {
    std::string typed;
    int loan;  // the issue a return closes, the book whose count rises; -1 for none
  } cases[] = {
      {"9782074762473", 0}, {"978 2 07 476247 3", 0},  {"9780306406157", 1}, {"0306406152", 1},
      {" SH-1 ", 2},        {"978-2-07-476247-4", -1}, {"sh-1", -1},
  };
  const lib::book books[] = {dune, ten, local};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    {
      LentFolder folder;
      // The date is meant for the question after the ISBN. When the ISBN is refused, that line is
      // read as a second ISBN instead.
      test::Result result = test::operation(folder.dir, {"bookReturn"}, "7\n" + c.typed + "\n10-02-2020\n");
      std::string returns, shelf;
      if (c.loan < 0) {
        // The refusal appears twice: once for the typed code, once for "10-02-2020" taken as an
        // ISBN. The input then runs out at the third question.
        EXPECT_EQ(result.out, askEnroll + askIsbn + notOnLoan + askIsbn + notOnLoan + askIsbn);
      } else {
        std::string said = askEnroll + askIsbn + "Enter date of return [dd-mm-yyyy] : Book returned successfully\n";
        EXPECT_EQ(result.out.substr(0, said.size()), said);
        // The expected return starts from the issue, so it carries the ISBN as catalogued and not
        // as typed: "9782074762473" must be recorded as "978-2-07-476247-3".
        lib::bookStuReturn record{folder.issues[c.loan]};
        record.dor = {10, 2, 2020};
        returns = test::bytesOf(record);
      }
      for (int at = 0; at < 3; ++at) {
        lib::book b = books[at];
        if (at == c.loan) ++b.quantity;
        shelf += test::bytesOf(b);
      }
      EXPECT_EQ(test::readFile(folder.dir.file(returnFile)), returns);
      EXPECT_EQ(test::readFile(folder.dir.file(bookFile)), shelf);
      // A return leaves the issue record alone: the loan is closed by the record added to the
      // return file.
      EXPECT_EQ(test::readFile(folder.dir.file(issueFile)), test::bytesOf(folder.issues));
    }
    {
      // A second folder is needed because the return above has closed the loan in the first, and a
      // closed loan can't stand in for one to renew.
      LentFolder folder;
      test::Result result = test::operation(folder.dir, {"renew", "7", c.typed, "29-12-2031"});
      EXPECT_EQ(result.out,
                c.loan < 0 ? "Not renewed: this book is not on loan to this student\n" : "Renewed: due 29-12-2031\n");
      EXPECT_EQ(result.status, c.loan < 0 ? 1 : 0);
      std::vector<lib::bookStuMap> issues = folder.issues;
      // In an issue `dor` holds the date due, while in a return record it holds the day the book
      // came back. A renewal changes it in place and adds no record.
      if (c.loan >= 0) issues[c.loan].dor = {29, 12, 2031};
      EXPECT_EQ(test::readFile(folder.dir.file(issueFile)), test::bytesOf(issues));
    }
  }
}

TEST(Isbn, CatalogueOperationsFindTheBookByAnySpelling) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input, out;
    std::vector<lib::book> after;
  } cases[] = {
      {{"editBook", "9782074762473"},
       "\n\n5\n\n",
       "Name [Dune]: Author [Herbert]: Copies on the shelf [2] (1 on loan): Cost per unit [1.00]: Book updated\n",
       {test::book("Dune", "Herbert", "978-2-07-476247-3", 5, 1.0f), ten, local}},
      {{"restock", "0306406152", "2"},
       "",
       "Restocked: 3 copies on the shelf, 0 on loan\n",
       {dune, test::book("Ten", "T", "0-306-40615-2", 3, 1.0f), local}},
      {{"deleteBook", " SH-1"},
       "y\n",
       test::bookHeader + "Local \t L \t SH-1 \t 1 \t 1.00\nDelete it? (y/n) Book deleted\n",
       {dune, ten}},
      {{"deleteBook", "978-2-07-476247-4"}, "y\n", "No record found\n", {dune, ten, local}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    test::TempDir dir;
    test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7)));
    test::writeFile(dir.file(bookFile), threeBooks());
    // Only Dune is on loan, which is why editBook shows "(1 on loan)" and the restock of Ten
    // reports 0. An empty answer to editBook keeps the old value, so "\n\n5\n\n" changes the
    // quantity alone.
    test::writeFile(dir.file(issueFile),
                    test::bytesOf(test::issue("978-2-07-476247-3", 7, {1, 2, 2020}, {15, 2, 2020})));
    test::Result result = test::operation(dir, c.arguments, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(test::readFile(dir.file(bookFile)), test::bytesOf(c.after));
  }
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 7)));
  // The folder now holds one book under two spellings, Dune as record 1 and Copy as record 4. The
  // loan below is written with Copy's spelling.
  test::writeFile(dir.file(bookFile), threeBooks() + test::bytesOf(test::book("Copy", "C", "9782074762473", 1, 1.0f)));
  test::writeFile(dir.file(issueFile), test::bytesOf(test::issue("9782074762473", 7, {1, 2, 2020}, {15, 2, 2020})));
  EXPECT_EQ(test::operation(dir, {"showBorrowers", "9782074762473"}).out,
            test::borrowerHeader + "9782074762473 \t 7 \t 01-02-2020 \t 15-02-2020 \t Ann\n");
  // Dune's own spelling leads to Dune, which has no loan under that text. 207476247X, asked next,
  // is the same book's ISBN-10; it equals neither stored text, so it falls back to the first
  // record of the book, again Dune.
  EXPECT_EQ(test::operation(dir, {"showBorrowers", "978-2-07-476247-3"}).out,
            test::borrowerHeader + "No record found\n");
  // The exact text first: the loan is of the second record, which only its
  // own spelling finds.
  EXPECT_EQ(test::operation(dir, {"showBorrowers", "207476247X"}).out, test::borrowerHeader + "No record found\n");
}

TEST(Isbn, CheckReportsWrongCheckDigitsAndSecondSpellings) {
  test::TempDir dir;
  test::writeFile(dir.file(bookFile),
                  test::bytesOf(std::vector{
                      dune, test::book("B", "b", "9782074762473", 1, 1.0f),
                      test::book("C", "c", "978-2-07-476247-4", 1, 1.0f), test::book("D", "d", "9.78208E+12", 1, 1.0f),
                      test::book("E", "e", "2-07-036822-X", 1, 1.0f), test::book("F", "f", "9782070368228", 1, 1.0f),
                      test::book("G", "g", "9782074762473", 1, 1.0f), local, test::book("I", "i", " SH-2", 1, 1.0f)}));
  test::Result result = test::operation(dir, {"check"});
  EXPECT_EQ(result.out,
            "book_rec.dat: record 2: ISBN \"9782074762473\" names the same book as record 1's \"978-2-07-476247-3\", "
            "written otherwise; a lookup finds this one only as it is written here\n"
            "book_rec.dat: record 3: ISBN \"978-2-07-476247-4\" is not a valid ISBN: its check digit should be 3, "
            "not 4\n"
            "book_rec.dat: record 4: ISBN \"9.78208E+12\" is a number in exponent form, as a spreadsheet writes a long "
            "number, and its digits are lost: format the ISBN column as text\n"
            "book_rec.dat: record 6: ISBN \"9782070368228\" names the same book as record 5's \"2-07-036822-X\", "
            "written otherwise; a lookup finds this one only as it is written here\n"
            "book_rec.dat: record 7: ISBN \"9782074762473\" is also record 2's; lookups find only the first\n"
            "book_rec.dat: record 9: ISBN \" SH-2\" has blanks around it: the book issue finds it only typed with "
            "them\n"
            "6 problems found\n");
  EXPECT_EQ(result.status, 1);
}

// The first record of a book may be one written as its ISBN-13 or one
// written otherwise, whichever comes first: each later spelling is named
// against that one. Thirteen digits are a book's own only with their right
// check digit.
TEST(Isbn, CheckNamesEachSecondSpellingAgainstTheBooksFirstRecord) {
  test::TempDir dir;
  // Record 3 is named against record 1, not against record 2, which is only another later
  // spelling. Record 4 differs from record 1 in its last digit alone, and is reported for its
  // check digit, not as the same book.
  test::writeFile(dir.file(bookFile), test::bytesOf(std::vector{test::book("F", "f", "9782070368228", 1, 1.0f),
                                                                test::book("E", "e", "2-07-036822-X", 1, 1.0f),
                                                                test::book("C", "c", "978-2-07-036822-8", 1, 1.0f),
                                                                test::book("W", "w", "9782070368229", 1, 1.0f)}));
  test::Result result = test::operation(dir, {"check"});
  EXPECT_EQ(result.out,
            "book_rec.dat: record 2: ISBN \"2-07-036822-X\" names the same book as record 1's \"9782070368228\", "
            "written otherwise; a lookup finds this one only as it is written here\n"
            "book_rec.dat: record 3: ISBN \"978-2-07-036822-8\" names the same book as record 1's \"9782070368228\", "
            "written otherwise; a lookup finds this one only as it is written here\n"
            "book_rec.dat: record 4: ISBN \"9782070368229\" is not a valid ISBN: its check digit should be 8, not 9\n"
            "3 problems found\n");
  EXPECT_EQ(result.status, 1);
}

// Dune starts with 2 copies, and the argument is added to that. With -2 the count reaches 0, which
// is allowed; -3 would make it -1 and is refused. 2147483647 more would pass the largest 32-bit
// quantity, so it is refused too, and the count stays 2.
TEST(Restock, AddsOrTakesOffCopiesNeverBelowNone) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    // 1 means that the count was understood but refused; 2 means that it was missing or no whole
    // number.
    int status;
    std::int32_t quantity;  // Dune's after
  } cases[] = {
      {{"3"}, "Restocked: 5 copies on the shelf, 1 on loan\n", 0, 5},
      {{"+1"}, "Restocked: 3 copies on the shelf, 1 on loan\n", 0, 3},
      {{"-1"}, "Restocked: 1 copy on the shelf, 1 on loan\n", 0, 1},
      {{"-2"}, "Restocked: 0 copies on the shelf, 1 on loan\n", 0, 0},
      {{"-3"}, "Not restocked: 2 copies on the shelf, fewer than 3\n", 1, 2},
      {{"2147483647"}, "Not restocked: more copies than a quantity holds\n", 1, 2},
      {{"two"}, "", 2, 2},
      {{"1.5"}, "", 2, 2},
      {{}, "", 2, 2},
  };
  for (const Case& c : cases) {
    // The last row has no argument, so its first element can't be read for the label.
    SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments[0]);
    // A fresh folder for each row, so that every count starts from 2 and no row builds on the one
    // before.
    LentFolder folder;
    std::vector<std::string> arguments = {"restock", "978-2-07-476247-3"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    test::Result result = test::operation(folder.dir, arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
    lib::book after = dune;
    after.quantity = c.quantity;
    EXPECT_EQ(test::readFile(folder.dir.file(bookFile)), test::bytesOf(std::vector{after, ten, local}));
  }
  LentFolder folder;
  // The code is well formed as a shelf code but no book has it, so the status is 1, as for a
  // refusal, and not the 2 of a bad count.
  test::Result unknown = test::operation(folder.dir, {"restock", "978-0441", "1"});
  EXPECT_EQ(unknown.out, "No record found\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(test::readFile(folder.dir.file(bookFile)), threeBooks());
}

}  // namespace
