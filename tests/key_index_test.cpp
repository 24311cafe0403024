// The key index beside a keyed file: built, then looked up by each of its
// sections; kept up by the writers; and no index at all once anything in it
// or about it is not as it was made.
#include "index/key_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/scanner.h"
#include "journal/operation.h"
#include "records/isbn.h"
#include "records/registry.h"
#include "support.h"

namespace {

using Numbers = std::optional<std::vector<std::uint32_t>>;
using lib::keyindex::candidates;

// The tests read and write by bare names, as the programs do.
class InFolder {
 public:
  explicit InFolder(const test::TempDir& dir) {
    char here[4096];
    was_ = ::getcwd(here, sizeof here) ? here : "/";
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
  }
  ~InFolder() { (void)!::chdir(was_.c_str()); }

 private:
  std::string was_;
};

// What a reader opening the file now would ask the index for `bytes` in
// `section`.
template <class R> Numbers lookUp(int section, std::string_view bytes) {
  lib::RawScanner scanner(R::fileName, R::size);
  const lib::DataFile& file = lib::dataFileOf<R>();
  return candidates(file, {scanner.id(), static_cast<std::uint64_t>(scanner.end()), scanner.changedAt()}, section,
                    lib::keyindex::hashOf(bytes));
}

std::string textKey(const std::string& text) { return text + std::string(1, '\0'); }
std::string numberKey(std::int32_t number) {
  char bytes[4];
  lib::codec::put(bytes, number);
  return {bytes, 4};
}

const lib::date day{4, 1, 2027}, due{18, 1, 2027};

void fill(const test::TempDir& dir) {
  test::writeFile(dir.file(lib::studentFileName),
                  test::bytesOf(std::vector<lib::student>{test::student("Ann", "ann", "pw", 20, 3, 101),
                                                          test::student("Bob", "bob", "pb", 21, 4, 102),
                                                          test::student("Cy", "ann", "pc", 22, 5, 103)}));
  test::writeFile(dir.file(lib::bookFileName),
                  test::bytesOf(std::vector<lib::book>{test::book("Dune", "Herbert", "978-2-07-036822-8", 2, 9.5f),
                                                       test::book("Emma", "Austen", "333", 1, 2)}));
  test::writeFile(
      dir.file(lib::issueFileName),
      test::bytesOf(std::vector<lib::bookStuMap>{test::issue("333", 101, day, due), test::issue("111", 102, day, due),
                                                 test::issue("333", 102, day, due)}));
  for (const char* name : {lib::studentFileName, lib::bookFileName, lib::issueFileName})
    ASSERT_TRUE(lib::keyindex::rebuild(*lib::dataFileNamed(name)).ok()) << name;
}

TEST(KeyIndex, EachSectionGivesTheRecordsThatHoldItsKey) {
  test::TempDir dir;
  InFolder in(dir);
  fill(dir);
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(lookUp<lib::student>(0, numberKey(102)), V{1});
  EXPECT_EQ(lookUp<lib::student>(0, numberKey(999)), V{});
  EXPECT_EQ(lookUp<lib::student>(1, textKey("ann")), (V{0, 2}));
  EXPECT_EQ(lookUp<lib::book>(0, textKey("978-2-07-036822-8")), V{0});
  // The normal form: the ISBN-10 of the stored ISBN-13 names it too.
  EXPECT_EQ(lookUp<lib::book>(1, lib::isbn::sameBookKey("2-07-036822-X")), V{0});
  EXPECT_EQ(lookUp<lib::bookStuMap>(0, numberKey(102)), (V{1, 2}));
  EXPECT_EQ(lookUp<lib::bookStuMap>(1, textKey("333")), (V{0, 2}));
  EXPECT_EQ(lib::keyindex::stateOf(lib::dataFileOf<lib::student>()), lib::keyindex::State::current);
}

TEST(KeyIndex, WritersKeepItAfterAnAppendAndAChangeOfAKeyInPlace) {
  test::TempDir dir;
  InFolder in(dir);
  fill(dir);
  using V = std::vector<std::uint32_t>;
  lib::Appender<lib::bookStuMap> loans;
  ASSERT_TRUE(loans.append(test::issue("444", 101, day, due)).ok());
  EXPECT_EQ(lookUp<lib::bookStuMap>(0, numberKey(101)), (V{0, 3}));
  EXPECT_EQ(lookUp<lib::bookStuMap>(1, textKey("444")), V{3});

  // Bob's user name becomes "rob": the old key names nothing, the new one him.
  std::string before = test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102));
  std::string after = test::bytesOf(test::student("Bob", "rob", "pb", 21, 4, 102));
  {
    lib::Operation operation;
    operation.change(lib::studentFileName, lib::student::size, before, after);
    ASSERT_TRUE(operation.commit().ok());
  }
  EXPECT_EQ(lookUp<lib::student>(1, textKey("bob")), V{});
  EXPECT_EQ(lookUp<lib::student>(1, textKey("rob")), V{1});
  // A change that keeps the keys (a loan renewed) keeps the index as it is.
  std::string renewed = test::bytesOf(test::issue("111", 102, day, {25, 1, 2027}));
  {
    lib::Operation operation;
    operation.change(lib::issueFileName, lib::bookStuMap::size, test::bytesOf(test::issue("111", 102, day, due)),
                     renewed);
    ASSERT_TRUE(operation.commit().ok());
  }
  EXPECT_EQ(lookUp<lib::bookStuMap>(0, numberKey(102)), (V{1, 2}));
  EXPECT_EQ(lib::keyindex::stateOf(lib::dataFileOf<lib::bookStuMap>()), lib::keyindex::State::current);
}

