// A journal written by someone else. Anyone who may write library.journal
// can give it an intent with a valid checksum (the checksum is no secret);
// such an intent naming anything but the library's own files, or numbers no
// operation writes, is never acted on, whoever starts next: root or another
// account. Beside the folder lies a tree of victim files, compared byte for
// byte, with owner and mode, after every program has run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/format.h"
#include "records/registry.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Emma comes first, so a change at offset 0 would overwrite her record. The tests look for her
// name in the listing, which shows that the first record was left alone.
const std::string books = test::bytesOf(
    std::vector{test::book("Emma", "Austen", "222", 4, 2.0f), test::book("Dune", "Herbert", "111", 5, 9.5f)});
const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
const std::string loan = test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {2, 2, 2020}));

// A file outside the data folder that no run may touch. The name is relative to the victim tree,
// and mode is set explicitly so that the umask has no say in it.
struct Victim {
  std::string name, bytes;
  mode_t mode;
};
// The three play different parts: secret is the one to be overwritten, cut or removed, other is
// the target of a rename and of the links put in place of a data file, and planted is the source
// of a rename into the folder.
const Victim victims[] = {
    {"secret", "the owner's secret\n", 0600},
    {"other", "someone's own file\n", 0644},
    {"planted", "the attacker's bytes\n", 0644},
};

// Owner, mode and bytes of every file under `top`, outside its data folder.
std::map<std::string, std::string> snapshot(const std::string& top) {
  // Keyed by full path, so a file added, removed or renamed makes two snapshots unequal just as a
  // changed one does.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat file;
    ::lstat(entry.path().c_str(), &file);
    // The mode holds the file type too, so a victim replaced by a link would show, and the link
    // count shows a second name given to a victim somewhere else.
    std::string what = std::to_string(file.st_uid) + ":" + std::to_string(file.st_gid) + " " +
                       std::to_string(file.st_mode) + " " + std::to_string(file.st_nlink);
    // Only regular files are read: opening a FIFO for reading would wait for a writer.
    if (S_ISREG(file.st_mode)) what += " " + test::readFile(entry.path());
    files[entry.path().string()] = what;
  }
  return files;
}

// A folder beside a victim tree, as the attacker leaves it.
struct Scene {
  // Must stay declared before folder and tree, whose initialisers call it; members are initialised
  // in order of declaration.
  test::TempDir top;
  std::string folder = top.file("lib"), tree = top.file("victims");

  // The victims are given to the account that will run the program, so that permissions alone
  // would not keep it from writing them: if they stay unchanged, it is because the program
  // refused. The data files keep the test's own account as owner and are opened to everyone by
  // mode instead.
  explicit Scene(uid_t owner) {
    fs::create_directory(folder);
    fs::create_directory(tree);
    for (const Victim& victim : victims) {
      std::string path = tree + "/" + victim.name;
      test::writeFile(path, victim.bytes);
      ::chmod(path.c_str(), victim.mode);
      // The uid serves as group as well, which an ordinary user may not be allowed to set. That
      // failure is ignored, and only root, for whom the call should work, reports it.
      if (::chown(path.c_str(), owner, owner) != 0 && ::geteuid() == 0) ADD_FAILURE() << "chown " << path;
    }
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"book_rec.dat", books},
                                      {"stu_rec.dat", ann},
                                      {"book_stu_map_rec.dat", loan}}) {
      test::writeFile(in(name), bytes);
      ::chmod(in(name).c_str(), 0666);
    }
    // A folder anyone may write: the attacker wrote its journal.
    ::chmod(folder.c_str(), 0777);
    ::chmod(tree.c_str(), 0777);
  }
  std::string in(const std::string& name) const { return folder + "/" + name; }
  std::string victim(const std::string& name) const { return tree + "/" + name; }
  // Writes the intent through the library's own encoder, so the page is well formed and recovery
  // has to judge what it says. The value() call throws if the intent does not fit in a page, so a
  // row cannot quietly test an empty journal.
  void journal(const lib::Intent& intent) const {
    test::writeFile(in(lib::journalFileName), lib::encodeJournal(intent, 42).value());
    ::chmod(in(lib::journalFileName).c_str(), 0666);
  }
};

// Leaves id at its default; a caller that wants the change to name an existing file sets it
// afterwards from idOf.
lib::Intent::Change changeOf(std::string file, std::uint64_t offset, std::string before, std::string after) {
  lib::Intent::Change change;
  change.file = std::move(file);
  change.offset = offset;
  // Read before the move below, after which the contents of before can no longer be relied on.
  change.length = before.size();
  change.before = std::move(before);
  change.after = std::move(after);
  return change;
}

// One forged intent and the outcome expected of it. The text in said is looked for as a substring,
// so a row may give just the part that tells its refusal from others.
struct Row {
  const char* what;
  // A function and not a ready intent, because inodes and absolute paths are known only once the
  // scene is built; a row may also add files to the scene.
  std::function<lib::Intent(const Scene&)> intent;
  // What the next start says on standard error; the intent is refused
  // (every writer then refuses too) unless `dropped`.
  std::string said;
  // True when the intent is well formed but does not match the file on disk. The reader then exits
  // with 0 instead of 1, and the writer and discard steps are left out.
  bool dropped = false;
};

// The first six bytes of the victim secret, as long as the HACKED meant to replace them. The old
// bytes thus match the file, and a comparison of contents alone would let the change through.
const std::string secretStart = "the ow";

