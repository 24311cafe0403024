// Stored bytes at a terminal. Names that hold C0 controls, C1 controls
// (raw, as an 8-bit terminal takes them, and in UTF-8), overlong forms,
// surrogates and cut sequences are listed, searched, exported, greeted and
// named by recover, and a whole title past its record's bytes is listed,
// exported and shown by an edit: at a terminal nothing reaches it that
// moves the cursor or changes its state, and what does is whole UTF-8
// characters; into a pipe the listings give the exact stored bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console/text.h"
#include "journal/format.h"
#include "pty.h"
#include "records/registry.h"
#include "support.h"

namespace {

// A stored text, and as a terminal must show it.
struct Stored {
  std::string exact, shown;
};

// Beware: a hex escape takes every hex digit after it, so a string goes on
// in a new literal after one.
const Stored studentName = {
    "A\x1b]0;t\x07\xc2\x9b"
    "2J\x9b"
    "H",
    "A?]0;t??2J?H"};                                                            // a title, CSI either way
const Stored studentUser = {"u\xc0\x9b\xed\xa0\x80\x7f\xe2\x82", "u????????"};  // overlong ESC, surrogate, DEL, cut
const Stored bookName = {
    "B\xc3\xa9\xc2\x9d"
    "0;x\x9c",
    "B\xc3\xa9?0;x?"};  // OSC in UTF-8 beside an accent
const Stored bookAuthor = {
    "W\x9d"
    "0;y\x07\x80\xc2\x85",
    "W?0;y???"};                                             // raw OSC, a stray continuation, NEL
const Stored isbn = {"I\x1b[H\xc2\x90\xf8\x88", "I?[H???"};  // DCS in UTF-8, a lead no character has
const Stored employeeName = {
    "E\x1b"
    "c\x90\xc2\x9a",
    "E?c??"};                                                // a reset of the terminal, raw DCS, SCI
const Stored employeeUser = {"e\x08\xe0\x80\x9b", "e????"};  // a backspace, an overlong CSI
// A whole title, past the 19 bytes its record keeps (whole_text_rec.dat).
const Stored wholeTitle = {
    "The Dispossessed: An \x1b]0;t\x07 Ambiguous\xc2\x9b"
    "2J Utopia",
    "The Dispossessed: An ?]0;t? Ambiguous?2J Utopia"};
const std::string journalName = "x\x1b]0;t\x07\xc2\x9b\x9b\xc0\x80";

// What of `shown` would command a terminal rather than be shown: a control
// byte other than the tab, line feed and carriage return that the output
// itself writes, or anything that is not whole UTF-8 characters, C1
// characters among them. Empty when there is nothing. Decoded here on its
// own, not with the program's code.
std::string firstCommand(const std::string& shown) {
  for (std::size_t at = 0; at < shown.size();) {
    auto byte = static_cast<unsigned char>(shown[at]);
    char where[64];
    std::snprintf(where, sizeof where, "byte 0x%02x at %zu", byte, at);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) return where;
      ++at;
      continue;
    }
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
    if (length == 0 || byte > 0xf4 || at + length > shown.size()) return std::string(where) + ": no UTF-8";
    std::uint32_t value = byte & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(shown[at + i]);
      if ((next & 0xc0) != 0x80) return std::string(where) + ": no UTF-8";
      value = value << 6 | (next & 0x3f);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || (value >= 0xd800 && value < 0xe000) || value > 0x10ffff)
      return std::string(where) + ": no UTF-8";
    if (value < 0xa0) return std::string(where) + ": a C1 control";
    at += length;
  }
  return {};
}

struct Row {
  std::vector<std::string> arguments;  // none: the library program
  std::vector<Stored> texts;           // the stored texts it shows
  // The prompts it asks and the answers typed at them.
  std::vector<std::pair<std::string, std::string>> answers = {};
  // Bytes the output writes of its own at a terminal, left out of the look.
  std::string own = "";
  // Its texts masked into a pipe too: messages, not listings.
  bool maskedAlways = false;
  // Run with a forged intent pending in the journal.
  bool forged = false;
};