// Every kind of damage: no index for a lookup that reads it, however the
// rest looks. Damage to one section's fences or pages is met by lookups in
// that section (here the enrolment numbers'); the rest by every lookup.
TEST(KeyIndex, AnyDamageOrAnotherFilesStampIsNoIndex) {
  const std::string index = std::string(lib::studentFileName) + ".idx";
  auto flip = [&](const test::TempDir& dir, std::size_t at) {
    std::string bytes = test::readFile(dir.file(index));
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    test::writeFile(dir.file(index), bytes);
  };
  const struct {
    const char* what;
    std::function<void(const test::TempDir&)> damage;
    bool everySection;
  } cases[] = {
      {"a byte of the header", [&](const test::TempDir& dir) { flip(dir, 60); }, true},
      {"a byte of the fences", [&](const test::TempDir& dir) { flip(dir, 4096 + 3); }, false},
      {"a byte of a page", [&](const test::TempDir& dir) { flip(dir, 2 * 4096 + 17); }, false},
      {"a byte of the log",
       [&](const test::TempDir& dir) {
         lib::Appender<lib::student> students;
         ASSERT_TRUE(students.append(test::student("Di", "di", "pd", 23, 6, 104)).ok());
         flip(dir, test::readFile(dir.file(index)).size() - 5);
       },
       true},
      {"a record number past the end",
       [&](const test::TempDir& dir) {
         std::string bytes = test::readFile(dir.file(lib::studentFileName));
         test::writeFile(dir.file(lib::studentFileName), bytes.substr(0, 2 * lib::student::size));
         ASSERT_TRUE(lib::keyindex::restamp(lib::dataFileOf<lib::student>()).ok());
       },
       false},
      {"the stamp of another file",
       [&](const test::TempDir& dir) {
         std::string bytes = test::readFile(dir.file(lib::studentFileName));
         ASSERT_EQ(::unlink(dir.file(lib::studentFileName).c_str()), 0);
         test::writeFile(dir.file(lib::studentFileName), bytes);
       },
       true},
      {"the same file rewritten by cp",
       [&](const test::TempDir& dir) {
         std::string bytes = test::readFile(dir.file(lib::studentFileName));
         test::writeFile(dir.file(lib::studentFileName), bytes);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    InFolder in(dir);
    fill(dir);
    ASSERT_TRUE(lookUp<lib::student>(0, numberKey(103)).has_value());
    c.damage(dir);
    EXPECT_EQ(lookUp<lib::student>(0, numberKey(103)), std::nullopt);
    if (c.everySection) {
      EXPECT_EQ(lookUp<lib::student>(1, textKey("bob")), std::nullopt);
    }
  }
}

// An index that names the wrong records, with every checksum right: the
// scanner finds what a scan finds.
TEST(KeyIndex, AnIndexThatNamesTheWrongRecordsIsNotFollowed) {
  test::TempDir dir;
  InFolder in(dir);
  fill(dir);
  test::writeFile(dir.file(lib::studentFileName),
                  test::bytesOf(std::vector<lib::student>{test::student("Cy", "cy", "pc", 22, 5, 103),
                                                          test::student("Ann", "ann", "pw", 20, 3, 101),
                                                          test::student("Bob", "bob", "pb", 21, 4, 102)}));
  ASSERT_TRUE(lib::keyindex::restamp(lib::dataFileOf<lib::student>()).ok());
  ASSERT_TRUE(lookUp<lib::student>(0, numberKey(102)).has_value());
  lib::Scanner<lib::student> students;
  std::optional<lib::student> found = students.findFirst({lib::keyOf<&lib::student::enrollNo>(std::int32_t{102})});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name.view(), "Bob");
  EXPECT_EQ(students.placeOfLast().offset, 2 * static_cast<off_t>(lib::student::size));
}

}  // namespace

