// Hostile key indexes: a link to a file elsewhere, a FIFO, another
// account's file, or one crafted with every checksum right that leaves a
// record out, names the wrong records or records past the end. None is
// followed: each answer is the scan's, and nothing elsewhere is read as an
// index, written or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "index/key_index.h"
#include "records/registry.h"
#include "support.h"

namespace {

const char* const setpriv = "/usr/bin/setpriv";
constexpr uid_t nobody = 65534;

const lib::DataFile& loans = lib::dataFileOf<lib::bookStuMap>();

const std::vector<lib::bookStuMap> theLoans{test::issue("111", 101, {1, 12, 2026}, {15, 12, 2026}),
                                            test::issue("222", 102, {2, 12, 2026}, {16, 12, 2026}),
                                            test::issue("333", 101, {3, 12, 2026}, {17, 12, 2026})};

// The index of the loans as `described` holds them, then the file given
// the real loans and the index restamped for it: what anyone who could write the
// folder could leave there.
void craft(const test::TempDir& dir, const std::vector<lib::bookStuMap>& described) {
  char here[4096];
  std::string was = ::getcwd(here, sizeof here) ? here : "/";
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  test::writeFile(dir.file(loans.name), test::bytesOf(described));
  ASSERT_TRUE(lib::keyindex::rebuild(loans).ok());
  test::writeFile(dir.file(loans.name), test::bytesOf(theLoans));
  ASSERT_TRUE(lib::keyindex::restamp(loans).ok());
  ASSERT_EQ(::chdir(was.c_str()), 0);
}

test::Result runAs(uid_t uid, const test::TempDir& dir, const std::vector<std::string>& arguments) {
  if (uid == ::geteuid()) return test::operation(dir, arguments);
  std::vector<std::string> command{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups",
                                   LIBRARY_OP_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test::run(setpriv, command, dir.path());
}

struct Victim {
  std::string bytes;
  mode_t mode = 0;
  bool operator==(const Victim&) const = default;
};
Victim victimAt(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0) << path;
  return {test::readFile(path), file.st_mode & 07777};
}

TEST(HostileIndex, NoneIsFollowedAndEachAnswerIsTheScans) {
  const std::vector<lib::bookStuMap> withoutAnnsLast(theLoans.begin(), theLoans.end() - 1);
  // Each leaves, at the index's name, a thing that would answer wrong if it
  // were read: `elsewhere` is where a link points.
  const struct {
    const char* what;
    std::function<void(const test::TempDir& dir, const std::string& elsewhere)> plant;
  } cases[] = {
      {"a symbolic link to an index that leaves a loan out",
       [](const test::TempDir& dir, const std::string& elsewhere) {
         ASSERT_EQ(::rename(dir.file(loans.indexName).c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file(loans.indexName).c_str()), 0);
       }},
      {"a hard link to an index that leaves a loan out",
       [](const test::TempDir& dir, const std::string& elsewhere) {
         ASSERT_EQ(::rename(dir.file(loans.indexName).c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(::link(elsewhere.c_str(), dir.file(loans.indexName).c_str()), 0);
       }},
      {"another account's index that leaves a loan out",
       [](const test::TempDir& dir, const std::string&) {
         ASSERT_EQ(::chown(dir.file(loans.indexName).c_str(), nobody, nobody), 0);
       }},
      {"a FIFO",
       [](const test::TempDir& dir, const std::string&) {
         ASSERT_EQ(::unlink(dir.file(loans.indexName).c_str()), 0);
         ASSERT_EQ(::mkfifo(dir.file(loans.indexName).c_str(), 0644), 0);
       }},
  };
  const bool root = ::geteuid() == 0 && test::exists(setpriv);
  if (!root) GTEST_SKIP() << "another account's index and a reader of another account need root and setpriv";
  for (const auto& c : cases) {
    for (uid_t reader : {uid_t{0}, nobody}) {
      SCOPED_TRACE(std::string(c.what) + (reader == 0 ? ", read by root" : ", read by another account"));
      test::TempDir dir, scanned, outside;
      ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      test::writeFile(scanned.file(loans.name), test::bytesOf(theLoans));
      craft(dir, withoutAnnsLast);
      const std::string elsewhere = outside.file("victim");
      c.plant(dir, elsewhere);
      const bool linked = test::exists(elsewhere);
      const Victim was = linked ? victimAt(elsewhere) : Victim{};
      test::Result expected = test::operation(scanned, {"showIssuedBooks", "101"});
      ASSERT_NE(expected.out.find("333"), std::string::npos);
      test::Result got = runAs(reader, dir, {"showIssuedBooks", "101"});
      EXPECT_FALSE(got.hung);
      EXPECT_EQ(got.out, expected.out);
      EXPECT_EQ(got.status, 0) << got.err;
      // A writer puts its own index in the name's place; what a link named
      // stays as it was.
      if (reader == 0) {
        test::Result renewed = test::operation(dir, {"renew", "101", "333", "20-01-2027"});
        EXPECT_FALSE(renewed.hung);
        EXPECT_EQ(runAs(reader, dir, {"showIssuedBooks", "102"}).out,
                  test::operation(scanned, {"showIssuedBooks", "102"}).out);
      }
      if (linked) {
        EXPECT_EQ(victimAt(elsewhere), was);
      }
    }
  }
}

// Crafted by the folder's owner, with every checksum right: naming the
// wrong records or records past the file's end, it is not followed.
TEST(HostileIndex, OneNamingTheWrongRecordsOrPastTheEndAnswersAsTheScan) {
  std::vector<lib::bookStuMap> longer = theLoans;
  longer.insert(longer.begin(), test::issue("000", 999, {1, 1, 2026}, {2, 1, 2026}));
  const struct {
    const char* what;
    std::vector<lib::bookStuMap> described;
  } cases[] = {
      {"the wrong records", {theLoans[1], theLoans[0], theLoans[2]}},
      {"records past the end", longer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, scanned;
    test::writeFile(scanned.file(loans.name), test::bytesOf(theLoans));
    craft(dir, c.described);
    for (const char* enrollNo : {"101", "102", "999"})
      EXPECT_EQ(test::operation(dir, {"showIssuedBooks", enrollNo}).out,
                test::operation(scanned, {"showIssuedBooks", enrollNo}).out)
          << enrollNo;
  }
}

}  // namespace
