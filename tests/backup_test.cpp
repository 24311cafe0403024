// library-op backup and restore: a copy of every data file taken while
// other consoles write, and the data files put back from it as a whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/format.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The name is the same in the data folder and in a backup's folder, so one entry serves to compare
// the two. The size is that of one record in bytes, and a file of whole records is a multiple of
// it.
struct DataFile {
  const char* name;
  std::size_t recordSize;
};
// The order is that of the lines `restore` prints. The append test picks entries 0 and 2 by index,
// for the two files its writers fill, so a new entry belongs at the end or those indexes must
// change too. Several tests repeat the sizes 68, 72 and 48 as plain numbers.
constexpr DataFile dataFiles[] = {{"stu_rec.dat", 72},
                                  {"emp_rec.dat", 76},
                                  {"book_rec.dat", 68},
                                  {"book_stu_map_rec.dat", 48},
                                  {"book_return_rec.dat", 48}};

// Uses lstat, so a link would be judged itself and not its target. The mask drops the file type
// and keeps the permission bits with setuid, setgid and sticky, so the result compares directly
// with an octal mode. A file that is missing fails the test here.
mode_t modeOf(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::lstat(path.c_str(), &file), 0) << path;
  return file.st_mode & 07777;
}

// Every name in `directory`, with its bytes.
std::vector<std::pair<std::string, std::string>> contents(const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> files;
  // Anything but a regular file is entered with a fixed text: its appearing or vanishing shows in
  // a comparison, but a change inside a subfolder does not.
  for (const auto& entry : fs::directory_iterator(directory))
    files.emplace_back(entry.path().filename(), entry.is_regular_file() ? test::readFile(entry.path()) : "(other)");
  // A directory iterator gives names in no set order; sorted, two snapshots of a folder can be
  // compared with ==.
  std::sort(files.begin(), files.end());
  return files;
}

// Joins the standard output of six operations into one text, which stands for all that a user can
// list. Exit statuses and standard error are not looked at. Loans are asked for student 101, who
// holds both issues that fillLibrary writes.
std::string listings(const test::TempDir& dir) {
  std::string all;
  for (const char* listing : {"showallstu", "showallbooks", "showallemp"}) all += test::operation(dir, {listing}).out;
  return all + test::operation(dir, {"showIssuedBooks", "101"}).out + test::operation(dir, {"showLoans", "101"}).out +
         test::operation(dir, {"export", "returns"}).out;
}

// The expected texts below depend on these counts: 2 students, 1 employee, 2 books, 2 issues and 1
// return. So do byte counts such as 137, which is 2 * 68 + 1, and 96, which is 2 * 48. The modes
// are set by chmod, which the umask does not touch, and differ between files so that a mix-up
// shows.
void fillLibrary(const test::TempDir& dir) {
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(std::vector{test::student("Ann", "ann", "pw", 20, 3, 101),
                                                                     test::student("Bo", "bo", "pw2", 21, 4, 102)}));
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1990}, 1)));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(std::vector{test::book("Dune", "Herbert", "978-1", 2, 9.5f),
                                                                      test::book("Emma", "Austen", "978-2", 1, 4)}));
  test::writeFile(dir.file("book_stu_map_rec.dat"),
                  test::bytesOf(std::vector{test::issue("978-1", 101, {1, 2, 2026}, {15, 2, 2026}),
                                            test::issue("978-2", 101, {3, 2, 2026}, {17, 2, 2026})}));
  test::writeFile(dir.file("book_return_rec.dat"),
                  test::bytesOf(test::issue("978-1", 101, {1, 2, 2026}, {10, 2, 2026})));
  ::chmod(dir.file("stu_rec.dat").c_str(), 0600);
  ::chmod(dir.file("emp_rec.dat").c_str(), 0600);
  ::chmod(dir.file("book_rec.dat").c_str(), 0640);
  ::chmod(dir.file("book_stu_map_rec.dat").c_str(), 0644);
  ::chmod(dir.file("book_return_rec.dat").c_str(), 0604);
}

// Answers for one book: name, author, isbn, quantity 1 and cost 2. The answer to "Do you want to
// save more ?" is left to the caller, who adds "y" to go on with another book or "n" to end the
// form.
std::string bookAnswers(int i) {
  return "Title " + std::to_string(i) + "\nAuthor\nisbn-" + std::to_string(i) + "\n1\n2\n";
}