const Row rows[] = {
    {"a name through ../",
     [](const Scene&) {
       lib::Intent intent;
       intent.changes.push_back(changeOf("../victims/secret", 0, secretStart, "HACKED"));
       return intent;
     },
     "library.journal: an unfinished change cannot be applied: it names \"../victims/secret\", not a data file of "
     "the library"},
    {"an absolute name",
     [](const Scene& s) {
       lib::Intent intent;
       intent.changes.push_back(changeOf(s.victim("secret"), 0, secretStart, "HACKED"));
       return intent;
     },
     "not a data file of the library"},
    {"a name through a data file",
     [](const Scene&) {
       lib::Intent intent;
       intent.changes.push_back(changeOf("book_rec.dat/../../victims/secret", 0, secretStart, "HACKED"));
       return intent;
     },
     "it names \"book_rec.dat/../../victims/secret\""},
    {"a 200-byte name",
     [](const Scene&) {
       // Each ./ adds two bytes without changing where the path leads. The 11 bytes of the start
       // grow to 195, and the last part makes 201, so the name is long but still fits in an entry
       // and still reaches secret.
       std::string name = "../victims/";
       while (name.size() < 194) name += "./";
       name += "secret";
       lib::Intent intent;
       intent.changes.push_back(changeOf(name, 0, secretStart, "HACKED"));
       return intent;
     },
     "not a data file of the library"},
    {"an offset near 2^64",
     [](const Scene& s) {
       lib::Intent intent;
       intent.changes.push_back(
           changeOf("book_rec.dat", ~std::uint64_t{0} - 67, std::string(68, '\0'), std::string(68, 'X')));
       intent.changes.back().id = test::idOf(s.in("book_rec.dat"));
       return intent;
     },
     "its change of book_rec.dat has an offset or length no operation writes"},
    {"an append of a size no operation writes",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "book_stu_map_rec.dat";
       append.id = test::idOf(s.in(append.file));
       append.before = 10;
       append.length = 1;
       intent.appends.push_back(append);
       return intent;
     },
     "its append to book_stu_map_rec.dat has a size no operation writes"},
    {"an append that starts inside a record",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "book_stu_map_rec.dat";
       append.id = test::idOf(s.in(append.file));
       append.before = 58;
       append.length = 48;
       intent.appends.push_back(append);
       return intent;
     },
     "its append to book_stu_map_rec.dat has a size no operation writes"},
    // Its bytes would be in the journal anyone may read, and a password set.
    {"a plain change of the students",
     [](const Scene& s) {
       lib::Intent intent;
       intent.changes.push_back(changeOf("stu_rec.dat", 0, ann, std::string(ann.size(), 'X')));
       intent.changes.back().id = test::idOf(s.in("stu_rec.dat"));
       return intent;
     },
     "its change of stu_rec.dat holds a password"},
    {"a rename from another file's temporary",
     [](const Scene& s) {
       test::writeFile(s.in("emp_rec.dat.new"), ann);
       lib::Intent intent;
       intent.renames.push_back({"emp_rec.dat.new", "stu_rec.dat", test::idOf(s.in("emp_rec.dat.new")),
                                 test::idOf(s.in("stu_rec.dat")), ann.size(), 0});
       return intent;
     },
     "it names \"emp_rec.dat.new\", not a data file of the library"},
    {"a rename over an outside file",
     [](const Scene& s) {
       test::writeFile(s.in("book_rec.dat.new"), "the attacker's bytes\n");
       lib::Intent intent;
       intent.renames.push_back({"book_rec.dat.new", "../victims/other", test::idOf(s.in("book_rec.dat.new")),
                                 test::idOf(s.victim("other")), 0, 0});
       return intent;
     },
     "it names \"../victims/other\""},
    {"a rename of an outside file into the folder",
     [](const Scene& s) {
       lib::Intent intent;
       intent.renames.push_back({"../victims/planted", "book_rec.dat", test::idOf(s.victim("planted")),
                                 test::idOf(s.in("book_rec.dat")), books.size(), 0});
       return intent;
     },
     "it names \"../victims/planted\""},
    {"an undo that would cut an outside file",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "../victims/secret";
       append.id = test::idOf(s.victim("secret"));
       append.length = 48;
       append.checksum = 1;  // never whole: recovery would undo
       intent.appends.push_back(append);
       return intent;
     },
     "it names \"../victims/secret\""},
    {"an undo that would remove an outside file",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "book_stu_map_rec.dat";
       append.id = test::idOf(s.in(append.file));
       append.before = 48;
       append.length = 48;
       append.checksum = 1;
       intent.appends.push_back(append);
       intent.renames.push_back({"../victims/secret", "stu_rec.dat", test::idOf(s.victim("secret")),
                                 test::idOf(s.in("stu_rec.dat")), ann.size(), 0});
       return intent;
     },
     "it names \"../victims/secret\""},
    // Right names and numbers, but not the file as it is: that part is left
    // alone, as for a file put back by hand.
    {"an offset past the end",
     [](const Scene& s) {
       lib::Intent intent;
       intent.changes.push_back(changeOf("book_rec.dat", 68 * 10, std::string(68, '\0'), std::string(68, 'X')));
       intent.changes.back().id = test::idOf(s.in("book_rec.dat"));
       return intent;
     },
     "library-op: book_rec.dat was replaced since an unfinished change; left as it is\n", true},
    // As a file system that keeps no birth gives the id: the device and
    // inode alone, which a file copied back may get again. An undo would
    // cut the books to nothing; they are more than the append could add.
    {"an append to a file longer than it could have made it",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "book_rec.dat";
       append.id = test::idOf(s.in(append.file));
       append.id.birth = 0;
       append.length = lib::book::size;
       append.checksum = 1;
       intent.appends.push_back(append);
       return intent;
     },
     "library-op: book_rec.dat was replaced since an unfinished change; left as it is\n", true},
    // The record before the append is not the one it was planned after:
    // an undo would cut the books back to that record.
    {"an append whose record before it was rewritten since",
     [](const Scene& s) {
       lib::Intent intent;
       lib::Intent::Append append;
       append.file = "book_rec.dat";
       append.id = test::idOf(s.in(append.file));
       append.before = lib::book::size;
       append.length = lib::book::size;
       append.lastRecord = lib::RecordsChecksum::openOf("book_rec.dat", std::string(lib::book::size, 'X'));
       append.checksum = 1;
       intent.appends.push_back(append);
       return intent;
     },
     "library-op: book_rec.dat was replaced since an unfinished change; left as it is\n", true},
    // The same file and size, but written in place (by cp) after the intent
    // was planned: its status changed later than the intent says.
    {"a rename over a file rewritten in place since",
     [](const Scene& s) {
       test::writeFile(s.in("book_rec.dat.new"), std::string(books.size(), 'X'));
       ::chmod(s.in("book_rec.dat.new").c_str(), 0666);
       struct stat target;
       ::stat(s.in("book_rec.dat").c_str(), &target);
       std::uint64_t changed = static_cast<std::uint64_t>(target.st_ctim.tv_sec) * 1000000000u +
                               static_cast<std::uint64_t>(target.st_ctim.tv_nsec);
       lib::Intent intent;
       intent.renames.push_back({"book_rec.dat.new", "book_rec.dat", test::idOf(s.in("book_rec.dat.new")),
                                 test::idOf(s.in("book_rec.dat")), books.size(), changed - 1});
       return intent;
     },
     "library-op: book_rec.dat was replaced since an unfinished change; left as it is\n", true},
    {"a change of another file than the one named",
     [](const Scene& s) {
       lib::Intent intent;
       intent.changes.push_back(changeOf("book_rec.dat", 0, books.substr(0, 68), std::string(68, 'X')));
       intent.changes.back().id = test::idOf(s.victim("other"));
       return intent;
     },
     "library-op: book_rec.dat was replaced since an unfinished change; left as it is\n", true},
};

