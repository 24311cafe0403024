// Files in the data folder that the library did not leave as they are now:
// a data file put back by hand after a writer was killed, a journal or a
// temporary that is a link or a FIFO, a folder another account owns, and a
// backup cut short or changed. None of them is written through, waited on
// or taken for what it is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/format.h"
#include "records/registry.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

using test::strace;

const char* const setpriv = "/usr/bin/setpriv";
constexpr uid_t nobody = 65534;

// A file's bytes and what `ls -l` shows of it.
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::lstat(path.c_str(), &file), 0) << path;
  return {test::readFile(path), file.st_mode & 07777, file.st_uid, file.st_gid};
}

std::ostream& operator<<(std::ostream& out, const FileState& f) {
  return out << f.bytes.size() << " bytes, mode " << std::oct << f.mode << std::dec << ", " << f.owner << ":"
             << f.group;
}

// Every name in `directory` with its bytes ("(not a regular file)" for a
// FIFO and the like).
using Contents = std::map<std::string, std::string>;

Contents contents(const std::string& directory) {
  Contents files;
  for (const auto& entry : fs::directory_iterator(directory))
    files[entry.path().filename()] = entry.is_regular_file() ? test::readFile(entry.path()) : "(not a regular file)";
  return files;
}

// The names that differ between two of those, one a line; empty when none
// does. Bytes are compared, and only names shown.
std::string changes(const Contents& was, const Contents& now) {
  std::string text;
  for (const auto& [name, bytes] : was) {
    auto found = now.find(name);
    if (found == now.end())
      text += name + ": gone\n";
    else if (found->second != bytes)
      text += name + ": changed\n";
  }
  for (const auto& [name, bytes] : now)
    if (!was.count(name)) text += name + ": new\n";
  return text;
}

void copyFolder(const std::string& from, const std::string& to) {
  for (const auto& entry : fs::directory_iterator(from))
    fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(), fs::copy_options::overwrite_existing);
}

// The ways a copy is put back by hand: `cp`, which rewrites the file in
// place (the same inode), `mv` of a new file over it, and `rm` then `cp`,
// whose new file may be given the inode the removed one had.
enum class PutBack { cp, mv, rmcp };

const char* nameOf(PutBack how) { return how == PutBack::cp ? "cp" : how == PutBack::mv ? "mv" : "rm and cp"; }

void putBack(const std::string& path, const std::string& bytes, PutBack how) {
  std::string written = how == PutBack::mv ? path + ".by-hand" : path;
  if (how == PutBack::rmcp) ::unlink(path.c_str());
  int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << written;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::close(fd), 0);
  if (how == PutBack::mv) {
    ASSERT_EQ(::rename(written.c_str(), path.c_str()), 0);
  }
}

// Whether the intent pending in the journal in `dir` still has a step to do
// on `file`: a change or an append on it, or a rename onto it that has not
// been made (its new file is still there).
bool pendingFor(const test::TempDir& dir, const std::string& file) {
  std::string journal = test::readFile(dir.file(lib::journalFileName));
  lib::JournalContents found = lib::decodeJournal({journal.data(), journal.size()});
  if (found.kind != lib::JournalContents::pending) return false;
  const lib::Intent& intent = found.intent;
  return std::any_of(intent.appends.begin(), intent.appends.end(), [&](const auto& a) { return a.file == file; }) ||
         std::any_of(intent.changes.begin(), intent.changes.end(), [&](const auto& c) { return c.file == file; }) ||
         std::any_of(intent.renames.begin(), intent.renames.end(),
                     [&](const auto& r) { return r.to == file && test::exists(dir.file(r.from)); });
}

bool waitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One use of library-op: its arguments and what is typed into it.
struct Step {
  std::vector<std::string> arguments;
  std::string input;
};

const std::string issueDune = "101\n111\n01-02-2024\n15-02-2024\n";
const Step issueOfDune{{"bookRelease"}, issueDune};
const Step returnOfDune{{"bookReturn"}, "101\n111\n03-03-2024\n"};
const Step ulyssesEntered{{"bookEntry"}, "Ulysses\nJoyce\n333\n2\n3\nn\n"};

// A student, Dune (5 copies) and Emma (4), one issue of Emma and its return.
void fillLibrary(const test::TempDir& dir) {
  const Step steps[] = {
      {{"registerstu"}, "Ann\nann\npw\n20 3 101\nn\n"},
      {{"bookEntry"}, "Dune\nHerbert\n111\n5\n9.5\ny\nEmma\nAusten\n222\n4\n2\nn\n"},
      {{"bookRelease"}, "101\n222\n01-01-2024\n15-01-2024\n"},
      {{"bookReturn"}, "101\n222\n10-01-2024\n"},
  };
  for (const Step& step : steps) {
    test::Result result = test::operation(dir, step.arguments, step.input);
    ASSERT_EQ(result.status, 0) << step.arguments[0] << ": " << result.err;
  }
}

