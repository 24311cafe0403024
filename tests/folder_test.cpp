// The data folder: -C, then LIBRARY_DIR, then the current directory, for both
// programs and every kind of operation, and a folder that cannot be entered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"

namespace {

const std::string bookFile = "book_rec.dat";

// Two folders with a book each, and a third, empty one to start in.
struct Folders {
  test::TempDir start, chosen, other;
  Folders() {
    test::writeFile(chosen.file(bookFile), test::bytesOf(test::book("Chosen", "A", "C1", 1, 1.0f)));
    test::writeFile(other.file(bookFile), test::bytesOf(test::book("Other", "A", "O1", 1, 1.0f)));
  }
};

// Functions, not constants: the header is another file's constant, not yet
// made while this file's constants are.
std::string chosenBooks() { return test::bookHeader + "Chosen \t A \t C1 \t 1 \t 1.00\n"; }

test::Result op(const Folders& f, const std::vector<std::string>& arguments, const std::string& libraryDir,
                const std::string& input = "") {
  return test::run(LIBRARY_OP_EXE, arguments, f.start.path(), input, {"LIBRARY_DIR=" + libraryDir});
}

}  // namespace

TEST(DataFolder, CommandLineWinsOverTheVariableWhichWinsOverTheCurrentDirectory) {
  Folders f;
  test::writeFile(f.start.file(bookFile), test::bytesOf(test::book("Here", "A", "H1", 1, 1.0f)));
  const std::string hereBooks = test::bookHeader + "Here \t A \t H1 \t 1 \t 1.00\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string libraryDir, out;
  } cases[] = {
      {{"showallbooks"}, "", hereBooks},  // set but empty: as if unset
      {{"showallbooks"}, f.chosen.path(), chosenBooks()},
      {{"-C", f.chosen.path(), "showallbooks"}, "", chosenBooks()},
      {{"-C", f.chosen.path(), "showallbooks"}, f.other.path(), chosenBooks()},
      {{"-C", ".", "showallbooks"}, f.other.path(), hereBooks},
      {{"-C", "../" + std::filesystem::path(f.chosen.path()).filename().string(), "showallbooks"}, "", chosenBooks()},
      {{"where"}, "", std::filesystem::canonical(f.start.path()).string() + "\n"},
      {{"where"}, f.chosen.path(), std::filesystem::canonical(f.chosen.path()).string() + "\n"},
      {{"-C", f.chosen.path(), "where"}, f.other.path(), std::filesystem::canonical(f.chosen.path()).string() + "\n"},
  };
  for (const Case& c : cases) {
    test::Result result = op(f, c.arguments, c.libraryDir);
    EXPECT_EQ(result.out, c.out) << c.arguments[0] << " " << c.libraryDir;
    EXPECT_EQ(result.err, "") << c.arguments[0] << " " << c.libraryDir;
    EXPECT_EQ(result.status, 0) << c.arguments[0] << " " << c.libraryDir;
  }
  // library takes -C as library-op does, and the variable as well.
  for (const auto& [arguments, libraryDir] : {std::pair<std::vector<std::string>, std::string>{{}, f.chosen.path()},
                                              {{"-C", f.chosen.path()}, f.other.path()}}) {
    test::Result listed = test::run(LIBRARY_EXE, arguments, f.start.path(), "", {"LIBRARY_DIR=" + libraryDir});
    EXPECT_EQ(listed.out, test::studentHeader + chosenBooks() + test::employeeHeader) << libraryDir;
    EXPECT_EQ(listed.status, 0);
  }
}

// A form and a login write and read in the chosen folder, and nowhere else.
TEST(DataFolder, FormsAndLoginsWorkInTheChosenFolder) {
  Folders f;
  test::Result entered = op(f, {"-C", f.other.path(), "bookEntry"}, f.start.path(), "New\nB\nN1\n2\n3.5\nn\n");
  EXPECT_EQ(entered.status, 0) << entered.err;
  EXPECT_EQ(test::readFile(f.other.file(bookFile)), test::bytesOf(std::vector{
                                                        test::book("Other", "A", "O1", 1, 1.0f),
                                                        test::book("New", "B", "N1", 2, 3.5f),
                                                    }));
  test::Result registered = op(f, {"registeremp"}, f.chosen.path(), "Eve\neve\npw\n5\n1-2-1990\nn\n");
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_TRUE(test::exists(f.chosen.file("emp_rec.dat")));
  test::Result login = op(f, {"emplogin"}, f.chosen.path(), "eve\npw\n3\n");
  EXPECT_NE(login.out.find("Login successfull"), std::string::npos) << login.out;
  EXPECT_TRUE(std::filesystem::is_empty(f.start.path()));
}