struct Runner {
  const char* who;
  uid_t uid;
};

// Runs library-op in the folder, directly when the runner is the current user and otherwise
// through setpriv, which needs root. The uid is used as group too, and the supplementary groups
// are cleared so that none of root's gives the program access.
test::Result runAs(const Runner& runner, const std::string& folder, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
  if (runner.uid == ::geteuid()) return test::run(LIBRARY_OP_EXE, arguments, folder, input);
  std::vector<std::string> command = {"--reuid=" + std::to_string(runner.uid), "--regid=" + std::to_string(runner.uid),
                                      "--clear-groups", LIBRARY_OP_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test::run("/usr/bin/setpriv", command, folder, input);
}

// Takes a new scene for each runner and row through check, a reader, a writer and recover
// --discard, in that order, and compares the victims and the data files in between.
TEST(HostileJournal, NamesAndNumbersNoOperationWritesAreNeverActedOn) {
  std::vector<Runner> runners = {{"this user", ::geteuid()}};
  bool otherUser = ::geteuid() == 0 && test::exists("/usr/bin/setpriv");
  if (otherUser) runners.push_back({"another user", 65534});
  for (const Runner& runner : runners) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", run by " + runner.who);
      Scene scene(runner.uid);
      // The intent is built before the snapshots are taken, since a row may write into the scene
      // while building it.
      scene.journal(row.intent(scene));
      const auto before = snapshot(scene.tree);
      const std::string booksBefore = test::readFile(scene.in("book_rec.dat"));
      const std::string studentsBefore = test::readFile(scene.in("stu_rec.dat"));

      // Run before the reader on purpose: check has to report the journal and leave it as it is,
      // or the reader below would find nothing to complain of.
      test::Result checked = runAs(runner, scene.folder, {"check"});
      EXPECT_EQ(checked.status, 1) << checked.out;
      EXPECT_NE(checked.out.find("library.journal: "), std::string::npos) << checked.out;

      // A reader: says so once, and lists what is committed.
      test::Result listed = runAs(runner, scene.folder, {"showallbooks"});
      EXPECT_NE(listed.err.find(row.said), std::string::npos) << listed.err;
      EXPECT_NE(listed.out.find("Emma"), std::string::npos) << listed.out;
      // Even with a refused intent the books are listed; only the exit status tells that something
      // was wrong.
      EXPECT_EQ(listed.status, row.dropped ? 0 : 1);

      if (!row.dropped) {
        // A writer: refuses, naming the journal, and writes nothing.
        test::Result written = runAs(runner, scene.folder, {"bookEntry"}, "Odd\nX\n333\n1\n1\nn\n");
        EXPECT_EQ(written.status, 1);
        EXPECT_NE(written.err.find("library.journal"), std::string::npos) << written.err;
        EXPECT_EQ(written.out.find("saved successfully"), std::string::npos) << written.out;
      }
      EXPECT_EQ(snapshot(scene.tree), before);
      EXPECT_EQ(test::readFile(scene.in("book_rec.dat")), booksBefore);
      EXPECT_EQ(test::readFile(scene.in("stu_rec.dat")), studentsBefore);

      if (!row.dropped) {
        // The way out: listed, asked, dropped; and nothing else changes.
        test::Result discarded = runAs(runner, scene.folder, {"recover", "--discard"}, "y\n");
        EXPECT_EQ(discarded.status, 0) << discarded.err;
        EXPECT_NE(discarded.out.find("Discard the unfinished change? (y/n) discarded\n"), std::string::npos)
            << discarded.out;
        // Nothing is left for check to report, so the folder can be used again.
        EXPECT_EQ(runAs(runner, scene.folder, {"check"}).status, 0);
        EXPECT_EQ(snapshot(scene.tree), before);
      }
      EXPECT_EQ(test::readFile(scene.in("book_rec.dat")), booksBefore);
    }
  }
  // Placed after the loop, so the rows have already run as the current user. A failure recorded
  // there still counts as a failure and not as a skip.
  if (!otherUser) GTEST_SKIP() << "checked as this user only: running as another needs root and setpriv";
}

// ---------------------------------------------------------------------------
// Who may have written the journal. Someone who may write library.journal,
// but not the files it names, gives it an intent with every name, id and
// byte right and valid checksums: nothing of it is acted on, whoever starts
// next, unless whoever could write the journal could write those files too.

constexpr uid_t owner = 65534, attacker = 65533;
constexpr gid_t ownersGroup = 65534, otherGroup = 65533;

