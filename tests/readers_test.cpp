// What a reader shows of a file while the journal holds a pending intent,
// the journal written by hand as a writer stopped at work would leave it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "journal/format.h"
#include "records/names.h"
#include "support.h"

namespace {

// `count` books, each its own row, and the rows a listing shows of them.
struct Shelf {
  std::vector<lib::book> books;
  std::vector<std::string> rows;
};

// "N7", say: built by appending, which GCC 12 does not warn of as it does
// of a literal plus a string.
std::string numbered(char letter, int i) { return std::string(1, letter).append(std::to_string(i)); }

Shelf shelfOf(int count) {
  Shelf shelf;
  for (int i = 0; i < count; ++i) {
    shelf.books.push_back(test::book(numbered('N', i), "A", numbered('I', i), 1, 2.5f));
    shelf.rows.push_back(numbered('N', i).append(" \t A \t ").append(numbered('I', i)).append(" \t 1 \t 2.50\n"));
  }
  return shelf;
}

std::string rowsOf(const Shelf& shelf, std::size_t count) {
  std::string rows;
  for (std::size_t i = 0; i < count; ++i) rows += shelf.rows[i];
  return rows;
}

// The journal of a writer at work (it holds the writers' lock, so that no
// start finishes or undoes the intent), written beside it and renamed over
// it: a reader never meets half a page.
void writeJournal(const test::TempDir& dir, const lib::Intent& intent, std::uint64_t generation) {
  test::writeFile(dir.file("journal.new"), lib::encodeJournal(intent, generation).value());
  ASSERT_EQ(::rename(dir.file("journal.new").c_str(), dir.file(lib::journalFileName).c_str()), 0);
}

}  // namespace

// A pending append hides its rows from a reader, in one thread or two; one
// planned on another file of the same name (the book file replaced since)
// hides nothing of the file there now.
TEST(Readers, APendingAppendHidesItsRowsOfThatFileOnly) {
  struct Case {
    const char* name;
    int committed, appended;
    bool sameFile;
  };
  for (const Case& c : {Case{"a small file", 5, 3, true}, Case{"another file of the name", 5, 3, false},
                        // Past the four blocks of 2,048 books from which two threads list it.
                        Case{"a large file", 10'000, 2'000, true}}) {
    test::TempDir dir;
    const Shelf shelf = shelfOf(c.committed + c.appended);
    test::writeFile(dir.file("book_rec.dat"), test::bytesOf(shelf.books));
    lib::Intent intent;
    lib::Intent::Append append;
    append.file = "book_rec.dat";
    append.id = test::idOf(dir.file("book_rec.dat"));
    append.before = static_cast<std::uint64_t>(c.committed) * lib::book::size;
    append.length = static_cast<std::uint64_t>(c.appended) * lib::book::size;
    if (!c.sameFile) {
      // The file the append was planned on, kept under another name so that
      // its inode is not given to the new one.
      ASSERT_EQ(::rename(dir.file("book_rec.dat").c_str(), dir.file("old").c_str()), 0);
      test::writeFile(dir.file("book_rec.dat"), test::bytesOf(shelf.books));
      ASSERT_NE(test::idOf(dir.file("book_rec.dat")), append.id);
    }
    intent.appends.push_back(append);
    writeJournal(dir, intent, 7);
    test::LockHolder writer(dir.file(lib::lockFileName));
    ASSERT_TRUE(writer.held());
    test::Result result = test::operation(dir, {"showallbooks"});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    const std::size_t shown = c.sameFile ? static_cast<std::size_t>(c.committed) : shelf.rows.size();
    EXPECT_TRUE(result.out == test::bookHeader + rowsOf(shelf, shown))
        << c.name << ": " << std::count(result.out.begin(), result.out.end(), '\n') - 2 << " rows shown, not " << shown;
  }
}

// A reader that met one pending intent, then finds another pending in its
// place in the same listing (the first finished, a second begun), follows
// the second: the records it changes show as they were, whichever of the
// two threads reads them. The listing is stopped at a thread's third read
// while the journal is replaced.
TEST(Readers, AReaderThatMetOneIntentFollowsALaterOne) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  constexpr int count = 60'000, block = 2048;
  const Shelf shelf = shelfOf(count);
  // In the file, the changed bytes of record 0 (the first intent's) and of
  // one record in each of twenty blocks far past the first reads (the
  // second's).
  std::vector<lib::book> now = shelf.books;
  std::vector<int> later;
  for (int b = 8; b < 28; ++b) later.push_back(b * block + 5);
  auto changed = [](int i) { return test::book("Changed", "A", numbered('I', i), 1, 2.5f); };
  now[0] = changed(0);
  for (int i : later) now[static_cast<std::size_t>(i)] = changed(i);
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(now));
  test::writeFile(io.file("none"), "");
  const lib::FileId id = test::idOf(dir.file("book_rec.dat"));
  auto changeOf = [&](int i) {
    lib::Intent::Change change;
    change.file = "book_rec.dat";
    change.id = id;
    change.offset = static_cast<std::uint64_t>(i) * lib::book::size;
    change.length = lib::book::size;
    change.before = test::bytesOf(shelf.books[static_cast<std::size_t>(i)]);
    change.after = test::bytesOf(now[static_cast<std::size_t>(i)]);
    return change;
  };
  lib::Intent first, second;
  first.changes.push_back(changeOf(0));
  for (int i : later) second.changes.push_back(changeOf(i));
  writeJournal(dir, first, 1);
  test::LockHolder writer(dir.file(lib::lockFileName));
  ASSERT_TRUE(writer.held());
  pid_t tracer = test::startTraced(dir.path(),
                                   {"-P", dir.file("book_rec.dat"), "-e", "inject=pread64:signal=SIGSTOP:when=3"},
                                   {"showallbooks"}, io.file("none"), io.file("listed"));
  pid_t program = test::heldIn(tracer, SYS_pread64);
  ASSERT_GT(program, 0);
  writeJournal(dir, second, 2);
  // The other thread stops at its own third read too: go on until the end.
  const int raw = test::continueToEnd(tracer, program);
  ASSERT_NE(raw, -1) << "the listing did not end";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  const std::string listed = test::readFile(io.file("listed"));
  for (int i : later)
    EXPECT_NE(listed.find("\n" + shelf.rows[static_cast<std::size_t>(i)]), std::string::npos)
        << "record " << i << " is not shown as it was";
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), count + 2);
}
