// A journal written by someone else. Anyone who may write library.journal
// can give it an intent with a valid checksum (the checksum is no secret);
// such an intent naming anything but the library's own files, or numbers no
// operation writes, is never acted on, whoever starts next: root or another
// account. Beside the folder lies a tree of victim files, compared byte for
// byte, with owner and mode, after every program has run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/journal_format.h"
#include "records/registry.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string books = test::bytesOf(
    std::vector{test::book("Emma", "Austen", "222", 4, 2.0f), test::book("Dune", "Herbert", "111", 5, 9.5f)});
const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
const std::string loan = test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {2, 2, 2020}));

struct Victim {
  std::string name, bytes;
  mode_t mode;
};
const Victim victims[] = {
    {"secret", "the owner's secret\n", 0600},
    {"other", "someone's own file\n", 0644},
    {"planted", "the attacker's bytes\n", 0644},
};

// Owner, mode and bytes of every file under `top`, outside its data folder.
std::map<std::string, std::string> snapshot(const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat file;
    ::lstat(entry.path().c_str(), &file);
    std::string what = std::to_string(file.st_uid) + ":" + std::to_string(file.st_gid) + " " +
                       std::to_string(file.st_mode) + " " + std::to_string(file.st_nlink);
    if (S_ISREG(file.st_mode)) what += " " + test::readFile(entry.path());
    files[entry.path().string()] = what;
  }
  return files;
}

// A folder beside a victim tree, as the attacker leaves it.
struct Scene {
  test::TempDir top;
  std::string folder = top.file("lib"), tree = top.file("victims");