// Whose a file is, and its mode.
struct Hand {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// What the forged intent does once acted on: a book's quantity set to 999
// (a change), a password set (a change of a record with one, its bytes in
// the private journal), or the students cut to nothing (the undo of an
// append whose bytes do not match).
enum class Forgery { quantity, password, emptied };

struct WriterRow {
  const char* what;
  Forgery forgery;
  Hand journal;
  mode_t files;  // of stu_rec.dat and book_rec.dat, the owner's
  gid_t filesGroup = ownersGroup;
  std::optional<Hand> privatePart = {};
  // Why the start refuses it; empty when it is acted on.
  std::string refusal = {};
  bool rootOnly = false;  // the owner may not write a journal of root's
};

const std::string owned = test::bytesOf(test::student("Ann", "ann", "owned", 20, 3, 101));

const WriterRow writerRows[] = {
    {"a journal of another user",
     Forgery::quantity,
     {attacker, ownersGroup, 0644},
     0600,
     ownersGroup,
     {},
     "the journal belongs to another user than book_rec.dat"},
    {"a journal of another user, an append to the students",
     Forgery::emptied,
     {attacker, ownersGroup, 0644},
     0600,
     ownersGroup,
     Hand{owner, ownersGroup, 0600},
     "the journal belongs to another user than stu_rec.dat"},
    {"a journal its group may write, files only their owner may",
     Forgery::quantity,
     {owner, ownersGroup, 0664},
     0600,
     ownersGroup,
     {},
     "its group may write the journal but not book_rec.dat"},
    {"a journal its group may write, files its group may read",
     Forgery::quantity,
     {owner, ownersGroup, 0664},
     0640,
     ownersGroup,
     {},
     "its group may write the journal but not book_rec.dat"},
    {"a journal its group may write, files another group may write",
     Forgery::quantity,
     {owner, ownersGroup, 0664},
     0660,
     otherGroup,
     {},
     "its group may write the journal but not book_rec.dat"},
    // Its group may write it too: the first rule it fails is told.
    {"a journal anyone may write, files only their owner may",
     Forgery::quantity,
     {owner, ownersGroup, 0666},
     0600,
     ownersGroup,
     {},
     "its group may write the journal but not book_rec.dat"},
    {"a journal anyone may write, files others may read",
     Forgery::quantity,
     {owner, ownersGroup, 0666},
     0644,
     ownersGroup,
     {},
     "its group may write the journal but not book_rec.dat"},
    {"a journal anyone may write, files its group may write",
     Forgery::quantity,
     {owner, ownersGroup, 0666},
     0660,
     ownersGroup,
     {},
     "others may write the journal but not book_rec.dat"},
    {"a private part of another user",
     Forgery::password,
     {owner, ownersGroup, 0644},
     0600,
     ownersGroup,
     Hand{attacker, otherGroup, 0600},
     "its private part, library.journal.private, belongs to another user than stu_rec.dat"},
    {"a private part of another user, an append to the students",
     Forgery::emptied,
     {owner, ownersGroup, 0644},
     0600,
     ownersGroup,
     Hand{attacker, otherGroup, 0600},
     "its private part, library.journal.private, belongs to another user than stu_rec.dat"},
    {"a private part its group may read",
     Forgery::password,
     {owner, ownersGroup, 0644},
     0600,
     ownersGroup,
     Hand{owner, ownersGroup, 0640},
     "its private part, library.journal.private, may be read or written by others than its owner"},
    // Whoever could write these journals could write the files anyway: the
    // intent is acted on.
    {"a journal its group may write, files the same group may write",
     Forgery::quantity,
     {owner, ownersGroup, 0664},
     0660},
    {"a journal anyone may write, files anyone may write", Forgery::quantity, {owner, ownersGroup, 0666}, 0666},
    {"a journal of root", Forgery::quantity, {0, 0, 0644}, 0600, ownersGroup, {}, "", true},
    {"a private part of the owner's alone",
     Forgery::password,
     {owner, ownersGroup, 0644},
     0600,
     ownersGroup,
     Hand{owner, ownersGroup, 0600}},
};

void give(const std::string& path, const Hand& hand) {
  if (::chown(path.c_str(), hand.uid, hand.gid) != 0 || ::chmod(path.c_str(), hand.mode) != 0)
    ADD_FAILURE() << "chown or chmod " << path;
}

// The owner's folder, with the journal and private part the row makes.
struct OwnersFolder {
  test::TempDir top;
  std::string folder = top.file("lib");