// ---------------------------------------------------------------------------
// A writer killed at any of its flushes, then a file it was writing put back
// by hand from a copy taken before one or more earlier operations: the next
// start leaves the file exactly as it was put back, and says so when it had
// a step left to do on it.

struct HandRestore {
  const char* name;
  std::vector<Step> earlier;  // between the copy and the killed operation
  Step killed;                // "CSV" in its arguments stands for the imported file
  std::vector<std::string> files;
  std::vector<std::string> removed = {};  // before the killed operation, which makes them again
  // A file that the killed operation made, rewritten in place, cannot be
  // told from its own torn append: it is not put back by `cp`.
  std::vector<PutBack> ways = {PutBack::cp, PutBack::mv, PutBack::rmcp};
};

// Runs `step` in `dir` under strace, which kills it at call `when` of
// `flush`; "CSV" in its arguments is `csv`.
test::Result runKilled(const Step& step, const std::string& csv, const char* flush, int when,
                       const test::TempDir& dir) {
  std::vector<std::string> arguments{"-f",
                                     "-o",
                                     "/dev/null",
                                     "-e",
                                     "inject=" + std::string(flush) + ":signal=SIGKILL:when=" + std::to_string(when),
                                     LIBRARY_OP_EXE};
  for (const std::string& argument : step.arguments) arguments.push_back(argument == "CSV" ? csv : argument);
  return test::run(strace, arguments, dir.path(), step.input, {test::leaksUnchecked()});
}

TEST(HandRestore, AFilePutBackAfterAKilledWriterIsLeftAsItIsPutBack) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir base, outside;
  fillLibrary(base);
  const Contents copies = contents(base.path());
  test::writeFile(outside.file("books.csv"), "name,author,isbn,quantity,costPerUnit\nA,B,901,1,1\nC,D,902,2,2\n");

  // Each copy put back differs where the killed operation writes from what
  // it found there and from what it writes: Dune's count is neither, the
  // files it appends to are shorter, the one it replaces holds other books.
  const HandRestore cases[] = {
      {"an issue, after an earlier issue of the book",
       {issueOfDune},
       issueOfDune,
       {"book_rec.dat", "book_stu_map_rec.dat"}},
      {"a return, after three issues and a return of the book",
       {issueOfDune, issueOfDune, issueOfDune, returnOfDune},
       returnOfDune,
       {"book_rec.dat", "book_return_rec.dat"}},
      {"an edit, after an issue of the book", {issueOfDune}, {{"editBook", "111"}, "\n\n9\n\n"}, {"book_rec.dat"}},
      {"a deletion, after an earlier book entry", {ulyssesEntered}, {{"deleteBook", "222"}, "y\n"}, {"book_rec.dat"}},
      {"an import, after an earlier book entry", {ulyssesEntered}, {{"import", "books", "CSV"}, ""}, {"book_rec.dat"}},
      // The loan file the copy holds is the same size as the one the issue
      // makes: only its birth tells it from that one when it gets the
      // removed file's inode again.
      {"the first issue, after the loan file was removed",
       {},
       issueOfDune,
       {"book_stu_map_rec.dat"},
       {"book_stu_map_rec.dat"},
       {PutBack::mv, PutBack::rmcp}},
  };
  bool reusedSeen = false;
  for (const HandRestore& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir before;
    copyFolder(base.path(), before.path());
    for (const Step& step : c.earlier) {
      ASSERT_EQ(test::operation(before, step.arguments, step.input).status, 0) << step.arguments[0];
    }
    for (const std::string& file : c.removed) ASSERT_EQ(::unlink(before.file(file).c_str()), 0) << file;
    for (const std::string& file : c.files) ASSERT_NE(test::readFile(before.file(file)), copies.at(file)) << file;
    int kills = 0, pendings = 0, reused = 0;
    for (const char* flush : {"fdatasync", "fsync"}) {
      bool completed = false;
      for (int when = 1; !completed; ++when) {
        ASSERT_LE(when, 20) << flush << " is called without end";
        for (const std::string& file : c.files) {
          for (PutBack how : c.ways) {
            std::string what = std::string("killed at ") + flush + " " + std::to_string(when) + ", " + file +
                               " put back by " + nameOf(how);
            SCOPED_TRACE(what);
            test::TempDir dir;
            copyFolder(before.path(), dir.path());
            test::Result killed = runKilled(c.killed, outside.file("books.csv"), flush, when, dir);
            if (killed.status != 0 && killed.err.find("ptrace") != std::string::npos)
              GTEST_SKIP() << "strace cannot trace here: " << killed.err;
            if (killed.status == 0) {
              completed = true;  // no flush left to kill it at
              break;
            }
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            ++kills;
            bool pending = pendingFor(dir, file);
            pendings += pending;
            const lib::FileId was = test::idOf(dir.file(file));
            putBack(dir.file(file), copies.at(file), how);
            const lib::FileId now = test::idOf(dir.file(file));
            reused += how == PutBack::rmcp && pending && now.inode == was.inode && now.device == was.device;

            test::Result start = test::operation(dir, {"showallbooks"});
            EXPECT_EQ(start.status, 0);
            EXPECT_EQ(
                start.err,
                pending ? "library-op: " + file + " was replaced since an unfinished change; left as it is\n" : "");
            EXPECT_EQ(test::readFile(dir.file(file)), copies.at(file));
            // Said once: the intent is settled.
            EXPECT_EQ(test::operation(dir, {"showallbooks"}).err, "");
          }
          if (completed) break;
        }
      }
    }
    // Else the start never had anything to do on a file put back.
    EXPECT_GT(pendings, 0) << "no kill left a step pending";
    std::printf(
        "[ put back ] %s: %d kills, %d with a step pending on the file put back, %d of them given its inode "
        "again by rm and cp\n",
        c.name, kills, pendings, reused);
    std::fflush(stdout);
    if (!c.removed.empty()) reusedSeen = reusedSeen || reused > 0;
  }
  if (!reusedSeen)
    GTEST_SKIP() << "checked, but this file system gave no file copied back after rm the inode it had, which is "
                    "what a birth time has to tell apart";
}