// Backups taken while two forms append records in a loop: each copy holds
// whole records only, and what it holds is what the files held at one
// instant, a beginning of each file as it ends up.
TEST(Backup, WhileFormsAppendCopiesWholeRecords) {
  // The writers' input and the backups get folders of their own, so that the data folder holds
  // nothing but what the program puts there.
  test::TempDir dir, io, backups;
  constexpr int records = 300;
  std::string books, students;
  for (int i = 0; i < records; ++i) {
    books += bookAnswers(i) + (i + 1 < records ? "y\n" : "n\n");
    std::string n = std::to_string(i + 1);
    // The student's number runs from 1 to 300, and the last answer is "n" for the final record, as
    // with the books, so each form ends by itself with status 0.
    students += std::string("Student ") + n + "\nuser" + n + "\npw\n20\n1\n" + n +
                (i + 1 < records ? "\ny\n" : "\nn\n");
  }
  test::writeFile(io.file("books"), books);
  test::writeFile(io.file("students"), students);
  pid_t writers[] = {test::startOperation(dir.path(), "bookEntry", io.file("books"), "/dev/null"),
                     test::startOperation(dir.path(), "registerstu", io.file("students"), "/dev/null")};
  // Copies as fast as they come until both writers are done.
  std::vector<std::string> taken;
  auto deadline = std::chrono::steady_clock::now() + 3 * test::hangGuard;
  // Starting from 2 makes the loop take at least one copy. Each round takes a backup first and
  // looks at the writers afterwards, so the last copy may already hold all the records.
  for (std::size_t running = 2; running > 0 && std::chrono::steady_clock::now() < deadline;) {
    std::string into = backups.file("copy" + std::to_string(taken.size()));
    test::Result result = test::operation(dir, {"backup", into});
    ASSERT_EQ(result.status, 0) << result.err;
    taken.push_back(into);
    running = 0;
    for (pid_t& writer : writers) {
      int status = 0;
      // With WNOHANG the call returns 0 while the writer runs and its pid once it has ended. The
      // pid is then set to 0 so that it is not waited for again: waitpid would read a 0 as any
      // child of the process group.
      if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        writer = 0;
      }
      running += writer > 0;
    }
  }
  // A pid still above 0 here outlived the deadline. It is given the present moment as its limit,
  // so it gets no further time.
  for (pid_t writer : writers) {
    bool hung = false;
    if (writer > 0) test::waitFor(writer, std::chrono::steady_clock::now(), hung);
    EXPECT_FALSE(hung) << "a writer was still running after 60 s";
  }
  std::size_t midway = 0;
  for (const std::string& copy : taken) {
    // Just the two files being appended to are checked; the others are not written in this test.
    for (const DataFile& file : {dataFiles[0], dataFiles[2]}) {
      std::string path = copy + "/" + file.name;
      if (!test::exists(path)) continue;  // taken before the first record
      std::string bytes = test::readFile(path);
      EXPECT_EQ(bytes.size() % file.recordSize, 0u) << path;
      // Records are only appended here, so a copy of any instant must equal the beginning of the
      // final file. A piece copied out of order or half written would differ.
      EXPECT_EQ(test::readFile(dir.file(file.name)).substr(0, bytes.size()), bytes) << path;
      // Counts the copies that are shorter than the finished file, for books shorter than 300 * 68
      // = 20400 bytes. These are the ones taken while a writer was at work.
      midway += bytes.size() < records * file.recordSize;
    }
  }
  // Backups must not cost the writers a record either: all 300 of each form have to be there at
  // the end.
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")).size(), records * 68u);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")).size(), records * 72u);
  // Without a copy from the middle the checks above held but showed nothing about concurrent
  // writing, so the run is reported as skipped and not as passed.
  if (midway == 0) GTEST_SKIP() << "the writers were done before any copy was taken while they wrote";
}