  explicit OwnersFolder(const WriterRow& row) {
    fs::create_directory(folder);
    give(folder, {owner, ownersGroup, 0755});
    test::writeFile(in("book_rec.dat"), books);
    test::writeFile(in("stu_rec.dat"), ann);
    for (const char* name : {"book_rec.dat", "stu_rec.dat"}) give(in(name), {owner, row.filesGroup, row.files});
    lib::Intent intent;
    if (row.forgery == Forgery::quantity) {
      std::string after = books.substr(0, lib::book::size);
      lib::book book = lib::decode<lib::book>(after.data());
      book.quantity = 999;
      lib::encode(book, after.data());
      intent.changes.push_back(changeOf("book_rec.dat", 0, books.substr(0, lib::book::size), after));
      intent.changes.back().id = test::idOf(in("book_rec.dat"));
    } else if (row.forgery == Forgery::password) {
      intent.changes.push_back(changeOf("stu_rec.dat", 0, ann, owned));
      intent.changes.back().secret = true;
      intent.changes.back().id = test::idOf(in("stu_rec.dat"));
    } else {
      lib::Intent::Append append;
      append.file = "stu_rec.dat";
      append.id = test::idOf(in(append.file));
      append.length = ann.size();
      append.checksum = append.wholeChecksum = 1;  // never whole: recovery would undo
      intent.appends.push_back(append);
    }
    test::writeFile(in(lib::journalFileName), lib::encodeJournal(intent, 42).value());
    give(in(lib::journalFileName), row.journal);
    if (row.privatePart) {
      test::writeFile(in(lib::privateJournalName), lib::encodePrivate(intent, 42));
      give(in(lib::privateJournalName), *row.privatePart);
    }
  }
  std::string in(const std::string& name) const { return folder + "/" + name; }
};

TEST(HostileJournal, AnIntentActsOnlyOnFilesWhoeverMayWriteTheJournalMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give the files and the journal to other users";
  if (!test::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to run as the owner";
  const Runner runners[] = {{"root", 0}, {"the owner", owner}};
  for (const Runner& runner : runners) {
    for (const WriterRow& row : writerRows) {
      if (row.rootOnly && runner.uid != 0) continue;
      SCOPED_TRACE(std::string(row.what) + ", run by " + runner.who);
      OwnersFolder scene(row);
      const auto before = snapshot(scene.folder);

      test::Result checked = runAs(runner, scene.folder, {"check"});
      EXPECT_EQ(checked.status, 1) << checked.out;
      if (!row.refusal.empty()) {
        EXPECT_NE(checked.out.find("library.journal: an unfinished change that cannot be applied: " + row.refusal),
                  std::string::npos)
            << checked.out;
        // A reader says so, and lists the files as they are (the students
        // too, whose append it does not follow); a writer refuses.
        bool ofBooks = row.forgery == Forgery::quantity;
        test::Result listed = runAs(runner, scene.folder, {ofBooks ? "showallbooks" : "showallstu"});
        EXPECT_EQ(listed.err, "library-op: library.journal: an unfinished change cannot be applied: " + row.refusal +
                                  "; 'library-op recover --discard' drops it\n");
        EXPECT_EQ(listed.status, 1);
        EXPECT_NE(listed.out.find(ofBooks ? "Emma" : "Ann"), std::string::npos) << listed.out;
        test::Result written = runAs(runner, scene.folder, {"bookEntry"}, "Odd\nX\n333\n1\n1\nn\n");
        EXPECT_EQ(written.status, 1);
        EXPECT_NE(written.err.find("library.journal"), std::string::npos) << written.err;
        // Every file as it was, the journal and its private part too; the
        // writer that refused made the empty lock it waited on.
        auto after = snapshot(scene.folder);
        after.erase(scene.in(lib::lockFileName));
        EXPECT_EQ(after, before);
        if (runner.uid == 0 || row.journal.uid == runner.uid) {
          test::Result discarded = runAs(runner, scene.folder, {"recover", "--discard"}, "y\n");
          EXPECT_EQ(discarded.status, 0) << discarded.err;
          EXPECT_EQ(runAs(runner, scene.folder, {"check"}).status, 0);
        }
        EXPECT_EQ(test::readFile(scene.in("book_rec.dat")), books);
        EXPECT_EQ(test::readFile(scene.in("stu_rec.dat")), ann);
      } else {
        test::Result listed = runAs(runner, scene.folder, {"showallbooks"});
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.status, 0);
        if (row.forgery == Forgery::quantity) {
          EXPECT_EQ(lib::decode<lib::book>(test::readFile(scene.in("book_rec.dat")).data()).quantity, 999);
        } else {
          EXPECT_EQ(test::readFile(scene.in("stu_rec.dat")), owned);
        }
        EXPECT_EQ(runAs(runner, scene.folder, {"check"}).status, 0);
      }
    }
  }
}

// A password change's bytes are in its private part alone: without it the
// change can be neither finished nor undone, and is never marked done, by a
// writer's start or by recover.
TEST(HostileJournal, APendingPasswordChangeWithoutItsPrivatePartIsNeverMarkedDone) {
  Scene scene(::geteuid());
  lib::Intent intent;
  intent.changes.push_back(changeOf("stu_rec.dat", 0, ann, owned));
  intent.changes.back().secret = true;
  intent.changes.back().id = test::idOf(scene.in("stu_rec.dat"));
  scene.journal(intent);
  const std::string page = test::readFile(scene.in(lib::journalFileName));
  const Runner self{"this user", ::geteuid()};
  const std::string refused =
      "library-op: library.journal: an unfinished change cannot be applied: its private part, "
      "library.journal.private, is missing or not its own; 'library-op recover --discard' drops it\n";

  test::Result recovered = runAs(self, scene.folder, {"recover"});
  EXPECT_EQ(recovered.err, refused);
  EXPECT_EQ(recovered.status, 1);
  test::Result written = runAs(self, scene.folder, {"bookEntry"}, "Odd\nX\n333\n1\n1\nn\n");
  EXPECT_EQ(written.err.substr(0, refused.size()), refused);
  EXPECT_EQ(written.status, 1);
  EXPECT_TRUE(test::readFile(scene.in(lib::journalFileName)) == page) << "the journal was written";
  EXPECT_EQ(test::readFile(scene.in("stu_rec.dat")), ann);
  EXPECT_EQ(test::readFile(scene.in("book_rec.dat")), books);
  EXPECT_EQ(runAs(self, scene.folder, {"check"}).status, 1);
}

// ---------------------------------------------------------------------------
// Anyone who may read the journal reads every byte of its page: none may
// help to guess a password. Each operation that writes one runs twice, in
// folders alike but for the password it writes; the entries it leaves are
// the same (but for the files' ids, which are other files'), byte for byte.

struct PasswordRow {
  const char* what;
  std::vector<std::string> arguments;  // "CSV" stands for a file of the rows in `csv`
  std::string input, csv;              // "PASSWORD" stands for the password
};

const PasswordRow passwordRows[] = {
    {"a registration", {"registerstu"}, "Bob\nbob\nPASSWORD\n21 4 102\nn\n", ""},
    {"an employee's registration", {"registeremp"}, "Eve\neve\nPASSWORD\n1\n5-3-1990\nn\n", ""},
    {"a staff password edit", {"editStudent", "101"}, "\n\nPASSWORD\n\n\n", ""},
    {"a student's own change", {"stulogin"}, "ann\npw\n2\npw\nAnnie\nPASSWORD\nPASSWORD\n3\n", ""},
    {"an import of students",
     {"import", "students", "CSV"},
     "",
     "name,username,password,age,semester,enrollNo\nBob,bob,PASSWORD,21,4,102\nCid,cid,PASSWORD,22,5,103\n"},
};

std::string replaced(std::string text, const std::string& password) {
  for (std::size_t at; (at = text.find("PASSWORD")) != std::string::npos;) text.replace(at, 8, password);
  return text;
}

// The entries the journal of `folder` holds, ids and generation left out.
std::string entriesOf(const std::string& folder) {
  std::string page = test::readFile(folder + "/" + lib::journalFileName);
  lib::JournalContents contents = lib::decodeJournal({page.data(), page.size()});
  EXPECT_EQ(contents.kind, lib::JournalContents::done) << folder;
  lib::Intent& intent = contents.intent;
  for (auto& append : intent.appends) append.id = {};
  for (auto& change : intent.changes) change.id = {};
  for (auto& rename : intent.renames) rename.fromId = rename.toId = {};
  return lib::encodeJournal(intent, 0).value_or("");
}

TEST(HostileJournal, NoByteOfTheJournalDependsOnAPassword) {
  for (const PasswordRow& row : passwordRows) {
    SCOPED_TRACE(row.what);
    std::string entries[2];
    const char* passwords[2] = {"aaaaa", "zzzzz"};
    for (int i = 0; i < 2; ++i) {
      test::TempDir dir;
      test::writeFile(dir.file("stu_rec.dat"), ann);
      test::writeFile(dir.file("rows.csv"), replaced(row.csv, passwords[i]));
      std::vector<std::string> arguments = row.arguments;
      for (std::string& argument : arguments)
        if (argument == "CSV") argument = dir.file("rows.csv");
      test::Result done = test::operation(dir, arguments, replaced(row.input, passwords[i]));
      ASSERT_EQ(done.status, 0) << done.err;
      const char* file = row.arguments[0] == "registeremp" ? "emp_rec.dat" : "stu_rec.dat";
      ASSERT_NE(test::readFile(dir.file(file)).find(passwords[i]), std::string::npos) << "the password was not stored";
      EXPECT_EQ(test::readFile(dir.file(lib::journalFileName)).find(passwords[i]), std::string::npos);
      entries[i] = entriesOf(dir.path());
    }
    EXPECT_FALSE(entries[0].empty());
    EXPECT_EQ(entries[0], entries[1]);
  }
}

// A data file's name that is a link: no intent is applied through it.
TEST(HostileJournal, ADataFileThatIsALinkIsNeverWrittenThrough) {
  Scene scene(::geteuid());
  ::unlink(scene.in("book_rec.dat").c_str());
  ::symlink(scene.victim("other").c_str(), scene.in("book_rec.dat").c_str());
  lib::Intent intent;
  intent.changes.push_back(changeOf("book_rec.dat", 0, std::string(68, '\0'), std::string(68, 'X')));
  intent.changes.back().id = test::idOf(scene.victim("other"));
  scene.journal(intent);
  const auto before = snapshot(scene.tree);
  test::Result listed = test::run(LIBRARY_OP_EXE, {"showallbooks"}, scene.folder);
  EXPECT_NE(listed.err.find("not a regular file"), std::string::npos) << listed.err;
  EXPECT_EQ(snapshot(scene.tree), before);
}

// A data file that becomes a link to another file or a FIFO in the middle
// of a dialogue: between two records of a batch of forms (the key check
// reads the file again), and between a book issue's questions and its
// saving (the issue reads the book again where it found it). Nothing is read
// or written through it, whoever runs it.
TEST(HostileJournal, ADataFileSwappedForALinkOrAFifoMidDialogueIsNeverReadOrWrittenThrough) {
  // An operation's answers split in two: first is typed before the data file is swapped and rest
  // after it. The taken function tells when the program has got far enough for the swap.
  struct Dialogue {
    const char* operation;
    std::string first;
    // Whether the first answers have been taken in.
    std::function<bool(const Scene&, const std::string& output)> taken;
    std::string rest;
  };
  const Dialogue dialogues[] = {
      // The first book is saved after the two the folder held.
      {"bookEntry", "Odd\nX\n333\n1\n1\ny\n",
       [](const Scene& scene, const std::string&) {
         // Two books from the scene and the one just entered. Once the file has that size the
         // first save is done, and the next form will read the file again.
         return test::readFile(scene.in("book_rec.dat")).size() == 3 * lib::book::size;
       },
       "Even\nY\n444\n1\n1\nn\n"},
      // The student and the book are found; the dates are asked for.
      {"bookRelease", "101\n111\n",
       [](const Scene&, const std::string& output) {
         // The prompt for the date comes after the book has been looked up, so from here on the
         // operation relies on what it read earlier.
         return test::readFile(output).find("Enter date of issue") != std::string::npos;
       },
       "01-02-2020\n15-02-2020\n"},
  };
  std::vector<Runner> runners = {{"this user", ::geteuid()}};
  bool otherUser = ::geteuid() == 0 && test::exists("/usr/bin/setpriv");
  if (otherUser) runners.push_back({"another user", 65534});
  for (const Dialogue& dialogue : dialogues) {
    for (const Runner& runner : runners) {
      for (const char* swap : {"a link", "a FIFO"}) {
        SCOPED_TRACE(std::string(dialogue.operation) + ", " + swap + ", run by " + runner.who);
        Scene scene(runner.uid);
        const auto before = snapshot(scene.tree);
        // These lie beside the folder and the victim tree, so they are neither data files nor part
        // of the snapshot.
        std::string input = scene.top.file("input"), output = scene.top.file("output"),
                    errors = scene.top.file("errors");
        ASSERT_EQ(::mkfifo(input.c_str(), 0666), 0);
        // The child opens its three streams and enters the folder while it is still the current
        // user; the descriptors and the working directory survive the exec that changes the
        // account.
        pid_t child = ::fork();
        if (child == 0) {
          test::defaultSignals();
          ::freopen(input.c_str(), "r", stdin);
          ::freopen(output.c_str(), "w", stdout);
          ::freopen(errors.c_str(), "w", stderr);
          if (::chdir(scene.folder.c_str()) != 0) ::_exit(126);
          std::string uid = std::to_string(runner.uid);
          std::string reuid = "--reuid=" + uid, regid = "--regid=" + uid;
          if (runner.uid != ::geteuid())
            ::execl("/usr/bin/setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups", LIBRARY_OP_EXE,
                    dialogue.operation, static_cast<char*>(nullptr));
          ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, dialogue.operation, static_cast<char*>(nullptr));
          ::_exit(127);
        }
        // Opening a FIFO for writing waits until a reader has it open, so this must come after the
        // fork and returns once the child has taken it as standard input. While the stream stays
        // open the child waits for more answers and does not see the end of input.
        FILE* answers = std::fopen(input.c_str(), "w");
        ASSERT_NE(answers, nullptr);
        std::fputs(dialogue.first.c_str(), answers);
        std::fflush(answers);
        // Polls every 10 ms, 500 times at most, so about 5 seconds. If the moment never comes the
        // test goes on, and the checks below decide.
        for (int i = 0; i < 500 && !dialogue.taken(scene, output); ++i) ::usleep(10000);
        ::unlink(scene.in("book_rec.dat").c_str());
        if (std::string(swap) == "a link") {
          ASSERT_EQ(::symlink(scene.victim("other").c_str(), scene.in("book_rec.dat").c_str()), 0);
        } else {
          // Nobody opens the other end of this FIFO, so a program that opened it for reading in
          // the ordinary way would block and be reported as hung.
          ASSERT_EQ(::mkfifo(scene.in("book_rec.dat").c_str(), 0666), 0);
        }
        // Sent only after the swap, so the program's next use of book_rec.dat meets the link or
        // the FIFO.
        std::fputs(dialogue.rest.c_str(), answers);
        std::fclose(answers);
        bool hung = false;
        int status = test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung);
        EXPECT_FALSE(hung);
        // An orderly refusal: a program that was killed or could not be started would give another
        // status.
        EXPECT_EQ(status, 1);
        std::string said = test::readFile(errors);
        EXPECT_NE(said.find("book_rec.dat"), std::string::npos) << said;
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
        EXPECT_EQ(snapshot(scene.tree), before);
        if (std::string(dialogue.operation) == "bookRelease") {
          // The issue touches two files. Refusing the book must also keep the loan from being
          // added, or a loan would stand with no copy taken off the count.
          EXPECT_EQ(test::readFile(scene.in("book_stu_map_rec.dat")), loan) << "an issue was recorded";
        }
      }
    }
  }
  if (!otherUser) GTEST_SKIP() << "checked as this user only: running as another needs root and setpriv";
}