// A folder that is missing, or a file, is one line on standard error and
// exit status 1, with no file made anywhere, for both programs.
TEST(DataFolder, FolderThatCannotBeEnteredIsReportedAndNothingIsMade) {
  Folders f;
  test::writeFile(f.start.file("plain"), "");
  const std::string missing = f.start.file("missing"), plain = f.start.file("plain");
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string libraryDir, err;
  } cases[] = {
      {LIBRARY_OP_EXE, {"-C", missing, "bookEntry"}, "", missing + ": No such file or directory"},
      {LIBRARY_OP_EXE, {"-C", missing, "where"}, f.chosen.path(), missing + ": No such file or directory"},
      {LIBRARY_OP_EXE, {"bookEntry"}, missing, missing + ": No such file or directory"},
      {LIBRARY_OP_EXE, {"showallbooks"}, plain, plain + ": Not a directory"},
      {LIBRARY_EXE, {}, missing, missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    test::Result result = test::run(c.program, c.arguments, f.start.path(), "New\nB\nN1\n2\n3.5\nn\n",
                                    {"LIBRARY_DIR=" + c.libraryDir});
    EXPECT_EQ(result.out, "") << c.err;
    std::string name = std::filesystem::path(c.program).filename();
    EXPECT_EQ(result.err, name + ": could not enter the data folder " + c.err + "\n");
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(test::readFile(f.chosen.file(bookFile)), test::bytesOf(test::book("Chosen", "A", "C1", 1, 1.0f)));
  }
  EXPECT_FALSE(test::exists(missing));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.start.path()), {}), 1);
}

// A folder without the right to enter it: refused like a missing one. The
// superuser may enter any folder, so the program then runs as nobody.
TEST(DataFolder, FolderWithoutSearchRightIsRefused) {
  Folders f;
  std::filesystem::permissions(f.other.path(), std::filesystem::perms::owner_read);
  std::vector<std::string> command = {"-C", f.other.path(), "showallbooks"};
  test::Result result;
  if (::geteuid() != 0) {
    result = op(f, command, "");
  } else if (test::exists("/usr/bin/setpriv")) {
    command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE});
    result = test::run("/usr/bin/setpriv", command, f.start.path());
  } else {
    std::filesystem::permissions(f.other.path(), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "running as the superuser, who may enter any folder, and setpriv is missing";
  }
  std::filesystem::permissions(f.other.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(result.err, "library-op: could not enter the data folder " + f.other.path() + ": Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
}

// Edits, deletions, imports, backups and restores change the chosen folder's
// files, and no other's; a file or folder named on the command line is found
// from where the command was started, not inside the data folder.
TEST(DataFolder, WritingOperationsActOnTheChosenFolderAndNameFilesFromWhereTheyStart) {
  const lib::book chosen = test::book("Chosen", "A", "C1", 1, 1.0f);
  const lib::book added = test::book("New", "B", "N1", 2, 3.5f);
  lib::book restocked = chosen;
  restocked.quantity = 5;
  struct Case {
    std::vector<std::string> operation;
    std::string input, out, chosenAfter;
  } cases[] = {
      {{"editBook", "C1"},
       "\n\n5\n\n",
       "Name [Chosen]: Author [A]: Copies on the shelf [1] (0 on loan): Cost per unit [1.00]: Book updated\n",
       test::bytesOf(restocked)},
      {{"deleteBook", "C1"}, "y\n", chosenBooks() + "Delete it? (y/n) Book deleted\n", ""},
      {{"import", "books", "in.csv"}, "", "1 record imported\n", test::bytesOf(std::vector{chosen, added})},
      {{"backup", "saved"}, "", "backed up book_rec.dat: 1 record\n", test::bytesOf(chosen)},
      {{"restore", "kept"},
       "y\n",
       "book_rec.dat: 1 record now, 1 in the backup\nReplace the data files? (y/n) data files replaced\n",
       test::bytesOf(added)},
  };
  // The folder named by -C, by LIBRARY_DIR, and by -C beside a LIBRARY_DIR
  // that names a missing folder: -C wins, the variable is not looked at.
  enum class Way { commandLine, variable, commandLineOverMissing };
  for (Way way : {Way::commandLine, Way::variable, Way::commandLineOverMissing}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.operation[0] + " " + std::to_string(static_cast<int>(way)));
      Folders f;
      const std::string csv = "name,author,isbn,quantity,costPerUnit\nNew,B,N1,2,3.50\n";
      test::writeFile(f.start.file("in.csv"), csv);
      {
        test::TempDir kept;
        test::writeFile(kept.file(bookFile), test::bytesOf(added));
        ASSERT_EQ(test::operation(kept, {"backup", f.start.file("kept")}).status, 0);
      }
      std::vector<std::string> arguments = c.operation;
      std::string libraryDir = f.chosen.path();
      if (way != Way::variable) {
        arguments.insert(arguments.begin(), {"-C", f.chosen.path()});
        libraryDir = way == Way::commandLine ? "" : f.start.file("missing");
      }
      test::Result result = op(f, arguments, libraryDir, c.input);
      // A restore says first when its backup was made.
      EXPECT_EQ(result.out, (c.operation[0] == "restore" ? test::whenMade(f.start.file("kept")) : "") + c.out);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(test::readFile(f.chosen.file(bookFile)), c.chosenAfter);
      EXPECT_EQ(test::readFile(f.other.file(bookFile)), test::bytesOf(test::book("Other", "A", "O1", 1, 1.0f)));
      // Where the command started, only what the command line named.
      EXPECT_EQ(test::readFile(f.start.file("in.csv")), csv);
      EXPECT_EQ(test::readFile(f.start.file("kept/" + bookFile)), test::bytesOf(added));
      bool backup = c.operation[0] == "backup";
      if (backup) {
        EXPECT_EQ(test::readFile(f.start.file("saved/" + bookFile)), test::bytesOf(chosen));
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.start.path()), {}), backup ? 3 : 2);
      EXPECT_FALSE(test::exists(f.chosen.file("saved")));
    }
  }
}