// ---------------------------------------------------------------------------
// The journal or the writers' lock, a link to a file outside the folder: no
// writer writes through it, or locks it, and check names it.

TEST(LinkedJournal, WritersRefuseAndTheFileLinkedIsUnchanged) {
  const Step writers[] = {
      {{"registerstu"}, "Bob\nbob\npb\n21 4 102\nn\n"},
      issueOfDune,
      {{"editBook", "111"}, "\n\n9\n\n"},
      {{"deleteBook", "222"}, "y\n"},
  };
  for (const char* linked : {lib::journalFileName, lib::lockFileName}) {
    for (const Step& writer : writers) {
      SCOPED_TRACE(std::string(linked) + ", " + writer.arguments[0]);
      test::TempDir dir, elsewhere;
      fillLibrary(dir);
      std::string victim = elsewhere.file("victim");
      test::writeFile(victim, "another file's own bytes\n");
      ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(victim.c_str(), nobody, nobody), 0);
      }
      const FileState was = stateOf(victim);
      ASSERT_EQ(::unlink(dir.file(linked).c_str()), 0);
      ASSERT_EQ(::link(victim.c_str(), dir.file(linked).c_str()), 0);
      const auto before = contents(dir.path());

      test::Result result = test::operation(dir, writer.arguments, writer.input);
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err, "");
      std::istringstream lines(result.err);
      for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find(linked), std::string::npos) << line;
      EXPECT_EQ(stateOf(victim), was);
      EXPECT_EQ(changes(before, contents(dir.path())), "");
      test::Result checked = test::operation(dir, {"check"});
      EXPECT_NE(checked.out.find(std::string(linked) +
                                 ": another name is linked to it, so no operation can write; remove it\n"),
                std::string::npos)
          << checked.out;
    }
  }
}

// ---------------------------------------------------------------------------
// A link or a FIFO where a restore, a deletion or an index's rebuild makes
// its temporary: the operation does what it does without it, and a file
// linked is unchanged.