// ---------------------------------------------------------------------------
// The point operations through the programs: byte for byte the same with
// and without the indexes, and the file read only where the key's records
// are.

namespace {

const std::string thirteen = "9780306406157";  // its ISBN-10 is 0306406152

void fillFolder(const test::TempDir& dir) {
  std::vector<lib::student> students{test::student("Ann", "ann", "pw", 20, 3, 101),
                                     test::student("Bob", "bob", "pb", 21, 4, 102)};
  std::vector<lib::bookStuMap> issues{test::issue("222", 101, {1, 12, 2026}, {15, 12, 2026}),
                                      test::issue(thirteen, 101, {2, 1, 2027}, {16, 1, 2027})};
  // Others' loans, so that reading the whole file shows.
  for (int i = 0; i < 2000; ++i) {
    students.push_back(test::student(test::numbered("S", i), test::numbered("s", i), "p", 20, 1, 1000 + i));
    issues.push_back(test::issue("222", 1000 + i, {1, 12, 2026}, {15, 12, 2026}));
  }
  issues.push_back(test::issue("222", 102, {3, 1, 2027}, {17, 1, 2027}));
  test::writeFile(dir.file(lib::studentFileName), test::bytesOf(students));
  test::writeFile(dir.file(lib::employeeFileName), test::bytesOf(test::employee("Eve", "eve", "pe", {5, 3, 99}, 7)));
  test::writeFile(dir.file(lib::bookFileName),
                  test::bytesOf(std::vector<lib::book>{test::book("Dune", "Herbert", thirteen, 3, 9.5f),
                                                       test::book("Emma", "Austen", "222", 2009, 2)}));
  test::writeFile(dir.file(lib::issueFileName), test::bytesOf(issues));
  test::writeFile(dir.file(lib::returnFileName), test::bytesOf(test::issue("222", 101, {1, 12, 2026}, {10, 12, 2026})));
}

// Every data file of the folder, without the indexes and the journal,
// whose bytes name the folder's own inodes.
std::map<std::string, std::string> dataOf(const test::TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const lib::DataFile& file : lib::dataFiles)
    if (test::exists(dir.file(file.name))) files[file.name] = test::readFile(dir.file(file.name));
  return files;
}

// By check, where writers have worked (their lock is there).
void buildIndexes(const test::TempDir& dir) {
  test::writeFile(dir.file(lib::lockFileName), "");
  ASSERT_EQ(test::operation(dir, {"check"}).status, 0);
}

void removeIndexes(const test::TempDir& dir) {
  for (const lib::DataFile& file : lib::dataFiles)
    if (file.keyed()) ::unlink(dir.file(file.indexName).c_str());
}