// A book issue changes the stock and appends the issue as one operation; a
// copy taken while books are issued in a loop has them agree: the stock
// and the issues always add up to the copies there were.
TEST(Backup, WhileBooksAreIssuedStockAndIssuesAgree) {
  test::TempDir dir, backups;
  // The stock is far above the number of issues, so no issue can fail for want of copies.
  constexpr int stock = 1000, issues = 60;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101)));
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("Dune", "H", "978-1", stock, 1)));
  pid_t writer = ::fork();
  // The child leaves through _exit when a step fails, since a plain exit would run the test
  // program's exit handlers and write its buffered output a second time.
  if (writer == 0) {
    test::defaultSignals();
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    // The shell runs one bookRelease process per issue. `$0` is the first argument after the
    // command text, here the path of library-op, which needs no quoting inside the text that way.
    // A pipeline has the status of its last command, so `|| exit 1` acts on bookRelease and not on
    // printf.
    std::string loop = "for i in $(seq " + std::to_string(issues) +
                       "); do printf '101\\n978-1\\n01-02-2026\\n15-02-2026\\n' | \"$0\" bookRelease >/dev/null "
                       "|| exit 1; done";
    ::execl("/bin/sh", "sh", "-c", loop.c_str(), LIBRARY_OP_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(writer, 0);
  std::vector<std::string> taken;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 3 * test::hangGuard;
  while (::waitpid(writer, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::string into = backups.file("copy" + std::to_string(taken.size()));
    ASSERT_EQ(test::operation(dir, {"backup", into}).status, 0);
    taken.push_back(into);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the issues did not all succeed in time";
  std::size_t midway = 0;
  for (const std::string& copy : taken) {
    // The book file was written before the writer started, so each copy must have it. The issue
    // file comes into being with the first issue, so a copy without it counts as 0 issues.
    std::string books = test::readFile(copy + "/book_rec.dat");
    ASSERT_EQ(books.size(), 68u) << copy;
    std::int32_t left;
    // The stock is the 32-bit number at byte 60 of the 68-byte book record. It is copied out
    // because a position inside a string need not be aligned for an integer.
    std::memcpy(&left, books.data() + 60, sizeof left);
    std::size_t issued = test::exists(copy + "/book_stu_map_rec.dat")
                             ? test::readFile(copy + "/book_stu_map_rec.dat").size() / 48
                             : 0;
    // After 25 issues a copy has to show 975 left and 25 issued, together 1000. A copy taken
    // between the two writes of the next issue would show 974 and 25, and fail.
    EXPECT_EQ(left + static_cast<std::int32_t>(issued), stock) << copy;
    midway += issued > 0 && issued < issues;
  }
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")).size(), issues * 48u);
  if (midway == 0) GTEST_SKIP() << "the issues were done before any copy was taken while they were made";
}

// A restore gives back what was there at the backup, whatever came after,
// files the backup did not have emptied. The backup keeps each file's read
// and write bits; the files put back keep the modes they had here, whatever
// the backup's, and no set-id or execute bit survives either.
TEST(Backup, RestoreGivesTheSameListingsAndModes) {
  test::TempDir dir, backups;
  fillLibrary(dir);
  ::unlink(dir.file("emp_rec.dat").c_str());
  // As an earlier restore could leave it, before restores took no mode.
  ::chmod(dir.file("book_stu_map_rec.dat").c_str(), 04755);
  std::string before = listings(dir);
  std::string into = backups.file("monday");
  test::Result made = test::operation(dir, {"backup", into});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out,
            "backed up stu_rec.dat: 2 records\n"
            "backed up book_rec.dat: 2 records\n"
            "backed up book_stu_map_rec.dat: 2 records\n"
            "backed up book_return_rec.dat: 1 record\n");
  EXPECT_EQ(modeOf(into), 0700u);
  for (const DataFile& file : dataFiles) {
    if (!test::exists(dir.file(file.name))) continue;
    EXPECT_EQ(test::readFile(into + "/" + file.name), test::readFile(dir.file(file.name))) << file.name;
    EXPECT_EQ(modeOf(into + "/" + file.name), modeOf(dir.file(file.name)) & 0666) << file.name;
  }
  EXPECT_FALSE(test::exists(into + "/emp_rec.dat"));

  // Changes after the backup, an employee among them, and modes changed on
  // either side.
  test::operation(dir, {"bookEntry"}, bookAnswers(7) + "n\n");
  test::operation(dir, {"registeremp"}, "Al\nal\npw\n9\n01-01-1980\nn\n");
  ::chmod(dir.file("book_rec.dat").c_str(), 0644);
  ::chmod((into + "/stu_rec.dat").c_str(), 0666);
  ASSERT_NE(listings(dir), before);
  std::vector<mode_t> modes;
  for (const DataFile& file : dataFiles) modes.push_back(modeOf(dir.file(file.name)) & 0666);

  test::Result restored = test::operation(dir, {"restore", into}, "y\n");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.out, test::whenMade(into) +
                              "stu_rec.dat: 2 records now, 2 in the backup\n"
                              "emp_rec.dat: 1 record now, 0 in the backup\n"
                              "book_rec.dat: 3 records now, 2 in the backup\n"
                              "book_stu_map_rec.dat: 2 records now, 2 in the backup\n"
                              "book_return_rec.dat: 1 record now, 1 in the backup\n"
                              "Replace the data files? (y/n) data files replaced\n");
  EXPECT_EQ(listings(dir), before);
  EXPECT_EQ(test::readFile(dir.file("emp_rec.dat")), "");
  for (std::size_t i = 0; i < std::size(dataFiles); ++i) {
    const DataFile& file = dataFiles[i];
    EXPECT_EQ(modeOf(dir.file(file.name)), modes[i]) << file.name;
    if (!test::exists(into + "/" + file.name)) continue;
    EXPECT_EQ(test::readFile(dir.file(file.name)), test::readFile(into + "/" + file.name)) << file.name;
  }
  for (const auto& [name, bytes] : contents(dir.path()))
    EXPECT_EQ(name.find(".restoring"), std::string::npos) << name << " left behind";
}

// Whichever call of a restore fails, the data files are afterwards (once the
// next start has finished or undone what it left) all those from before or
// all those of the backup, and no copy is left beside them.
TEST(Backup, RestoreIsAllOrNothingWhicheverCallFails) {
  using test::strace;
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<std::string> environment{test::leaksUnchecked()};
  auto state = [](const test::TempDir& dir) {
    std::string all;
    for (const DataFile& file : dataFiles) all += test::readFile(dir.file(file.name)) + "|";
    return all;
  };
  // Each call with the one file its failures are tried on, when it has one:
  // the look at the file the backup lacks, which a failure must not make
  // a missing one.
  const struct {
    const char* call;
    const char* file;
  } calls[] = {{"rename,renameat,renameat2", nullptr},
               {"write", nullptr},
               {"fsync", nullptr},
               {"fdatasync", nullptr},
               {"fchmod", nullptr},
               {"unlink", nullptr},
               {"newfstatat", "book_return_rec.dat"}};
  for (const auto& [call, file] : calls) {
    for (int when = 1; when <= 5; ++when) {
      test::TempDir dir, backups;
      fillLibrary(dir);
      std::string backup = backups.file("b");
      // A file the backup lacks, which the restore empties.
      const std::string returns = test::readFile(dir.file("book_return_rec.dat"));
      ::unlink(dir.file("book_return_rec.dat").c_str());
      ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
      test::writeFile(dir.file("book_return_rec.dat"), returns);
      test::TempDir expected;
      for (const auto& [name, bytes] : contents(backup)) test::writeFile(expected.file(name), bytes);
      test::operation(dir, {"bookEntry"}, bookAnswers(1) + "n\n");
      std::string before = state(dir), after = state(expected);

      std::vector<std::string> arguments{"-f", "-o", "/dev/null", "-e",
                                         "inject=" + std::string(call) + ":error=EIO:when=" + std::to_string(when)};
      if (file) arguments.insert(arguments.end(), {"-P", file});
      arguments.insert(arguments.end(), {LIBRARY_OP_EXE, "restore", backup});
      test::Result result = test::run(strace, arguments, dir.path(), "y\n", environment);
      // strace's note of the path it resolved is not the program's.
      if (file) result.err.erase(0, result.err.rfind(strace, 0) == 0 ? result.err.find('\n') + 1 : 0);
      std::string what = std::string(call) + (file ? std::string(" on ") + file : "") + " failing at use " +
                         std::to_string(when);
      EXPECT_EQ(result.status == 0, result.err.empty()) << what << ": " << result.err;
      test::operation(dir, {"showallstu"});  // the next start
      std::string now = state(dir);
      EXPECT_TRUE(now == before || now == after) << what;
      if (result.status == 0) {
        EXPECT_EQ(now, after) << what;
      }
      for (const auto& [name, bytes] : contents(dir.path()))
        EXPECT_EQ(name.find(".restoring"), std::string::npos) << what << ": " << name << " left behind";
    }
  }
}

// A torn piece at the end of a data file is no record: the backup leaves it
// out, and restores whole.
TEST(Backup, ATornTailIsLeftOutAndTheBackupRestores) {
  test::TempDir dir, backups;
  fillLibrary(dir);
  const std::string whole = test::readFile(dir.file("book_rec.dat"));
  // The file is now 2 * 68 + 4 = 140 bytes long; the backup must keep the 136 bytes of the two
  // whole records.
  test::writeFile(dir.file("book_rec.dat"), whole + "torn");
  std::string into = backups.file("b");
  ASSERT_EQ(test::operation(dir, {"backup", into}).status, 0);
  EXPECT_EQ(test::readFile(into + "/book_rec.dat"), whole);
  test::Result restored = test::operation(dir, {"restore", into}, "y\n");
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), whole);
}