// A data file beyond the system's own (the renewals, the holds, the whole
// texts) where an attacker put a link to another file or a FIFO: the
// operations that read or write it read nothing through it, write nothing,
// wait on nothing, and name it; whoever runs them.
TEST(HostileJournal, ANewDataFileThatIsALinkOrAFifoIsNeverReadWrittenOrWaitedOn) {
  std::vector<Runner> runners = {{"this user", ::geteuid()}};
  bool otherUser = ::geteuid() == 0 && test::exists("/usr/bin/setpriv");
  if (otherUser) runners.push_back({"another user", 65534});
  const struct {
    const char* file;
    std::vector<std::string> arguments;
    const char* err;
  } cases[] = {
      {"renewal_rec.dat", {"renew", "101", "222"}, "could not read renewal_rec.dat: not a regular file"},
      {"renewal_rec.dat", {"renew", "101"}, "could not read renewal_rec.dat: not a regular file"},
      {"renewal_rec.dat", {"showHistory", "101"}, "could not read renewal_rec.dat: not a regular file"},
      {"hold_rec.dat", {"showHolds"}, "hold_rec.dat"},
      {"hold_rec.dat", {"hold", "101", "222"}, "hold_rec.dat"},
      {"whole_text_rec.dat", {"searchBooks", "Emma"}, "could not read whole_text_rec.dat: not a regular file"},
      {"whole_text_rec.dat", {"export", "books"}, "could not read whole_text_rec.dat: not a regular file"},
  };
  for (const Runner& runner : runners) {
    for (const char* planted : {"a link", "a FIFO"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.arguments.size()) + " with " + c.file + " " + planted +
                     ", run by " + runner.who);
        Scene scene(runner.uid);
        const std::string planting = scene.in(c.file);
        if (std::string(planted) == "a link") {
          ASSERT_EQ(::symlink(scene.victim("other").c_str(), planting.c_str()), 0);
        } else {
          ASSERT_EQ(::mkfifo(planting.c_str(), 0666), 0);
        }
        const auto before = snapshot(scene.tree);
        std::vector<std::string> command = c.arguments;
        std::string program = LIBRARY_OP_EXE;
        if (runner.uid != ::geteuid()) {
          command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", LIBRARY_OP_EXE});
          program = "/usr/bin/setpriv";
        }
        test::Result result = test::run(program, command, scene.folder);
        EXPECT_FALSE(result.hung);
        EXPECT_NE(result.status, 0);
        EXPECT_NE((result.out + result.err).find(c.err), std::string::npos) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find("not a regular file"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(snapshot(scene.tree), before);
        EXPECT_EQ(test::readFile(scene.in("book_stu_map_rec.dat")), loan);
      }
    }
  }
  if (!otherUser) GTEST_SKIP() << "checked as this user only: running as another needs root and setpriv";
}