struct Point {
  std::vector<std::string> arguments;
  std::string input;
};
const Point points[] = {
    {{"showIssuedBooks", "101"}, ""},
    {{"showLoans", "101"}, ""},
    {{"showHistory", "101"}, ""},
    {{"showBorrowers", "222"}, ""},
    {{"showBorrowers", "0306406152"}, ""},
    {{"stulogin"}, "ann\npw\n1\n3\n"},
    {{"emplogin"}, "eve\npe\n2\n102\n0306406152\n04-01-2027\n18-01-2027\n3\n"},
    {{"bookReturn"}, "101\n" + thirteen + "\n04-01-2027\n"},
    {{"renew", "101", thirteen, "20-01-2027"}, ""},
};

}  // namespace

TEST(KeyIndex, PointOperationsAnswerAsTheScanDoes) {
  for (const Point& p : points) {
    SCOPED_TRACE(p.arguments[0]);
    test::TempDir scanned, indexed;
    fillFolder(scanned);
    fillFolder(indexed);
    buildIndexes(indexed);
    ASSERT_TRUE(test::exists(indexed.file(std::string(lib::issueFileName) + ".idx")));
    // Twice: a writer's second run reads the indexes its first one kept.
    for (int run = 0; run < 2; ++run) {
      removeIndexes(scanned);
      test::Result expected = test::operation(scanned, p.arguments, p.input);
      test::Result got = test::operation(indexed, p.arguments, p.input);
      EXPECT_EQ(got.out, expected.out);
      EXPECT_EQ(got.err, expected.err);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(dataOf(indexed), dataOf(scanned));
      InFolder in(indexed);
      for (const lib::DataFile& file : lib::dataFiles)
        if (file.keyed()) {
          EXPECT_EQ(lib::keyindex::stateOf(file), lib::keyindex::State::current) << file.name;
        }
    }
  }
}

// A data file copied over by hand keeps its inode, and its new records are
// the answers.
TEST(KeyIndex, AFileCopiedOverItsIndexGivesItsOwnAnswers) {
  test::TempDir dir;
  fillFolder(dir);
  buildIndexes(dir);
  const std::string issues = dir.file(lib::issueFileName);
  const lib::FileId before = test::idOf(issues);
  std::string bytes = test::readFile(issues);
  // Ann's first loan becomes Bob's, the file's size the same.
  std::string bobs = test::bytesOf(test::issue("222", 102, {1, 12, 2026}, {15, 12, 2026}));
  bytes.replace(0, bobs.size(), bobs);
  test::writeFile(issues, bytes);
  ASSERT_EQ(test::idOf(issues).inode, before.inode);
  EXPECT_EQ(test::operation(dir, {"showIssuedBooks", "102"}).out,
            "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') +
                "\n222 \t 102 \t 01-12-2026 \t 15-12-2026\n222 \t 102 \t 03-01-2027 \t 17-01-2027\n");
}

// With the index, the loans of one student are read and no other record:
// the bytes strace sees read from the file are theirs.
TEST(KeyIndex, ALookupReadsOnlyTheRecordsOfItsKey) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  const struct {
    std::vector<std::string> operation;
    const char* file;  // whose reads are counted
    std::size_t bytes;
  } lookups[] = {
      {{"showIssuedBooks", "101"}, lib::issueFileName, 2 * lib::bookStuMap::size},
      // The book's one borrower's name: their record, not the 2,002.
      {{"showBorrowers", thirteen}, lib::studentFileName, lib::student::size},
  };
  test::TempDir dir;
  fillFolder(dir);
  buildIndexes(dir);
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.operation[0]);
    test::TempDir outside;
    std::vector<std::string> arguments{
        "-f", "-e", "trace=read,pread64", "-P", dir.file(lookup.file), "-o", outside.file("trace"), LIBRARY_OP_EXE};
    arguments.insert(arguments.end(), lookup.operation.begin(), lookup.operation.end());
    test::Result traced = test::run(test::strace, arguments, dir.path(), "", {test::leaksUnchecked()});
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::size_t bytes = 0;
    std::istringstream lines(test::readFile(outside.file("trace")));
    for (std::string line; std::getline(lines, line);)
      if (std::size_t result = line.rfind(") = "); result != std::string::npos)
        bytes += std::stoul(line.substr(result + 4));
    EXPECT_EQ(bytes, lookup.bytes);
  }
}