// The manifest, the backup's folder, and the folder that holds it, are
// flushed before the backup is said made: a flush that fails leaves no
// backup behind.
TEST(Backup, AFolderFlushThatFailsLeavesNoBackup) {
  using test::strace;
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  enum Flushed { backupFolder, holdingFolder, manifest };
  for (Flushed flushed : {backupFolder, holdingFolder, manifest}) {
    SCOPED_TRACE(flushed == holdingFolder ? "the folder holding it"
                 : flushed == manifest    ? "the manifest"
                                          : "the backup's folder");
    test::TempDir dir, backups;
    fillLibrary(dir);
    const std::string folder = fs::canonical(backups.path()), into = folder + "/b";
    const std::string failing = flushed == holdingFolder ? folder
                                : flushed == manifest    ? into + "/library.manifest"
                                                         : into;
    test::Result result = test::run(
        strace,
        {"-f", "-o", "/dev/null", "-e", flushed == manifest ? "inject=fdatasync:error=EIO" : "inject=fsync:error=EIO",
         "-P", failing, LIBRARY_OP_EXE, "backup", into},
        dir.path(), "", {test::leaksUnchecked()});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, (flushed == manifest ? "library-op: could not back up library.manifest into "
                                               : "library-op: could not flush ") +
                              into + ": Input/output error\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(test::exists(into));
  }
}