TEST(Temporaries, ALinkOrFifoInTheirPlaceIsNeitherWrittenNorWaitedOn) {
  enum class Planted { hardLink, symbolicLink, fifo };
  struct Case {
    const char* what;
    Planted planted;
    const char* name;
    Step step;
  };
  const Step restore{{"restore", "BACKUP"}, "y\n"}, deletion{{"deleteBook", "222"}, "y\n"};
  const Case cases[] = {
      {"a restore's, a hard link", Planted::hardLink, "stu_rec.dat.restoring", restore},
      {"a restore's, a symbolic link", Planted::symbolicLink, "stu_rec.dat.restoring", restore},
      {"a restore's, a FIFO", Planted::fifo, "stu_rec.dat.restoring", restore},
      {"a deletion's, a hard link", Planted::hardLink, "book_rec.dat.new", deletion},
      {"a deletion's, a symbolic link", Planted::symbolicLink, "book_rec.dat.new", deletion},
      {"a deletion's, a FIFO", Planted::fifo, "book_rec.dat.new", deletion},
      // The deletion's rename rebuilds the book file's key index.
      {"an index rebuild's, a hard link", Planted::hardLink, "book_rec.dat.idx.new", deletion},
      {"an index rebuild's, a symbolic link", Planted::symbolicLink, "book_rec.dat.idx.new", deletion},
      {"an index rebuild's, a FIFO", Planted::fifo, "book_rec.dat.idx.new", deletion},
  };
  // The data files alone: the journals' and the key indexes' bytes name
  // other inodes.
  auto dataFiles = [](const test::TempDir& dir) {
    auto files = contents(dir.path());
    files.erase(lib::journalFileName);
    for (const lib::DataFile& file : lib::dataFiles)
      if (file.keyed()) files.erase(file.indexName);
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, twin, backups, elsewhere;
    fillLibrary(dir);
    std::string backup = backups.file("b");
    ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
    ASSERT_EQ(test::operation(dir, ulyssesEntered.arguments, ulyssesEntered.input).status, 0);
    copyFolder(dir.path(), twin.path());
    std::vector<std::string> arguments = c.step.arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("BACKUP"), backup);
    // What the operation does where nothing is planted.
    test::Result expected = test::operation(twin, arguments, c.step.input);
    ASSERT_EQ(expected.status, 0) << expected.err;

    std::string victim = elsewhere.file("victim"), planted = dir.file(c.name);
    test::writeFile(victim, "another file's own bytes\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
    const FileState was = stateOf(victim);
    switch (c.planted) {
      case Planted::hardLink:
        ASSERT_EQ(::link(victim.c_str(), planted.c_str()), 0);
        break;
      case Planted::symbolicLink:
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        break;
      case Planted::fifo:
        ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
        break;
    }
    test::Result result = test::operation(dir, arguments, c.step.input);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(changes(dataFiles(twin), dataFiles(dir)), "");
    EXPECT_EQ(stateOf(victim), was);
  }
}

// ---------------------------------------------------------------------------
// Root at work in a folder that the library's account owns leaves every
// file it makes there to that account, which then goes on writing.

TEST(Owners, RootInAFolderAnotherAccountOwnsLeavesItsFilesToThatAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give the folder to another account";
  if (!test::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv to run as the folder's owner";
  test::TempDir dir, backups, source;
  ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
  auto asOwner = [&](const Step& step) {
    std::vector<std::string> arguments{"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE};
    arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
    return test::run(setpriv, arguments, dir.path(), step.input);
  };
  auto expectOwnersFiles = [&] {
    for (const auto& [name, bytes] : contents(dir.path())) {
      FileState file = stateOf(dir.file(name));
      EXPECT_EQ(file.owner, nobody) << name;
      EXPECT_EQ(file.group, nobody) << name;
    }
  };

  // A backup is the first to use the folder: it makes the journal.
  test::Result backedUp = test::operation(dir, {"backup", backups.file("empty")});
  ASSERT_EQ(backedUp.status, 0) << backedUp.err;
  ASSERT_TRUE(test::exists(dir.file(lib::journalFileName)));
  test::Result entered = test::operation(dir, {"bookEntry"}, "Dune\nHerbert\n111\n5\n9.5\nn\n");
  ASSERT_EQ(entered.status, 0) << entered.err;
  expectOwnersFiles();
  test::Result registered = asOwner({{"registerstu"}, "Ann\nann\npw\n20 3 101\nn\n"});
  EXPECT_EQ(registered.err, "");
  EXPECT_EQ(registered.status, 0);

  // A restore that brings the files the folder lacks.
  fillLibrary(source);
  ASSERT_EQ(test::operation(source, {"backup", backups.file("full")}).status, 0);
  test::Result restored = test::operation(dir, {"restore", backups.file("full")}, "y\n");
  ASSERT_EQ(restored.status, 0) << restored.err;
  for (const char* name : {"book_stu_map_rec.dat", "book_return_rec.dat"})
    EXPECT_EQ(test::readFile(dir.file(name)), test::readFile(source.file(name))) << name;
  expectOwnersFiles();
  test::Result issued = asOwner(issueOfDune);
  EXPECT_EQ(issued.err, "");
  EXPECT_EQ(issued.status, 0);
  expectOwnersFiles();
}

// ---------------------------------------------------------------------------
// A backup that is not whole, or not what its manifest says, is refused in
// one line, and nothing in the data folder changes.

TEST(Backup, OneCutShortOrChangedSinceIsRefusedAndNothingReplaced) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed, to kill a backup part-way";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  struct Case {
    const char* what;
    std::function<void(const test::TempDir& dir, const std::string& backup)> make;
    std::string err;
  };
  auto made = [](const test::TempDir& dir, const std::string& backup) {
    ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
  };
  const Case cases[] = {
      {"killed as it made its manifest",
       [](const test::TempDir& dir, const std::string& backup) {
         test::Result killed = test::run(strace,
                                         {"-f", "-o", "/dev/null", "-P", "library.manifest", "-e",
                                          "inject=openat:signal=SIGKILL", LIBRARY_OP_EXE, "backup", backup},
                                         dir.path(), "", {test::leaksUnchecked()});
         ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
         ASSERT_TRUE(test::exists(backup + "/book_rec.dat"));
       },
       "BACKUP/library.manifest: missing: the backup was stopped before it was complete, or is not one of the "
       "library's"},
      {"its manifest removed",
       [&](const test::TempDir& dir, const std::string& backup) {
         made(dir, backup);
         ASSERT_EQ(::unlink((backup + "/library.manifest").c_str()), 0);
       },
       "BACKUP/library.manifest: missing: the backup was stopped before it was complete, or is not one of the "
       "library's"},
      {"its manifest cut short",
       [&](const test::TempDir& dir, const std::string& backup) {
         made(dir, backup);
         std::string manifest = test::readFile(backup + "/library.manifest");
         test::writeFile(backup + "/library.manifest", manifest.substr(0, manifest.rfind("end ")));
       },
       "BACKUP/library.manifest: damaged"},
      {"a file changed since",
       [&](const test::TempDir& dir, const std::string& backup) {
         made(dir, backup);
         std::string books = test::readFile(backup + "/book_rec.dat");
         books[0] = 'X';
         test::writeFile(backup + "/book_rec.dat", books);
       },
       "BACKUP/book_rec.dat: its bytes are not those the manifest names"},
      {"a file it lists removed",
       [&](const test::TempDir& dir, const std::string& backup) {
         made(dir, backup);
         ASSERT_EQ(::unlink((backup + "/book_return_rec.dat").c_str()), 0);
       },
       "BACKUP/book_return_rec.dat: missing, but the manifest lists it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir, backups;
    fillLibrary(dir);
    std::string backup = backups.file("b");
    c.make(dir, backup);
    ASSERT_EQ(test::operation(dir, ulyssesEntered.arguments, ulyssesEntered.input).status, 0);
    const auto before = contents(dir.path());
    test::Result result = test::operation(dir, {"restore", backup}, "y\n");
    std::string err = c.err;
    err.replace(err.find("BACKUP"), 6, backup);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "library-op: " + err + "; nothing restored\n");
    EXPECT_EQ(changes(before, contents(dir.path())), "");
  }
}