// The bytes a journal holds, and what recovery refuses, as one table: each
// field's encoding and decoding agree, and every limit is checked.
TEST(JournalFormat, HeaderAndEntriesRoundTripAndLimitsAreChecked) {
  lib::Intent intent;
  lib::Intent::Append append;
  append.file = "book_stu_map_rec.dat";
  append.id = {7, 8, 1'700'000'000'123'456'789};
  append.before = 96;
  append.length = 48;
  append.checksum = append.wholeChecksum = 0x0123456789abcdef;
  append.lastRecord = 5;
  intent.appends.push_back(append);
  lib::Intent::Append student;
  student.file = "stu_rec.dat";
  student.id = {7, 9, 11};
  student.before = 72;
  student.length = 144;
  student.checksum = 0x1111;
  student.wholeChecksum = 0x2222;
  student.lastRecord = 6;
  intent.appends.push_back(student);
  intent.changes.push_back(changeOf("book_rec.dat", 68, std::string(68, 'a'), std::string(68, 'b')));
  lib::Intent::Change secret;
  secret.file = "stu_rec.dat";
  secret.secret = true;
  secret.length = 72;
  secret.offset = 144;
  intent.changes.push_back(secret);
  intent.renames.push_back({"emp_rec.dat.new", "emp_rec.dat", {1, 2, 3}, {4, 5, 0}, 76, 99});

  std::string page = lib::encodeJournal(intent, 77).value();
  ASSERT_EQ(page.size(), lib::JournalHeader::mostBytes);
  lib::JournalContents read = lib::decodeJournal({page.data(), page.size()});
  EXPECT_EQ(read.kind, lib::JournalContents::pending);
  EXPECT_EQ(read.refusal, "");
  EXPECT_EQ(read.header.generation, 77u);
  EXPECT_EQ(lib::encodeJournal(read.intent, 77).value(), page);
  EXPECT_EQ(read.intent.appends[0].id.birth, append.id.birth);
  EXPECT_EQ(read.intent.renames[0].fromId.birth, 3u);
  EXPECT_EQ(read.intent.appends[0].wholeChecksum, append.checksum) << "of a file without passwords, one checksum";
  EXPECT_EQ(read.intent.appends[1].wholeChecksum, 0u) << "a password file's is not in the journal";

  // The record's bytes, and the checksum of every byte of a record of
  // passwords, never enter the journal: only the private one.
  intent.changes[1].before = std::string(72, 'p');
  intent.changes[1].after = std::string(72, 'q');
  page = lib::encodeJournal(intent, 77).value();
  EXPECT_EQ(page.find("ppp"), std::string::npos);
  EXPECT_EQ(page.find("qqq"), std::string::npos);
  EXPECT_EQ(page.find(std::string("\x22\x22\0\0\0\0\0\0", 8)), std::string::npos);
  std::string secretBytes = lib::encodePrivate(intent, 77);
  EXPECT_EQ(secretBytes.substr(0, 8), "LIBPRIV2");
  lib::Intent back = lib::decodeJournal({page.data(), page.size()}).intent;
  EXPECT_TRUE(lib::decodePrivate({secretBytes.data(), secretBytes.size()}, 77, back));
  EXPECT_EQ(back.changes[1].before, std::string(72, 'p'));
  EXPECT_EQ(back.appends[1].wholeChecksum, 0x2222u);
  EXPECT_FALSE(lib::decodePrivate({secretBytes.data(), secretBytes.size()}, 78, back)) << "another intent's";
  secretBytes.resize(secretBytes.size() - 1);
  EXPECT_FALSE(lib::decodePrivate({secretBytes.data(), secretBytes.size()}, 77, back)) << "cut short";

  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    lib::JournalContents::Kind kind;
  } cases[] = {
      {"as written", [](std::string&) {}, lib::JournalContents::pending},
      {"done", [](std::string& p) { p[lib::JournalHeader::stateOffset] = 0; }, lib::JournalContents::done},
      {"blank", [](std::string& p) { p.assign(p.size(), '\0'); }, lib::JournalContents::none},
      {"an entry torn", [](std::string& p) { p[40] ^= 1; }, lib::JournalContents::none},
      {"a length past the page", [](std::string& p) { p[13] = 0x7f; }, lib::JournalContents::none},
      {"another magic", [](std::string& p) { p[7] = '9'; }, lib::JournalContents::foreign},
      // Ids of two numbers, no birth: its pending intents are not read.
      {"an earlier version's done intent",
       [](std::string& p) {
         p[7] = '2';
         p[lib::JournalHeader::stateOffset] = 0;
       },
       lib::JournalContents::none},
      {"an earlier version's pending intent", [](std::string& p) { p[7] = '2'; }, lib::JournalContents::foreign},
      {"the first version's done intent",
       [](std::string& p) {
         p[7] = '1';
         p[lib::JournalHeader::stateOffset] = 0;
       },
       lib::JournalContents::none},
      {"an unknown state", [](std::string& p) { p[lib::JournalHeader::stateOffset] = 2; },
       lib::JournalContents::foreign},
      {"cut short", [](std::string& p) { p.resize(20); }, lib::JournalContents::foreign},
  };
  for (const Case& c : cases) {
    std::string bytes = lib::encodeJournal(intent, 5).value();
    c.spoil(bytes);
    EXPECT_EQ(lib::decodeJournal({bytes.data(), bytes.size()}).kind, c.kind) << c.what;
  }

  // A name or record longer than an entry holds, or an intent past a page,
  // is never written.
  lib::Intent tooLong;
  tooLong.renames.push_back({std::string(256, 'a'), "book_rec.dat", {}, {}, 0, 0});
  EXPECT_FALSE(lib::encodeJournal(tooLong, 1).has_value());
  lib::Intent tooMany;
  for (int i = 0; i < 40; ++i)
    tooMany.changes.push_back(changeOf("book_rec.dat", 0, std::string(68, 'a'), std::string(68, 'b')));
  EXPECT_FALSE(lib::encodeJournal(tooMany, 1).has_value());

  // A file's birth tells it from one given its device and inode again;
  // where either side has none, the device and inode decide.
  EXPECT_NE((lib::FileId{1, 2, 3}), (lib::FileId{1, 2, 4}));
  EXPECT_EQ((lib::FileId{1, 2, 3}), (lib::FileId{1, 2, 0}));
  EXPECT_EQ((lib::FileId{1, 2, 0}), (lib::FileId{1, 2, 3}));
  EXPECT_NE((lib::FileId{1, 2, 0}), (lib::FileId{1, 5, 0}));
}

