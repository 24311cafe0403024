// Import as a school's own list comes to it: headers as spreadsheets and
// people write them, semicolons and tabs, a dry run that says each row's
// fate and touches nothing, and --update of the records a file names, the
// passwords kept when the file has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Folder = std::map<std::string, std::string>;  // every file there, by name, with its bytes

Folder folderOf(const test::TempDir& dir) {
  Folder files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files[entry.path().filename()] = test::readFile(entry.path());
  return files;
}

const std::string ann = test::bytesOf(test::student("Ann", "ann", "pa", 20, 3, 101));
const std::string bob = test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102));
const std::string dune = test::bytesOf(test::book("Dune", "Herbert", "978-0441", 3, 9.99f));
const std::string emma = test::bytesOf(test::book("Emma", "Austen", "222", 1, 2.0f));

// "library-op: " before each line of `lines`.
std::string saidByLibraryOp(const std::string& lines) {
  std::string said;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    said += "library-op: " + lines.substr(at, end + 1 - at);
  return said;
}

}  // namespace

TEST(ImportWays, HeadersAsSpreadsheetsWriteThemReadTheSame) {
  const std::string comma = "name,author,isbn,quantity,costPerUnit\nDune,Herbert,978-0441,3,9.99\n";
  struct Case {
    std::string what, csv, err;
  } cases[] = {
      {"names in other cases, with blanks", "Name, AUTHOR ,Isbn,quantity,Cost Per Unit\nDune,Herbert,978-0441,3,9.99\n",
       ""},
      {"a byte order mark, CRLF and semicolons",
       "\xEF\xBB\xBFName;Author;ISBN;Quantity;Cost per unit\r\nDune;Herbert;978-0441;3;9.99\r\n",
       "in.csv: fields separated by semicolons, as its header has them\n"},
      {"tabs, and a quoted field", "name\tauthor\tisbn\tquantity\tcostPerUnit\n\"Dune\"\tHerbert\t978-0441\t3\t9.99\n",
       "in.csv: fields separated by tabs, as its header has them\n"},
      {"every name quoted, semicolons between",
       "\"name\";\"author\";\"isbn\";\"quantity\";\"costPerUnit\"\nDune;Herbert;978-0441;3;9.99\n",
       "in.csv: fields separated by semicolons, as its header has them\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir.file("in.csv"), c.csv);
    test::Result result = test::operation(dir, {"import", "books", "in.csv"});
    EXPECT_EQ(result.err, saidByLibraryOp(c.err)) << c.what;
    EXPECT_EQ(result.out, "1 record imported\n") << c.what;
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), dune) << c.what;
  }
  // A header with a comma keeps the comma, whatever else it holds.
  test::TempDir dir;
  test::writeFile(dir.file("in.csv"), "name;author,isbn,quantity,costPerUnit\nDune;Herbert,978-0441,3,9.99\n");
  test::Result result = test::operation(dir, {"import", "books", "in.csv"});
  EXPECT_EQ(result.err,
            "library-op: in.csv:1: unknown column \"name;author\"; missing column \"name\"; "
            "missing column \"author\"\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(test::exists(dir.file("book_rec.dat")));
  test::writeFile(dir.file("in.csv"), comma);
  EXPECT_EQ(test::operation(dir, {"import", "books", "in.csv"}).err, "");
}