// A file of the backup changed once the question is answered, while the
// restore waits for the writers' lock, is not copied: nothing is replaced.
TEST(Backup, AFileChangedAfterTheAnswerIsNotRestored) {
  test::TempDir dir, backups, io;
  fillLibrary(dir);
  std::string backup = backups.file("b");
  ASSERT_EQ(test::operation(dir, {"backup", backup}).status, 0);
  ASSERT_EQ(test::operation(dir, ulyssesEntered.arguments, ulyssesEntered.input).status, 0);
  const auto before = contents(dir.path());

  int lock = ::open(dir.file(lib::lockFileName).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  test::writeFile(io.file("in"), "y\n");
  pid_t restore = test::startOperation(dir.path(), {"restore", backup}, io.file("in"), io.file("out"));
  ASSERT_GT(restore, 0);
  // Answered and waiting for the lock: its flock shows in the kernel's list
  // of locks as one blocked ("->").
  const std::string byRestore = test::numbered(" ", restore) + " ";
  bool waiting = waitUntil([&] {
    std::istringstream locks(test::readFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(byRestore) != std::string::npos) return true;
    return false;
  });
  std::string books = test::readFile(backup + "/book_rec.dat");
  books[0] = 'X';
  test::writeFile(backup + "/book_rec.dat", books);
  ::close(lock);
  bool hung = false;
  int status = test::waitFor(restore, std::chrono::steady_clock::now() + test::hangGuard, hung);
  ASSERT_TRUE(waiting) << "the restore never waited for the lock";
  EXPECT_FALSE(hung);
  EXPECT_EQ(status, 1);
  std::string out = test::readFile(io.file("out"));
  std::string refusal = "Replace the data files? (y/n) library-op: " + backup +
                        "/book_rec.dat: changed while it was being restored; nothing restored\n";
  EXPECT_EQ(out.substr(out.find("Replace")), refusal);
  EXPECT_EQ(changes(before, contents(dir.path())), "");
}

// ---------------------------------------------------------------------------
// A backup whose files carry a mode of their writer's choosing, or that
// another account wrote, each with its valid manifest: no restore gives a
// file a mode from the backup, and root puts back nothing that anyone but
// itself and the data folder's owner could have written.

// `arguments` of library-op run as `uid` in `folder`: by setpriv when that
// is not this user.
test::Result runAs(uid_t uid, const std::string& folder, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
  if (uid == ::geteuid()) return test::run(LIBRARY_OP_EXE, arguments, folder, input);
  std::vector<std::string> command{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups",
                                   LIBRARY_OP_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test::run(setpriv, command, folder, input);
}

// Gives `folder` and everything in it to `owner` (its group too); nothing
// to do as any user but root.
void giveTree(const std::string& folder, uid_t owner) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0) << folder;
  for (const auto& entry : fs::directory_iterator(folder))
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
}