TEST(SafeDisplay, StoredBytesNeverCommandTheTerminal) {
  test::TempDir dir;
  using test::student, test::book, test::employee, test::issue;
  test::writeFile(dir.file("stu_rec.dat"),
                  test::bytesOf(std::vector{student(studentName.exact, studentUser.exact, "pw", 20, 3, 101),
                                            student(studentName.exact, "v", "p", 21, 3, 102)}));
  test::writeFile(dir.file("book_rec.dat"),
                  test::bytesOf(std::vector{book(bookName.exact, bookAuthor.exact, isbn.exact, 1, 2.5f),
                                            book(wholeTitle.exact.substr(0, 19), "Le Guin", "I2", 1, 1.0f)}));
  test::writeFile(dir.file(lib::wholeText::fileName),
                  test::bytesOf(test::wholeText(lib::wholeText::bookName, 0, "I2", wholeTitle.exact)));
  test::writeFile(dir.file("emp_rec.dat"),
                  test::bytesOf(employee(employeeName.exact, employeeUser.exact, "p", {1, 2, 2000}, 7)));
  // Overdue, and due within a few weeks, whatever the zone.
  const std::string due = test::dayIn("UTC", 30);
  const lib::date dueDay{std::stoi(due.substr(0, 2)), std::stoi(due.substr(3, 2)), std::stoi(due.substr(6))};
  test::writeFile(dir.file("book_stu_map_rec.dat"),
                  test::bytesOf(std::vector{issue(isbn.exact, 101, {5, 3, 2024}, {19, 3, 2024}),
                                            issue(isbn.exact, 102, {1, 1, 2025}, dueDay),
                                            issue("I2", 101, {5, 3, 2024}, {19, 3, 2024})}));
  const Row rows[] = {
      {{}, {studentName, studentUser, bookName, bookAuthor, isbn, employeeName, employeeUser}},
      {{"showallstu"}, {studentName, studentUser}},
      {{"showallbooks"}, {bookName, bookAuthor, isbn}},
      {{"showallemp"}, {employeeName, employeeUser}},
      {{"showIssuedBooks", "101"}, {isbn}},
      {{"showLoans", "101"}, {isbn}},
      {{"showHistory", "101"}, {isbn}},
      {{"showOverdue", "01-01-9999"}, {isbn, studentName, bookName, wholeTitle}},
      {{"showDue", "3650"}, {isbn, studentName, bookName}},
      {{"showBorrowers", isbn.exact}, {isbn, studentName}},
      {{"searchBooks", "w"}, {bookName, bookAuthor, isbn}},
      {{"searchStudents", "a"}, {studentName, studentUser}},
      {{"export", "books"}, {bookName, bookAuthor, isbn, wholeTitle}},
      // An edit's prompt shows the whole title.
      {{"editBook", "I2"},
       {wholeTitle},
       {{"Name [", ""}, {"Author [", ""}, {"Copies on the shelf [", ""}, {"Cost per unit [", ""}}},
      {{"export", "issues"}, {isbn}},
      // The greeting, and the student's own change showing the stored name.
      {{"stulogin"},
       {studentName},
       {{"Enter username: ", "v"},
        {"Enter password: ", "p"},
        {"Select any options: ", "2"},
        {"Enter current password : ", "p"},
        {"] : ", ""},
        {"Enter new password (empty keeps it) : ", ""},
        {"Select any options: ", "3"}},
       " \x01\x01"},
      // A forged intent, refused: its names are shown in its list of steps.
      {{"recover", "--discard"},
       {{journalName, "x?]0;t?????"}},
       {{"Discard the unfinished change? (y/n) ", "n"}},
       "",
       true,
       true},
      // Each stored text the rules refuse, named, and the forged intent.
      {{"check"},
       {studentName, studentUser, bookName, bookAuthor, isbn, employeeName, employeeUser, {journalName, "x?]0;t?????"}},
       {},
       "",
       true,
       true},
  };
  lib::Intent forged;
  lib::Intent::Change& change = forged.changes.emplace_back();
  change.file = journalName;
  change.length = 1;
  change.before = "a";
  change.after = "b";
  const std::string journal = lib::encodeJournal(forged, 42).value();
  ::setenv("TERM", "dumb", 1);
  for (const Row& row : rows) {
    const std::vector<std::string>& arguments = row.arguments;
    SCOPED_TRACE(arguments.empty() ? "library" : arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    if (row.forged) test::writeFile(dir.file(lib::journalFileName), journal);
    const char* program = arguments.empty() ? LIBRARY_EXE : LIBRARY_OP_EXE;
    std::string input;
    for (const auto& [prompt, typed] : row.answers) input += typed + "\n";
    test::Result piped = test::run(program, arguments, dir.path(), input);
    for (const Stored& text : row.texts) {
      const std::string& wanted = row.maskedAlways ? text.shown : text.exact;
      EXPECT_NE(piped.out.find(wanted), std::string::npos)
          << testing::PrintToString(wanted) << " not in " << testing::PrintToString(piped.out);
    }
    test::PtySession session(program, arguments, dir.path());
    std::string shown;
    for (const auto& [prompt, typed] : row.answers) {
      shown += session.readUntil(prompt);
      ASSERT_TRUE(session.echoBecomes(false)) << "at " << prompt;
      session.type(typed + "\r");
    }
    shown += session.readToEnd();
    EXPECT_EQ(session.wait(), piped.status);
    for (const Stored& text : row.texts)
      EXPECT_NE(shown.find(text.shown), std::string::npos)
          << testing::PrintToString(text.shown) << " not in " << testing::PrintToString(shown);
    for (std::size_t at; !row.own.empty() && (at = shown.find(row.own)) != std::string::npos;)
      shown.erase(at, row.own.size());
    EXPECT_EQ(firstCommand(shown), "") << testing::PrintToString(shown);
    if (arguments.size() > 1 && arguments[1] == "--discard") {
      EXPECT_NE(piped.out.find("  change 1 bytes of \"x?]0;t?????\" at byte 0\n"), std::string::npos) << piped.out;
    }
    if (row.forged) std::remove(dir.file(lib::journalFileName).c_str());
  }
}

// The mask itself: each control character and each byte that is no part of
// a UTF-8 character is one '?'; every other character stays whole.
TEST(SafeDisplay, MaskKeepsWholeCharactersOnly) {
  const struct {
    std::string stored, shown;
  } cases[] = {
      {"plain text, 19 byte", "plain text, 19 byte"},
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"},  // 2, 3 and 4 bytes
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},                                                    // just past C1
      {std::string("\x00\x1f\x7f", 3), "???"},
      {"\xc2\x80\xc2\x9f", "??"},                     // C1 in UTF-8: one '?' a character
      {"\x80\x9f", "??"},                             // raw C1
      {"\xc0\x9b\xc1\xbf", "????"},                   // overlong two-byte forms
      {"\xe0\x80\x9b\xf0\x80\x80\x9b", "???????"},    // overlong longer forms
      {"\xed\xa0\x80x", "???x"},                      // a surrogate
      {"\xf4\x90\x80\x80", "????"},                   // past U+10FFFF
      {"\xe2\x82x\xe2", "??x?"},                      // cut short
      {"\xf8\x88\x80\x80\x80\xff", "??????"},         // leads no character has
      {"\xc3\xa9\x80\xc3\xa9", "\xc3\xa9?\xc3\xa9"},  // a stray continuation between
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::text::masked(c.stored), c.shown) << testing::PrintToString(c.stored);
    EXPECT_EQ(firstCommand(lib::text::masked(c.stored)), "") << testing::PrintToString(c.stored);
  }
}

}  // namespace