// Each case runs as a dry run, which must leave every file as it was, then
// for real, which must leave `after` (nothing changed when it is empty).
TEST(ImportWays, DryRunSaysWhatTheImportDoesAndChangesNothing) {
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string kind, stored, csv, said, err;
    int status;
    std::string imported, after;
  } cases[] = {
      {"an append",
       {},
       "books",
       dune,
       "name,author,isbn,quantity,costPerUnit\nEmma,Austen,222,1,2\n",
       "in.csv:2: add isbn \"222\"\n"
       "dry run: 1 record would be imported (1 added, 0 updated); nothing changed\n",
       "",
       0,
       "1 record imported\n",
       dune + emma},
      {"an append into no file at all",
       {},
       "books",
       "",
       "name,author,isbn,quantity,costPerUnit\nEmma,Austen,222,1,2\n",
       "in.csv:2: add isbn \"222\"\n"
       "dry run: 1 record would be imported (1 added, 0 updated); nothing changed\n",
       "",
       0,
       "1 record imported\n",
       emma},
      {"an update and an append, semicolons",
       {"--update"},
       "books",
       dune,
       "isbn;name;author;quantity;costPerUnit\n222;Emma;Austen;1;2\n978-0441;Dune;Herbert;3;9.99\n",
       "in.csv:2: add isbn \"222\"\n"
       "in.csv:3: update record 1, isbn \"978-0441\"\n"
       "dry run: 2 records would be imported (1 added, 1 updated); nothing changed\n",
       "in.csv: fields separated by semicolons, as its header has them\n",
       0,
       "2 records imported (1 added, 1 updated)\n",
       dune + emma},
      // Every row's fate in line order, the refusals of both passes among
      // them; the good rows said too, so that the file can be put right.
      {"refusals of fields and keys",
       {"--update"},
       "students",
       ann + bob,
       "name,username,age,semester,enrollNo\nAnn,bob,20,3,101\nCy,cy,x,1,103\nBob,bob,21,4,102\nBob,bob,21,4,102\n"
       "Di,di,20,1,104\n",
       "in.csv:2: refuse: username \"bob\" already in stu_rec.dat as record 2\n"
       "in.csv:3: refuse: age: not a whole number from 1 to 150\n"
       "in.csv:4: update record 2, enrollNo 102\n"
       "in.csv:5: refuse: username \"bob\" already in stu_rec.dat as record 2; enrollNo 102 also on line 4\n"
       "in.csv:6: refuse: password: not in the file, and a record added needs one\n"
       "dry run: nothing would be imported, 4 lines refused; nothing changed\n",
       "",
       1,
       "",
       ""},
      {"one record updated twice",
       {"--update"},
       "books",
       dune,
       "name,author,isbn,quantity,costPerUnit\nDune,Herbert,978-0441,3,9.99\nDune,Herbert,978-0441,4,9.99\n",
       "in.csv:2: update record 1, isbn \"978-0441\"\n"
       "in.csv:3: refuse: isbn \"978-0441\" also on line 2\n"
       "dry run: nothing would be imported, 1 line refused; nothing changed\n",
       "",
       1,
       "",
       ""},
      {"a key already stored, without --update",
       {},
       "books",
       dune,
       "name,author,isbn,quantity,costPerUnit\nDune,Herbert,978-0441,3,9.99\n",
       "in.csv:2: refuse: isbn \"978-0441\" already in book_rec.dat as record 1\n"
       "dry run: nothing would be imported, 1 line refused; nothing changed\n",
       "",
       1,
       "",
       ""},
      {"a bad header",
       {},
       "books",
       dune,
       "name,author\nDune,Herbert\n",
       "in.csv:1: refuse: missing column \"isbn\"; missing column \"quantity\"; missing column \"costPerUnit\"\n"
       "dry run: nothing would be imported, 1 line refused; nothing changed\n",
       "",
       1,
       "",
       ""},
  };
  for (const Case& c : cases) {
    for (bool dry : {true, false}) {
      test::TempDir dir;
      if (!c.stored.empty()) test::writeFile(dir.file(c.kind == "books" ? "book_rec.dat" : "stu_rec.dat"), c.stored);
      test::writeFile(dir.file("in.csv"), c.csv);
      Folder before = folderOf(dir);
      std::vector<std::string> arguments{"import"};
      if (dry) arguments.push_back("--dry-run");
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.insert(arguments.end(), {c.kind, "in.csv"});
      test::Result result = test::operation(dir, arguments);
      EXPECT_EQ(result.status, c.status) << c.what << (dry ? ", dry" : "");
      if (dry) {
        EXPECT_EQ(result.out, c.said) << c.what;
        EXPECT_EQ(result.err, saidByLibraryOp(c.err)) << c.what;
        EXPECT_EQ(folderOf(dir), before) << c.what;
        continue;
      }
      EXPECT_EQ(result.out, c.imported) << c.what;
      std::string data = c.kind == "books" ? "book_rec.dat" : "stu_rec.dat";
      EXPECT_EQ(test::exists(dir.file(data)) ? test::readFile(dir.file(data)) : "",
                c.after.empty() ? c.stored : c.after)
          << c.what;
    }
  }
}