// Every file of `folder` as `ls -l` shows it, with its bytes.
std::map<std::string, FileState> tree(const std::string& folder) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = stateOf(entry.path());
  return files;
}

TEST(Backup, NoRestoreTakesAModeFromTheBackupNorRootABackupOfAnotherAccount) {
  const bool root = ::geteuid() == 0 && test::exists(setpriv);
  struct Restorer {
    const char* who;
    uid_t uid, folderOwner;
  };
  std::vector<Restorer> restorers{{"this user in its own folder", ::geteuid(), ::geteuid()}};
  if (root) {
    restorers.push_back({"root in the folder of another account", 0, nobody});
    restorers.push_back({"the owner of the folder", nobody, nobody});
  }
  struct Row {
    const char* what;
    bool rootOnly;    // a rule of root's
    bool byStranger;  // backed up by an account neither root nor the folder's owner
    std::function<void(const std::string& source)> plant;                  // before the backup
    std::function<void(const std::string& backup, uid_t stranger)> spoil;  // after it
    std::string err;                                                       // none: restored
  };
  auto chmodded = [](const char* name, mode_t mode) {
    return [=](const std::string& backup, uid_t) { ASSERT_EQ(::chmod((backup + "/" + name).c_str(), mode), 0); };
  };
  const std::string badMode = ": a data file has no set-id, sticky or execute bit";
  const std::string foreign = ", neither root nor the owner of the data folder";
  const Row rows[] = {
      {"stu_rec.dat an executable padded to whole records, mode 4755", false, false,
       [](const std::string& source) {
         std::string program = test::readFile("/bin/true");
         program.resize((program.size() / 72 + 1) * 72, '\0');
         test::writeFile(source + "/stu_rec.dat", program);
       },
       chmodded("stu_rec.dat", 04755), "BACKUP/stu_rec.dat: mode 4755" + badMode},
      {"book_rec.dat set-group-id", false, false, nullptr, chmodded("book_rec.dat", 02644),
       "BACKUP/book_rec.dat: mode 2644" + badMode},
      {"book_stu_map_rec.dat sticky", false, false, nullptr, chmodded("book_stu_map_rec.dat", 01644),
       "BACKUP/book_stu_map_rec.dat: mode 1644" + badMode},
      {"book_return_rec.dat executable by others", false, false, nullptr, chmodded("book_return_rec.dat", 0645),
       "BACKUP/book_return_rec.dat: mode 645" + badMode},
      {"hold_rec.dat set-user-id", false, false,
       [](const std::string& source) {
         lib::hold waiting;
         waiting.isbn = test::text("222");
         waiting.enrollNo = 101;
         waiting.event = lib::hold::placed;
         test::writeFile(source + "/hold_rec.dat", test::bytesOf(waiting));
       },
       chmodded("hold_rec.dat", 04644), "BACKUP/hold_rec.dat: mode 4644" + badMode},
      {"every file 0666", false, false, nullptr,
       [](const std::string& backup, uid_t) {
         for (const auto& entry : fs::directory_iterator(backup))
           ASSERT_EQ(::chmod(entry.path().c_str(), 0666), 0) << entry.path();
       },
       ""},
      {"made by another account", true, true, nullptr, nullptr, "BACKUP: owned by user STRANGER" + foreign},
      {"stu_rec.dat another account's", true, false, nullptr,
       [](const std::string& backup, uid_t stranger) {
         ASSERT_EQ(::chown((backup + "/stu_rec.dat").c_str(), stranger, stranger), 0);
       },
       "BACKUP/stu_rec.dat: owned by user STRANGER" + foreign},
  };
  for (const Restorer& restorer : restorers) {
    const uid_t stranger = restorer.folderOwner == nobody ? 1 : nobody;
    for (const Row& row : rows) {
      if (row.rootOnly && restorer.uid != 0) continue;
      SCOPED_TRACE(std::string(row.what) + ", restored by " + restorer.who);
      // The backup, taken by whoever the row says, of a library with every
      // data file.
      const uid_t maker = row.byStranger ? stranger : restorer.folderOwner;
      test::TempDir source, backups;
      fillLibrary(source);
      ASSERT_EQ(test::operation(source, {"registeremp"}, "Al\nal\npw\n9\n01-01-1980\nn\n").status, 0);
      if (row.plant) row.plant(source.path());
      giveTree(source.path(), maker);
      giveTree(backups.path(), maker);
      const std::string backup = backups.file("b");
      test::Result made = runAs(maker, source.path(), {"backup", backup});
      ASSERT_EQ(made.status, 0) << made.err;
      if (row.spoil) row.spoil(backup, stranger);
      // The data folder: two files missing, the others with modes of their own.
      test::TempDir dir;
      fillLibrary(dir);
      ASSERT_EQ(::unlink(dir.file("book_return_rec.dat").c_str()), 0);
      ASSERT_EQ(::chmod(dir.file("stu_rec.dat").c_str(), 0600), 0);
      ASSERT_EQ(::chmod(dir.file("book_rec.dat").c_str(), 0640), 0);
      ASSERT_EQ(::chmod(dir.file("book_stu_map_rec.dat").c_str(), 0644), 0);
      giveTree(dir.path(), restorer.folderOwner);
      const auto before = tree(dir.path());

      test::Result result = runAs(restorer.uid, dir.path(), {"restore", backup}, "y\n");
      if (!row.err.empty()) {
        std::string err = row.err;
        err.replace(err.find("BACKUP"), 6, backup);
        if (auto at = err.find("STRANGER"); at != std::string::npos) err.replace(at, 8, std::to_string(stranger));
        EXPECT_EQ(result.err, "library-op: " + err + "; nothing restored\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(tree(dir.path()), before);
        continue;
      }
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      const gid_t group = restorer.folderOwner;  // each account here has the group of its number
      const struct {
        const char* name;
        mode_t mode;
      } modes[] = {{"stu_rec.dat", 0600},  // the data file's
                   {"emp_rec.dat", 0600},  // missing: the library's own for a file of passwords
                   {"book_rec.dat", 0640},
                   {"book_stu_map_rec.dat", 0644},
                   {"book_return_rec.dat", 0644}};  // missing: the library's own
      for (const auto& m : modes) {
        FileState want{test::readFile(backup + "/" + m.name), m.mode, restorer.folderOwner, group};
        EXPECT_EQ(stateOf(dir.file(m.name)), want) << m.name;
      }
    }
  }
  if (!root) GTEST_SKIP() << "checked as this user only: root's rules and another account need root and setpriv";
}

// ---------------------------------------------------------------------------
// Copies a killed operation left, two with the students' passwords and the
// private journal with a record's: check names them; a reader who may not
// take the writers' lock leaves them as they are; the next start of a plain
// `library` that may wipes those with passwords (a descriptor opened on
// them before reads zeros) and removes them all.

TEST(Leftovers, CheckNamesThemAndTheNextStartThatMayWriteWipesThem) {
  test::TempDir dir;
  fillLibrary(dir);
  const std::string students = test::readFile(dir.file("stu_rec.dat"));
  const std::map<std::string, std::string> planted = {
      {"stu_rec.dat.new", students},
      {"stu_rec.dat.restoring", students},
      {"book_rec.dat.new", test::readFile(dir.file("book_rec.dat"))},
      {"library.journal.private", "LIBPRIV1" + std::string(16, '\1') + students + students},
  };
  for (const auto& [name, bytes] : planted) test::writeFile(dir.file(name), bytes);
  const std::string left =
      ": left by an operation that was stopped; the next start by a user who may write the data files removes it\n";
  test::Result checked = test::operation(dir, {"check"});
  EXPECT_EQ(checked.out, "stu_rec.dat.new" + left + "stu_rec.dat.restoring" + left + "book_rec.dat.new" + left +
                             "library.journal.private" + left + "4 problems found\n");
  EXPECT_EQ(checked.status, 1);

  const bool otherUser = ::geteuid() == 0 && test::exists(setpriv);
  if (otherUser) {
    // A folder it may write: the lock, not the folder, decides.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const Contents before = contents(dir.path());
    auto asReader = [&](const char* program, std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      return test::run(setpriv, arguments, dir.path());
    };
    asReader(LIBRARY_EXE, {});
    EXPECT_EQ(changes(before, contents(dir.path())), "");
    checked = asReader(LIBRARY_OP_EXE, {"check"});
    EXPECT_NE(checked.out.find("stu_rec.dat.new: left by an operation that was stopped, or made by one at work: "
                               "library.lock, which would tell, cannot be opened (Permission denied)\n"),
              std::string::npos)
        << checked.out;
    EXPECT_EQ(changes(before, contents(dir.path())), "");
  }

  std::map<std::string, int> early;
  for (const auto& [name, bytes] : planted) early[name] = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
  test::Result started = test::library(dir);
  EXPECT_EQ(started.err, "");
  EXPECT_EQ(started.status, 0);
  for (const auto& [name, bytes] : planted) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(test::exists(dir.file(name)));
    std::string seen(bytes.size(), 'x');
    ASSERT_EQ(::pread(early[name], seen.data(), seen.size(), 0), static_cast<ssize_t>(bytes.size()));
    // The book copy holds no password: removed as it is.
    EXPECT_EQ(seen, name == "book_rec.dat.new" ? bytes : std::string(bytes.size(), '\0'));
    ::close(early[name]);
  }
  checked = test::operation(dir, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  if (!otherUser) GTEST_SKIP() << "a reader who may not take the lock was not tried: that needs root and setpriv";
}

// ---------------------------------------------------------------------------
// A copy another account left where a deletion makes its temporary, in a
// sticky folder of root's, where only that account may remove it: the
// deletion removes a stale copy before it makes its own, so that what it
// says is that it may not remove this one, and it changes nothing.

TEST(Temporaries, AStaleCopyOfAnotherAccountInAStickyFolderIsRemovedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to leave a copy of another account";
  if (!test::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv to run as the library's account";
  constexpr uid_t library = 65534;
  test::TempDir dir;
  fillLibrary(dir);
  giveTree(dir.path(), library);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const std::string stale = dir.file("book_rec.dat.new");
  test::writeFile(stale, "a stale copy\n");
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(stale.c_str(), 65533, 65533), 0);
  const Contents before = contents(dir.path());
  test::Result result = runAs(library, dir.path(), {"deleteBook", "222"}, "y\n");
  // Not permitted to remove it, rather than the new copy's "File exists".
  EXPECT_EQ(result.err,
            "library-op: could not delete the record from book_rec.dat: book_rec.dat.new: Operation not permitted\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(changes(before, contents(dir.path())), "");
}

// What check calls left over: a temporary no writer at work holds and no
// pending intent names, whatever a finished one named; a killed password
// edit's private part is the pending intent's, said once, with it.
TEST(Leftovers, CheckCallsLeftOverOnlyWhatNoWriterNorPendingIntentHolds) {
  const std::string left =
      ": left by an operation that was stopped; the next start by a user who may write the data files removes it\n";
  const struct {
    const char* what;
    bool writerAtWork;
    std::function<void(const test::TempDir&)> leave;
    std::string out;
    int status;
  } cases[] = {
      {"a writer at work", true,
       [](const test::TempDir& dir) {
         test::writeFile(dir.file("book_rec.dat.new"), test::readFile(dir.file("book_rec.dat")));
         test::writeFile(dir.file("stu_rec.dat.new"), test::readFile(dir.file("stu_rec.dat")));
       },
       "5 records checked, no problems found\n", 0},
      {"a temporary a finished intent named", false,
       [](const test::TempDir& dir) {
         lib::Intent intent;
         intent.renames.push_back({"book_rec.dat.new", "book_rec.dat", {1, 2, 3}, {4, 5, 0}, 136, 99});
         std::string page = lib::encodeJournal(intent, 42).value();
         for (std::size_t at = 0; at < sizeof lib::JournalHeader::doneMark; ++at)
           page[lib::JournalHeader::stateOffset + at] = lib::JournalHeader::doneMark[at];
         test::writeFile(dir.file(lib::journalFileName), page);
         test::writeFile(dir.file("book_rec.dat.new"), test::readFile(dir.file("book_rec.dat")));
       },
       "book_rec.dat.new" + left + "1 problem found\n", 1},
      {"a killed password edit", false,
       [](const test::TempDir& dir) {
         // Flushes: the private journal's, the intent's, then the record's.
         test::Result killed = test::run(strace,
                                         {"-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=SIGKILL:when=3",
                                          LIBRARY_OP_EXE, "editStudent", "101"},
                                         dir.path(), "\n\nnewsecret\n\n\n", {test::leaksUnchecked()});
         ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
         ASSERT_TRUE(test::exists(dir.file(lib::privateJournalName))) << "not killed in the middle of the edit";
       },
       "library.journal: an unfinished change in stu_rec.dat; 'library-op recover' completes it\n1 problem found\n", 1},
  };
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fillLibrary(dir);
    c.leave(dir);
    std::optional<test::LockHolder> writer;
    if (c.writerAtWork) writer.emplace(dir.file(lib::lockFileName));
    test::Result checked = test::operation(dir, {"check"});
    EXPECT_EQ(checked.out, c.out);
    EXPECT_EQ(checked.status, c.status);
  }
}

}  // namespace