  explicit Scene(uid_t owner) {
    fs::create_directory(folder);
    fs::create_directory(tree);
    for (const Victim& victim : victims) {
      std::string path = tree + "/" + victim.name;
      test::writeFile(path, victim.bytes);
      ::chmod(path.c_str(), victim.mode);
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
  void journal(const lib::Intent& intent) const {
    test::writeFile(in(lib::journalFileName), lib::encodeJournal(intent, 42).value());
    ::chmod(in(lib::journalFileName).c_str(), 0666);
  }
};

lib::Intent::Change changeOf(std::string file, std::uint64_t offset, std::string before, std::string after) {
  lib::Intent::Change change;
  change.file = std::move(file);
  change.offset = offset;
  change.length = before.size();
  change.before = std::move(before);
  change.after = std::move(after);
  return change;
}

struct Row {
  const char* what;
  std::function<lib::Intent(const Scene&)> intent;
  // What the next start says on standard error; the intent is refused
  // (every writer then refuses too) unless `dropped`.
  std::string said;
  bool dropped = false;
};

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

test::Result runAs(const Runner& runner, const std::string& folder, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
  if (runner.uid == ::geteuid()) return test::run(LIBRARY_OP_EXE, arguments, folder, input);
  std::vector<std::string> command = {"--reuid=" + std::to_string(runner.uid), "--regid=" + std::to_string(runner.uid),
                                      "--clear-groups", LIBRARY_OP_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test::run("/usr/bin/setpriv", command, folder, input);
}

TEST(HostileJournal, NamesAndNumbersNoOperationWritesAreNeverActedOn) {
  std::vector<Runner> runners = {{"this user", ::geteuid()}};
  bool otherUser = ::geteuid() == 0 && test::exists("/usr/bin/setpriv");
  if (otherUser) runners.push_back({"another user", 65534});
  for (const Runner& runner : runners) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", run by " + runner.who);
      Scene scene(runner.uid);
      scene.journal(row.intent(scene));
      const auto before = snapshot(scene.tree);
      const std::string booksBefore = test::readFile(scene.in("book_rec.dat"));
      const std::string studentsBefore = test::readFile(scene.in("stu_rec.dat"));

      test::Result checked = runAs(runner, scene.folder, {"check"});
      EXPECT_EQ(checked.status, 1) << checked.out;
      EXPECT_NE(checked.out.find("library.journal: "), std::string::npos) << checked.out;

      // A reader: says so once, and lists what is committed.
      test::Result listed = runAs(runner, scene.folder, {"showallbooks"});
      EXPECT_NE(listed.err.find(row.said), std::string::npos) << listed.err;
      EXPECT_NE(listed.out.find("Emma"), std::string::npos) << listed.out;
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
        EXPECT_EQ(runAs(runner, scene.folder, {"check"}).status, 0);
        EXPECT_EQ(snapshot(scene.tree), before);
      }
      EXPECT_EQ(test::readFile(scene.in("book_rec.dat")), booksBefore);
    }
  }
  if (!otherUser) GTEST_SKIP() << "checked as this user only: running as another needs root and setpriv";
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
         return test::readFile(scene.in("book_rec.dat")).size() == 3 * lib::book::size;
       },
       "Even\nY\n444\n1\n1\nn\n"},
      // The student and the book are found; the dates are asked for.
      {"bookRelease", "101\n111\n",
       [](const Scene&, const std::string& output) {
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
        std::string input = scene.top.file("input"), output = scene.top.file("output"),
                    errors = scene.top.file("errors");
        ASSERT_EQ(::mkfifo(input.c_str(), 0666), 0);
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
        FILE* answers = std::fopen(input.c_str(), "w");
        ASSERT_NE(answers, nullptr);
        std::fputs(dialogue.first.c_str(), answers);
        std::fflush(answers);
        for (int i = 0; i < 500 && !dialogue.taken(scene, output); ++i) ::usleep(10000);
        ::unlink(scene.in("book_rec.dat").c_str());
        if (std::string(swap) == "a link") {
          ASSERT_EQ(::symlink(scene.victim("other").c_str(), scene.in("book_rec.dat").c_str()), 0);
        } else {
          ASSERT_EQ(::mkfifo(scene.in("book_rec.dat").c_str(), 0666), 0);
        }
        std::fputs(dialogue.rest.c_str(), answers);
        std::fclose(answers);
        bool hung = false;
        int status = test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung);
        EXPECT_FALSE(hung);
        EXPECT_EQ(status, 1);
        std::string said = test::readFile(errors);
        EXPECT_NE(said.find("book_rec.dat"), std::string::npos) << said;
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
        EXPECT_EQ(snapshot(scene.tree), before);
        if (std::string(dialogue.operation) == "bookRelease") {
          EXPECT_EQ(test::readFile(scene.in("book_stu_map_rec.dat")), loan) << "an issue was recorded";
        }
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
  append.id = {7, 8};
  append.before = 96;
  append.length = 48;
  append.checksum = 0x0123456789abcdef;
  append.lastRecord = 5;
  intent.appends.push_back(append);
  intent.changes.push_back(changeOf("book_rec.dat", 68, std::string(68, 'a'), std::string(68, 'b')));
  lib::Intent::Change secret;
  secret.file = "stu_rec.dat";
  secret.secret = true;
  secret.length = 72;
  secret.offset = 144;
  intent.changes.push_back(secret);
  intent.renames.push_back({"emp_rec.dat.new", "emp_rec.dat", {1, 2}, {3, 4}, 76, 99});

  std::string page = lib::encodeJournal(intent, 77).value();
  ASSERT_EQ(page.size(), lib::JournalHeader::mostBytes);
  lib::JournalContents read = lib::decodeJournal({page.data(), page.size()});
  EXPECT_EQ(read.kind, lib::JournalContents::pending);
  EXPECT_EQ(read.refusal, "");
  EXPECT_EQ(read.header.generation, 77u);
  EXPECT_EQ(lib::encodeJournal(read.intent, 77).value(), page);

  // The record's bytes never enter the journal: only the private one.
  intent.changes[1].before = std::string(72, 'p');
  intent.changes[1].after = std::string(72, 'q');
  page = lib::encodeJournal(intent, 77).value();
  EXPECT_EQ(page.find("ppp"), std::string::npos);
  EXPECT_EQ(page.find("qqq"), std::string::npos);
  std::string secretBytes = lib::encodePrivate(intent, 77);
  lib::Intent back = lib::decodeJournal({page.data(), page.size()}).intent;
  EXPECT_TRUE(lib::decodePrivate({secretBytes.data(), secretBytes.size()}, 77, back));
  EXPECT_EQ(back.changes[1].before, std::string(72, 'p'));
  EXPECT_FALSE(lib::decodePrivate({secretBytes.data(), secretBytes.size()}, 78, back)) << "another intent's";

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
}

}  // namespace