// A row whose title and author are another row's or a stored book's, case
// and accents aside, composed or not, and whole when longer than a field,
// while its ISBN names another book, is said on its line: a school may own
// two editions, so the import takes it all the same. One book's ISBN in
// another spelling is that book.
TEST(ImportWays, DryRunSaysWhichRowsLookLikeAnotherBook) {
  test::TempDir dir;
  const std::string longTitle = "Les Mis\xc3\xa9rables, tome premier: Fantine";
  for (const std::string& entry : std::vector<std::string>{
           "Dune\nHerbert\n978-0441\n", longTitle + "\nVictor Hugo\nH1\n", "Gone\nAnn\n978-2-07-476247-3\n"}) {
    test::Result entered = test::operation(dir, {"bookEntry"}, entry + "3\n9.5\nn\n");
    ASSERT_EQ(entered.status, 0) << entered.err;
  }
  test::writeFile(dir.file("in.csv"),
                  "name,author,isbn,quantity,costPerUnit\n"
                  "Dune,Herbert,978-0441,3,9.99\n"
                  "dune,HERBERT,D2,1,1\n"
                  "\"LES MISERABLES, TOME PREMIER: FANTINE\",victor hugo,H2,1,1\n"
                  "Gone,Ann,9782074762473,1,1\n"
                  "Emma,Austen,E1,1,1\n"
                  "emma,AUSTE\xcc\x81N,E2,1,1\n"
                  "Emma,Austen Jane,E3,1,1\n");
  const Folder before = folderOf(dir);
  const std::string like = ": the same title and author, another ISBN\n";
  test::Result result = test::operation(dir, {"import", "--dry-run", "--update", "books", "in.csv"});
  EXPECT_EQ(result.out,
            "in.csv:2: update record 1, isbn \"978-0441\"\n"
            "in.csv:3: add isbn \"D2\"; looks like the book already in book_rec.dat as record 1" +
                like + "in.csv:4: add isbn \"H2\"; looks like the book already in book_rec.dat as record 2" + like +
                "in.csv:5: update record 3, isbn \"9782074762473\"\n"
                "in.csv:6: add isbn \"E1\"\n"
                "in.csv:7: add isbn \"E2\"; looks like the book on line 6" +
                like +
                "in.csv:8: add isbn \"E3\"\n"
                "dry run: 7 records would be imported (5 added, 2 updated); nothing changed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folderOf(dir), before);

  result = test::operation(dir, {"import", "--update", "books", "in.csv"});
  EXPECT_EQ(result.out, "7 records imported (5 added, 2 updated)\n") << result.err;
}

TEST(ImportWays, UpdateChangesTheRecordsItNamesInTheirPlaces) {
  const std::string eve = test::bytesOf(test::employee("Eve", "eve", "pe", {5, 3, 1990}, 7));
  struct Case {
    std::string what, kind, stored, csv, out, after;
  } cases[] = {
      // The export of the students, changed in a spreadsheet: no passwords.
      {"students without passwords keep theirs", "students", ann + bob,
       "name,username,age,semester,enrollNo\nBob B,bobby,22,5,102\nAnn,ann,20,3,101\n",
       "2 records imported (0 added, 2 updated)\n",
       ann + test::bytesOf(test::student("Bob B", "bobby", "pb", 22, 5, 102))},
      {"a password given is the new one", "students", ann + bob,
       "name,username,password,age,semester,enrollNo\nCy,cy,pc,19,1,103\nAnn,ann,new,20,3,101\nDi,di,pd,18,1,104\n",
       "3 records imported (2 added, 1 updated)\n",
       test::bytesOf(test::student("Ann", "ann", "new", 20, 3, 101)) + bob +
           test::bytesOf(test::student("Cy", "cy", "pc", 19, 1, 103)) +
           test::bytesOf(test::student("Di", "di", "pd", 18, 1, 104))},
      {"employees by their id", "employees", eve, "empId,name,username,dob\n7,Eve E,eve,6-3-1990\n",
       "1 record imported (0 added, 1 updated)\n",
       test::bytesOf(test::employee("Eve E", "eve", "pe", {6, 3, 1990}, 7))},
      // The quantity is the copies on the shelf, as export writes it.
      {"books by their ISBN", "books", dune + emma,
       "name,author,isbn,quantity,costPerUnit\nEmma,Austen,222,6,2.5\nNew,Auth,333,1,1\n",
       "2 records imported (1 added, 1 updated)\n",
       dune + test::bytesOf(test::book("Emma", "Austen", "222", 6, 2.5f)) +
           test::bytesOf(test::book("New", "Auth", "333", 1, 1.0f))},
      {"no record named: an append", "books", dune, "name,author,isbn,quantity,costPerUnit\nEmma,Austen,222,1,2\n",
       "1 record imported (1 added, 0 updated)\n", dune + emma},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string data = c.kind == "books" ? "book_rec.dat" : c.kind == "students" ? "stu_rec.dat" : "emp_rec.dat";
    test::writeFile(dir.file(data), c.stored);
    test::writeFile(dir.file("in.csv"), c.csv);
    test::Result result = test::operation(dir, {"import", "--update", c.kind, "in.csv"});
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(test::readFile(dir.file(data)), c.after) << c.what;
    EXPECT_FALSE(test::exists(dir.file(data + ".new"))) << c.what;
  }
}

// A refusal anywhere, the last line's or one in the middle, and nothing of
// the file is imported: not the rows before it, not an update.
TEST(ImportWays, ARowRefusedInTheMiddleImportsNothing) {
  const std::string csv =
      "name,author,isbn,quantity,costPerUnit\nEmma,Austen,222,1,2\nBad,Row,333,-1,1\n"
      "Dune,Herbert,978-0441,9,9.99\n";
  for (std::vector<std::string> arguments : {std::vector<std::string>{"import", "books", "in.csv"},
                                             std::vector<std::string>{"import", "--update", "books", "in.csv"}}) {
    test::TempDir dir;
    test::writeFile(dir.file("book_rec.dat"), dune);
    test::writeFile(dir.file("in.csv"), csv);
    test::Result result = test::operation(dir, arguments);
    bool update = arguments.size() == 4;
    EXPECT_EQ(result.err, saidByLibraryOp("in.csv:3: quantity: not a whole number of 0 or more\n" +
                                          std::string(update ? ""
                                                             : "in.csv:4: isbn \"978-0441\" already in "
                                                               "book_rec.dat as record 1\n")))
        << update;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), dune);
  }
}