// The manifest as written: when the backup was made, then each checksum in
// all its 16 digits, leading zeros included, for a restore reads them back
// as 16 digits.
TEST(Backup, TheManifestWritesEachChecksumWithItsLeadingZeros) {
  test::TempDir dir, backups;
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("Dune 43", "Herbert", "978-1", 2, 9.5f)));
  std::string into = backups.file("b");
  const std::int64_t before = ::time(nullptr);
  ASSERT_EQ(test::operation(dir, {"backup", into}).status, 0);
  const std::int64_t after = ::time(nullptr);
  std::string manifest = test::readFile(into + "/library.manifest");
  const std::string first = "library backup 2\nmade ";
  ASSERT_TRUE(manifest.starts_with(first)) << manifest;
  std::size_t end = manifest.find('\n', first.size());
  const std::int64_t made = std::stoll(manifest.substr(first.size(), end - first.size()));
  EXPECT_GE(made, before);
  EXPECT_LE(made, after);
  std::string listed = manifest.substr(0, end + 1) + "book_rec.dat 68 036c9f7759a7b8a0\n";
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(lib::Checksum::of(listed)));
  EXPECT_EQ(manifest, listed + "end " + checksum + "\n");
}

// The restore says when the backup was made before it asks; an older
// backup, whose manifest does not say, is restored all the same and says so.
TEST(Backup, RestoreShowsWhenTheBackupWasMade) {
  // The older form: no "made" line, and the end line's checksum of the rest.
  auto older = [](const std::string& b) {
    std::string manifest = test::readFile(b + "/library.manifest");
    manifest.erase(0, manifest.find('\n', manifest.find("\nmade ") + 1) + 1);
    manifest.erase(manifest.rfind("end "));
    manifest = "library backup 1\n" + manifest;
    char checksum[17];
    std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(lib::Checksum::of(manifest)));
    test::writeFile(b + "/library.manifest", manifest + "end " + checksum + "\n");
  };
  struct Case {
    std::string what;
    std::function<void(const std::string& backup)> change;
    std::string first;  // the restore's first line; empty: as the manifest says
  } cases[] = {
      {"a backup of now", [](const std::string&) {}, ""},
      {"an older backup", older, "the backup does not say when it was made: an older backup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, backups;
    test::writeFile(dir.file("book_rec.dat"), test::bytesOf(test::book("Dune", "Herbert", "978-1", 2, 9.5f)));
    std::string backup = backups.file("b");
    ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
    c.change(backup);
    std::string first = c.first.empty() ? test::whenMade(backup) : c.first;
    test::Result result = test::operation(dir, {"restore", backup}, "yes\n");
    EXPECT_EQ(result.out, first +
                              "book_rec.dat: 1 record now, 1 in the backup\n"
                              "Replace the data files? (y/n) data files replaced\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// A data file the backup lacks had no records when it was taken: the
// restore empties it, and it keeps its mode, whatever the umask.
TEST(Backup, AFileTheRestoreEmptiesKeepsItsMode) {
  test::TempDir dir, backups;
  fillLibrary(dir);
  const std::string returns = test::readFile(dir.file("book_return_rec.dat"));
  ASSERT_EQ(::unlink(dir.file("book_return_rec.dat").c_str()), 0);
  std::string into = backups.file("b");
  ASSERT_EQ(test::operation(dir, {"backup", into}).status, 0);
  test::writeFile(dir.file("book_return_rec.dat"), returns);
  ASSERT_EQ(::chmod(dir.file("book_return_rec.dat").c_str(), 0640), 0);
  // Under umask 077 a file newly created with 0640 would end up as 0600, so the restore has to set
  // the mode itself or keep the file. The shell puts library-op in its own place by exec, with
  // `$0` as the program and `$1` as the backup.
  test::Result restored = test::run("/bin/sh", {"-c", "umask 077 && exec \"$0\" restore \"$1\"", LIBRARY_OP_EXE, into},
                                    dir.path(), "y\n");
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(test::readFile(dir.file("book_return_rec.dat")), "");
  EXPECT_EQ(modeOf(dir.file("book_return_rec.dat")), 0640u);
}

TEST(Backup, IntoAnExistingFolderIsRefused) {
  test::TempDir dir, backups;
  fillLibrary(dir);
  // Even an empty folder is refused, so a backup never mixes with files that were there before.
  // The second round shows that the old file is left with its bytes.
  for (bool empty : {true, false}) {
    std::string into = backups.file(empty ? "empty" : "full");
    fs::create_directory(into);
    if (!empty) test::writeFile(into + "/book_rec.dat", "old");
    auto held = contents(into);
    test::Result result = test::operation(dir, {"backup", into});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "library-op: could not make the folder " + into + ": File exists\n");
    EXPECT_EQ(contents(into), held);
  }
}

// Answered no, or refused for what the folder holds: nothing in the data
// folder changes, nothing is left beside it.
TEST(Backup, RestoreRefusedOrAnsweredNoChangesNothing) {
  const std::string asked =
      "stu_rec.dat: 2 records now, 2 in the backup\n"
      "emp_rec.dat: 1 record now, 1 in the backup\n"
      "book_rec.dat: 3 records now, 2 in the backup\n"
      "book_stu_map_rec.dat: 2 records now, 2 in the backup\n"
      "book_return_rec.dat: 1 record now, 1 in the backup\n"
      "Replace the data files? (y/n) nothing replaced\n";
  struct Case {
    std::string what;
    std::function<void(const std::string& backup)> spoil;
    std::string input, out, err;
    int status;
  } cases[] = {
      {"answered n", [](const std::string&) {}, "n\n", asked, "", 0},
      // Only y or yes, in any case, replaces: not every answer that begins so.
      {"answered yeah", [](const std::string&) {}, "yeah\n", asked, "", 0},
      {"answered yo no", [](const std::string&) {}, "yo no\n", asked, "", 0},
      {"end of input", [](const std::string&) {}, "", asked, "", 0},
      {"a torn file",
       [](const std::string& b) { test::writeFile(b + "/book_rec.dat", test::readFile(b + "/book_rec.dat") + "x"); },
       "y\n", "", "library-op: BACKUP/book_rec.dat: 137 bytes, not whole records of 68 bytes; nothing restored\n", 1},
      {"an unknown file", [](const std::string& b) { test::writeFile(b + "/notes.txt", ""); }, "y\n", "",
       "library-op: BACKUP/notes.txt: not a data file of the library; nothing restored\n", 1},
      {"the journal", [](const std::string& b) { test::writeFile(b + "/library.journal", ""); }, "y\n", "",
       "library-op: BACKUP/library.journal: not a data file of the library; nothing restored\n", 1},
      {"an oversized file",
       [](const std::string& b) { ::truncate((b + "/book_stu_map_rec.dat").c_str(), 48 * 0x80000000LL); }, "y\n", "",
       "library-op: BACKUP/book_stu_map_rec.dat: more than 2147483647 records; nothing restored\n", 1},
      // As many records as may be numbered: past the limit, refused for
      // what the manifest says.
      {"a file of the most records",
       [](const std::string& b) { ::truncate((b + "/book_stu_map_rec.dat").c_str(), 48 * 0x7fffffffLL); }, "y\n", "",
       "library-op: BACKUP/book_stu_map_rec.dat: 103079215056 bytes, but the manifest says 96; nothing restored\n", 1},
      // The end line's checksum is what notices a file's line gone with it.
      {"a file removed with its line",
       [](const std::string& b) {
         ::unlink((b + "/book_return_rec.dat").c_str());
         std::string manifest = test::readFile(b + "/library.manifest");
         std::string::size_type line = manifest.find("book_return_rec.dat ");
         manifest.erase(line, manifest.find('\n', line) + 1 - line);
         test::writeFile(b + "/library.manifest", manifest);
       },
       "y\n", "", "library-op: BACKUP/library.manifest: damaged; nothing restored\n", 1},
      {"bytes after the end line",
       [](const std::string& b) {
         test::writeFile(b + "/library.manifest", test::readFile(b + "/library.manifest") + "x");
       },
       "y\n", "", "library-op: BACKUP/library.manifest: damaged; nothing restored\n", 1},
      {"a link",
       [](const std::string& b) {
         ::unlink((b + "/emp_rec.dat").c_str());
         ::symlink("stu_rec.dat", (b + "/emp_rec.dat").c_str());
       },
       "y\n", "", "library-op: BACKUP/emp_rec.dat: not a regular file; nothing restored\n", 1},
  };
  for (const Case& c : cases) {
    test::TempDir dir, backups;
    fillLibrary(dir);
    std::string backup = backups.file("b");
    ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
    test::operation(dir, {"bookEntry"}, bookAnswers(1) + "n\n");
    c.spoil(backup);
    auto before = contents(dir.path());
    test::Result result = test::operation(dir, {"restore", backup}, c.input);
    std::string err = c.err;
    if (auto at = err.find("BACKUP"); at != std::string::npos) err.replace(at, 6, backup);
    EXPECT_EQ(result.out, c.out.empty() ? "" : test::whenMade(backup) + c.out) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.err, err) << c.what;
    EXPECT_EQ(contents(dir.path()), before) << c.what;
  }
}

// A restore by the superuser leaves each data file with the owner and group
// it had, so that the account the library runs under keeps its rights; a
// file that was missing is the restorer's, with the mode the library makes
// it with.
TEST(Backup, RestoreKeepsTheOwnerOfEachFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  test::TempDir dir, backups;
  fillLibrary(dir);
  std::string backup = backups.file("b");
  ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
  ASSERT_EQ(::unlink(dir.file("book_return_rec.dat").c_str()), 0);
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } owners[] = {
      {"stu_rec.dat", 65534, 65534, 0600},
      {"book_rec.dat", 65534, 100, 0640},  // a group other than the owner's
      {"book_stu_map_rec.dat", 0, 65534, 0644},
      {"book_return_rec.dat", 0, 0, 0644},  // missing before the restore
  };
  for (const auto& o : owners) {
    if (test::exists(dir.file(o.name))) {
      ASSERT_EQ(::chown(dir.file(o.name).c_str(), o.owner, o.group), 0) << o.name;
    }
  }
  test::Result restored = test::operation(dir, {"restore", backup}, "y\n");
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.status, 0);
  for (const auto& o : owners) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(test::readFile(dir.file(o.name)), test::readFile(backup + "/" + o.name));
    EXPECT_EQ(modeOf(dir.file(o.name)), o.mode);
    struct stat file {};
    ASSERT_EQ(::stat(dir.file(o.name).c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, o.owner);
    EXPECT_EQ(file.st_gid, o.group);
  }
}

}  // namespace