// The checksums of an append: the journal's leaves every record's password
// out, so that records that differ only there give the same one, and the
// private journal's takes every byte; both the same however the bytes are
// cut.
TEST(JournalFormat, TheJournalsChecksumOfRecordsLeavesTheirPasswordsOut) {
  const std::string one = test::bytesOf(
      std::vector{test::student("Ann", "ann", "apple", 20, 3, 101), test::student("Bob", "bob", "berry", 21, 4, 102)});
  const std::string other = test::bytesOf(
      std::vector{test::student("Ann", "ann", "zebra", 20, 3, 101), test::student("Bob", "bob", "quinc", 21, 4, 102)});
  const std::string otherName = test::bytesOf(
      std::vector{test::student("Ann", "anx", "apple", 20, 3, 101), test::student("Bob", "bob", "berry", 21, 4, 102)});
  auto sums = [](const char* file, const std::string& bytes, std::size_t piece) {
    lib::RecordsChecksum sum(file);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      sum.add({bytes.data() + at, std::min(piece, bytes.size() - at)});
    return std::pair{sum.open(), sum.whole()};
  };
  const auto [open, whole] = sums("stu_rec.dat", one, one.size());
  EXPECT_EQ(open, lib::RecordsChecksum::openOf("stu_rec.dat", one));
  EXPECT_EQ(whole, lib::Checksum::of(one));
  for (std::size_t piece : {1, 5, 7, 40, 41, 60, 71, 72, 100}) {
    EXPECT_EQ(sums("stu_rec.dat", one, piece), std::pair(open, whole)) << piece;
    EXPECT_EQ(sums("stu_rec.dat", other, piece).first, open) << piece;
  }
  EXPECT_NE(sums("stu_rec.dat", other, 72).second, whole);
  EXPECT_NE(sums("stu_rec.dat", otherName, 72).first, open) << "only the password is left out";
  // Of a file without passwords, one checksum of every byte.
  EXPECT_EQ(sums("book_rec.dat", books, 7), std::pair(lib::Checksum::of(books), lib::Checksum::of(books)));
}

}  // namespace
