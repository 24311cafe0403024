// Robustness of the interactive operations: random dialogues of meaningful and
// hostile input on small files, two appenders at once, the ending signals at
// the password prompt, and every record on storage before its success message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pty.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;
using test::hangGuard;

// Input bytes as a C++ expression that gives them back: printable ASCII as
// is, other bytes as three-digit octal escapes, long runs of one byte as
// std::string(count, byte).
std::string escaped(const std::string& bytes) {
  // Octal escapes always get three digits because C++ reads at most three, so a digit that follows
  // stays a character of its own: byte 1 followed by '1' is shown as \0011. A hexadecimal escape
  // would swallow the next hex digit.
  auto one = [](char c) -> std::string {
    switch (c) {
      case '\n':
        return "\\n";
      case '\t':
        return "\\t";
      case '\\':
        return "\\\\";
      case '"':
        return "\\\"";
      default:
        break;
    }
    // The cast matters where char is signed: byte 0xff would otherwise reach printf as -1 and come
    // out as a long octal number instead of \377.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string(1, c);
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", u);
    return octal;
  };
  std::string shown = "\"";
  // The loop header does not advance i; each branch below does, by the whole run or by one byte. A
  // new branch has to move i as well, or the loop never ends.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    // A run of 16 or more closes the string literal, adds a std::string(count, byte) term and
    // opens a new literal, so 70000 letters A are shown as "" + std::string(70000, 'A') + "". A
    // shorter run goes out byte by byte; it is counted again at each byte and only gets shorter,
    // so it never reaches this branch.
    if (run >= 16) {
      // A single quote needs a backslash only here, inside a character literal; within the string
      // literal it stands as it is, which is why the lambda leaves it alone.
      shown += "\" + std::string(" + std::to_string(run) + ", '" + (bytes[i] == '\'' ? "\\'" : one(bytes[i])) +
               "') + \"";
      i += run;
    } else {
      shown += one(bytes[i++]);
    }
  }
  return shown + "\"";
}

// ---------------------------------------------------------------------------
// The small files every random dialogue starts from.

// A text field with bytes after its zero byte, as a file written by another
// program may hold: they must survive every rewrite.
lib::TextField withTail(const std::string& text, std::size_t at, char byte) {
  // `at` must lie beyond the text's own zero byte and inside the field. For "pw1" and 12 the text
  // ends at byte 3 and the stray byte sits in the unused rest.
  lib::TextField field = test::text(text);
  field.bytes[at] = byte;
  return field;
}

// The records are chosen for their edge cases. Two books share ISBN 111, so an issue may lower
// only the first; Emma's quantity is the smallest 32-bit number, so lowering it once more would
// wrap; Zero has no copies; and one issue, of 222 to Bob, exists before any run. The answers in
// Dialogue name these accounts, enrolment numbers and ISBNs, so a change here has to be followed
// there.
std::map<std::string, std::string> fixtureFiles() {
  lib::student ann = test::student("Ann", "ann", "pw1", 20, 3, 101);
  // The stray bytes differ in kind: a control character, a letter and a byte above 0x7f, in the
  // last two cases at or near the end of the field, where a rewrite that copies only the text
  // would drop them.
  ann.password = withTail("pw1", 12, '\x7f');
  lib::book dune = test::book("Dune", "Herbert", "111", 5, 9.99f);
  dune.name = withTail("Dune", 15, 'x');
  dune.isbn = withTail("111", 19, '\xff');
  return {
      {"stu_rec.dat", test::bytesOf(std::vector{ann, test::student("Bob", "bob", "s3cret", 21, 5, 102),
                                                test::student("Dup", "dup", "dup", 19, 1, 101)})},
      {"emp_rec.dat", test::bytesOf(std::vector{test::employee("Eve", "eve", "pw2", {1, 2, 1990}, 7),
                                                test::employee("Max", "max", "m@x", {29, 2, 2000}, 8)})},
      {"book_rec.dat", test::bytesOf(std::vector{dune, test::book("Emma", "Austen", "222", INT32_MIN, 3.5f),
                                                 test::book("Again", "Other", "111", 1, 1.0f),
                                                 test::book("Zero", "Nobody", "333", 0, 0.0f)})},
      {"book_stu_map_rec.dat", test::bytesOf(test::issue("222", 102, {1, 1, 2020}, {2, 2, 2020}))},
  };
}

// Keyed by the same names as fixtureFiles(). problemsWith() looks them up with at(), which throws
// for a name without an entry, so a data file added to the fixture needs one here and in
// textOffsets.
const std::map<std::string, std::size_t> recordSizes = {
    {"stu_rec.dat", lib::student::size},
    {"emp_rec.dat", lib::employee::size},
    {"book_rec.dat", lib::book::size},
    {"book_stu_map_rec.dat", lib::bookStuMap::size},
};

// Offsets of the text fields in each kind of record.
const std::map<std::string, std::vector<std::size_t>> textOffsets = {
    {"stu_rec.dat", {0, 20, 40}},
    {"emp_rec.dat", {0, 20, 40}},
    {"book_rec.dat", {0, 20, 40}},
    {"book_stu_map_rec.dat", {0}},
};

// Three text fields of 20 bytes come first, so the quantity takes bytes 60 to 63.
constexpr std::size_t quantityOffset = 60;  // in a book record

// Works on its own copy and zeroes the four quantity bytes of each whole record. Two files that
// differ in quantities alone become equal, while a changed text or price still shows. A partial
// record at the end is left as it is.
std::string withQuantitiesMasked(std::string books) {
  for (std::size_t at = 0; at + lib::book::size <= books.size(); at += lib::book::size)
    std::memset(books.data() + at + quantityOffset, 0, 4);
  return books;
}

// Steps by whole records and ignores a torn one at the end, so it can be used on a damaged file;
// problemsWith() reports the odd size separately.
template <class R> std::vector<R> decodeAll(const std::string& bytes) {
  std::vector<R> records;
  for (std::size_t at = 0; at + R::size <= bytes.size(); at += R::size) records.push_back(lib::decode<R>(&bytes[at]));
  return records;
}

// What is wrong with the files after a run that started from `before`; empty
// when nothing is. Checked: whole records only; the old records unchanged but
// for book quantities; new text fields zero-terminated and zero-filled; each
// new issue names a registered student and a stored book; and each book
// quantity lowered once for each new issue of its ISBN, on the first book
// holding that ISBN only.
std::string problemsWith(const test::TempDir& dir, const std::map<std::string, std::string>& before) {
  // Problems are collected rather than ending the check at the first one, so that a failed run
  // shows all its damage in one message.
  std::ostringstream problems;
  std::map<std::string, std::string> after;
  for (const auto& [name, old] : before) {
    std::string now = test::readFile(dir.file(name));
    // Stored before any check can skip the rest of the loop, because the cross-checks of students,
    // books and issues further down read `after` even for a file that shrank.
    after[name] = now;
    std::size_t size = recordSizes.at(name);
    if (now.size() % size != 0) problems << name << ": " << now.size() << " bytes, not whole records\n";
    // The comparisons below take the first old.size() bytes of the new file and need both sides
    // equally long, so a shorter file is reported and left at that.
    if (now.size() < old.size()) {
      problems << name << ": shrank from " << old.size() << " to " << now.size() << " bytes\n";
      continue;
    }
    std::string oldPrefix = old, newPrefix = now.substr(0, old.size());
    // An issue may lower a quantity, so quantities are taken out of this comparison of bytes and
    // checked exactly against the number of new issues at the end.
    if (name == "book_rec.dat") {
      oldPrefix = withQuantitiesMasked(oldPrefix);
      newPrefix = withQuantitiesMasked(newPrefix);
    }
    if (oldPrefix != newPrefix) {
      // The two strings are equally long and known to differ, so the search for the first
      // difference stops within them. In the book file, with records of 68 bytes, a difference at
      // byte 150 is reported as record 2, byte 14.
      std::size_t at = 0;
      while (oldPrefix[at] == newPrefix[at]) ++at;
      problems << name << ": old record " << at / size << " changed at byte " << at % size << "\n";
    }
    // Only records past the old end are held to the zero-filled form; the fixture's own fields
    // carry stray bytes on purpose and would fail it.
    for (std::size_t at = old.size(); at + size <= now.size(); at += size) {
      for (std::size_t offset : textOffsets.at(name)) {
        std::string field = now.substr(at + offset, lib::TextField::size);
        std::size_t zero = field.find('\0');
        // Two ways to fail: no zero byte in the whole field, or something other than zero after
        // the first one. The first test must come first, since `zero` is a position only if one
        // was found.
        if (zero == std::string::npos || field.find_first_not_of('\0', zero) != std::string::npos)
          problems << name << ": new record " << at / size << ", text at byte " << offset
                   << " is not zero-terminated and zero-filled: " << escaped(field) << "\n";
      }
    }
  }

  auto students = decodeAll<lib::student>(after["stu_rec.dat"]);
  auto books = decodeAll<lib::book>(after["book_rec.dat"]);
  auto oldBooks = decodeAll<lib::book>(before.at("book_rec.dat"));
  // Counted unsigned because the subtraction from the old quantity below is done modulo 2^32.
  std::map<std::string, std::uint32_t> issued;  // ISBN -> new issues
  std::string issues = after["book_stu_map_rec.dat"];
  // Starts behind the issues the fixture already held: the books' starting quantities are compared
  // as they were, so only issues made in this run may lower them.
  for (std::size_t at = before.at("book_stu_map_rec.dat").size(); at + lib::bookStuMap::size <= issues.size();
       at += lib::bookStuMap::size) {
    lib::bookStuMap issue = lib::decode<lib::bookStuMap>(&issues[at]);
    std::string isbn(issue.isbn.view());
    bool knownStudent = false, knownBook = false;
    for (const lib::student& s : students) knownStudent = knownStudent || s.enrollNo == issue.enrollNo;
    for (const lib::book& b : books) knownBook = knownBook || b.isbn.view() == isbn;
    if (!knownStudent) problems << "new issue of enrolment number " << issue.enrollNo << ", which nobody has\n";
    if (!knownBook) problems << "new issue of ISBN " << escaped(isbn) << ", which no book has\n";
    ++issued[isbn];
  }
  std::set<std::string> seen;
  // Bounded by both lists, as the book file may have shrunk; that was reported above.
  for (std::size_t i = 0; i < oldBooks.size() && i < books.size(); ++i) {
    std::string isbn(oldBooks[i].isbn.view());
    // insert() reports true only for the first book with an ISBN, so later ones are expected
    // unchanged. After two new issues of 111, Dune must go from 5 to 3 and Again must stay at 1.
    // An ISBN nobody borrowed gives 0 from the map.
    std::uint32_t lowered = seen.insert(isbn).second ? issued[isbn] : 0;
    // Signed overflow is undefined, so the sum is done unsigned: one issue of a book at
    // -2147483648 is expected to leave 2147483647.
    auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(oldBooks[i].quantity) - lowered);
    if (books[i].quantity != expected)
      problems << "book " << i << " (ISBN " << escaped(isbn) << ") has quantity " << books[i].quantity << ", expected "
               << expected << " after " << lowered << " new issues\n";
  }
  return problems.str();
}

// ---------------------------------------------------------------------------
// Random dialogues.

class Dialogue {
 public:
  explicit Dialogue(std::seed_seq& seed) : random_(seed) {
    // A third of the runs are all meaningful answers, so that they get deep
    // into the dialogues; the rest mix in hostile answers and line endings.
    static const double levels[] = {0.0, 0.1, 0.3};
    // Drawn once and kept for the whole dialogue, since inputFor() applies it to every answer and
    // line ending. At 0.0 chance() is never true, so neither is replaced, though the input may
    // still be cut short.
    hostility_ = levels[below(3)];
  }

  // The input for one run of `operation`.
  std::string inputFor(const std::string& operation) {
    // Works in two steps: the form for the operation fills answers_ with meaningful answers in the
    // order of the questions, then the loop joins them into one input, swapping in hostile text on
    // the way. The forms therefore know nothing of hostility. An operation name without a line
    // here gives an empty input.
    answers_.clear();
    if (operation == "registerstu") studentForms();
    if (operation == "registeremp") employeeForms();
    if (operation == "bookEntry") bookForms();
    if (operation == "bookRelease") bookIssue();
    if (operation == "stulogin") studentSession();
    if (operation == "emplogin") employeeSession();
    if (chance(0.03)) return "";
    std::string input;
    for (const std::string& answer : answers_) {
      // Answer and line ending are drawn separately, so a good answer can meet a bad ending. The
      // empty ending joins two answers: "101" and "111" become the one line "101111", and every
      // later answer moves up one question.
      input += chance(hostility_) ? hostile() : answer;
      input += chance(hostility_) ? pick<std::string>({"\r\n", "\r", " \n", ""}) : "\n";
    }
    if (!input.empty() && chance(0.15)) input.pop_back();                   // no final line break
    // below() needs at least 1, hence the test for an empty input, which the step before may have
    // left. The new length runs from 0 to one less than the old, so the cut may fall inside an
    // answer or take everything.
    if (!input.empty() && chance(0.15)) input.resize(below(input.size()));  // cut anywhere
    return input;
  }

 private:
  // Gives 0 to n - 1, both included. n must not be 0: n - 1 would wrap to the largest size_t and
  // the result could be any number.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // Returns a copy, as the list lives only as long as the call that passed it. An entry listed
  // twice is twice as likely, which the sessions below use to favour a login that works.
  template <class T> T pick(std::initializer_list<T> list) { return *(list.begin() + below(list.size())); }
  void say(const std::string& answer) { answers_.push_back(answer); }

  void name() {
    // The two alphabets sit on the edge of a 20-byte text field: 19 letters leave room for the
    // zero byte, 20 do not. The others try an empty answer, a leading blank, a tab and letters of
    // more than one byte.
    say(pick<std::string>({"Ann", "Zed Quill", "o'Brien", "x", "", "abcdefghijklmnopqrs", "abcdefghijklmnopqrst",
                           " lead", "tab\there", "ünïcødé"}));
  }
  void number() {
    // Holds both ends of the 32-bit range, and "1 2 3", which offers three numbers on a line where
    // one question is being asked.
    say(pick<std::string>({"0", "20", "-1", "2147483647", "-2147483648", "12abc", "3.5", "+7", "  42", "1 2 3"}));
  }
  void enrolment() {
    // Seven times in ten the number is that of a registered student, in various spellings, so that
    // most book issues get past this question. The rest are numbers nobody in the fixture has, a
    // word, and one just beyond the 32-bit range.
    say(chance(0.7) ? pick<std::string>({"101", "102", "+102", "101 junk"})
                    : pick<std::string>({"103", "0", "-5", "abc", "2147483648"}));
  }
  void isbn() {
    say(chance(0.7) ? pick<std::string>({"111", "222", "333"}) : pick<std::string>({"444", "111 ", "", "9780-1"}));
  }
  void date() {
    say(pick<std::string>({"05-03-1999", "5-3-99", "1-1-2024", "31-12-9999", "5/3/99", "5 -3-99", "123-4-99",
                           "5- 3- 99", "-1--1--111", "01-01-20245"}));
  }
  void cost() {
    // Chosen around the limits of float: 1e38 still fits and 1e39 does not, 2e-45 is close to the
    // smallest number above zero, and "1e" and "1e+" break off inside the exponent.
    say(pick<std::string>({"12.5", "0.1", ".5", "1e38", "1e39", "-0", "3.", "1e", "1e+", "nan", "2e-45"}));
  }
  void again(bool last) {
    // `last` marks the last form prepared. Usually it is answered with a stop, but not always: a
    // "y" there makes the program ask on after the input has run out, and an "n" after an earlier
    // form leaves lines that nobody reads.
    say(last && chance(0.7) ? pick<std::string>({"n", "", "N"}) : pick<std::string>({"y", "Y", "yes", "n", " y"}));
  }
  std::size_t repeats() { return 1 + below(3); }

  void studentForms() {
    // n is drawn once, in the loop's first part. Calling repeats() in the condition would draw a
    // new count on every round and spend random numbers.
    for (std::size_t i = 0, n = repeats(); i < n; ++i) {
      name();
      say(pick<std::string>({"newbie", "ann", "u1", ""}));
      say(pick<std::string>({"hunter2", "pw1", "", "p a s s"}));
      number();
      number();
      enrolment();
      again(i + 1 == n);
    }
  }
  void employeeForms() {
    for (std::size_t i = 0, n = repeats(); i < n; ++i) {
      name();
      say(pick<std::string>({"staff", "eve", ""}));
      say(pick<std::string>({"hunter2", "pw2", ""}));
      number();
      date();
      again(i + 1 == n);
    }
  }
  // Title, author, ISBN, quantity and price, in the order the program asks. Shared by the book
  // entry operation and the employee menu, so both follow a change made here.
  void bookRecord() {
    name();
    name();
    isbn();
    number();
    cost();
  }
  void bookForms() {
    for (std::size_t i = 0, n = repeats(); i < n; ++i) {
      bookRecord();
      again(i + 1 == n);
    }
  }
  void bookIssue() {
    // Up to two answers that mostly miss come before the real one. "101" here and "111" below are
    // good ones, and then the intended answer falls to the next question.
    for (std::size_t i = below(3); i > 0; --i) say(pick<std::string>({"999", "x", "", "101"}));
    enrolment();
    for (std::size_t i = below(3); i > 0; --i) say(pick<std::string>({"000", "11", "", "111"}));
    isbn();
    date();
    date();
  }
  void login(std::initializer_list<std::pair<const char*, const char*>> accounts) {
    // User name and password come from one pair, so they match unless the pair itself is a wrong
    // login. With ann and pw1 listed twice among five, two sessions in five start with them.
    auto [user, password] = pick(accounts);
    say(user);
    say(password);
  }
  void studentSession() {
    login({{"ann", "pw1"}, {"ann", "pw1"}, {"bob", "s3cret"}, {"ann", "wrong"}, {"", ""}});
    for (std::size_t i = below(5); i > 0; --i) say(pick<std::string>({"1", "1", "2", "0", "4", "-1", "x"}));
    // Four sessions in ten go without this "3" and normally run out of input while still in the
    // menu.
    if (chance(0.6)) say("3");
  }
  void employeeSession() {
    login({{"eve", "pw2"}, {"eve", "pw2"}, {"max", "m@x"}, {"eve", "PW2"}});
    for (std::size_t i = below(4); i > 0; --i) {
      // Each option is followed at once by the answers to its own questions; otherwise the form's
      // lines would be read as menu choices. The last case gives choices that have no form.
      switch (below(3)) {
        case 0:
          say("1");
          bookRecord();
          again(true);
          break;
        case 1:
          say("2");
          bookIssue();
          break;
        default:
          say(pick<std::string>({"0", "9", "x", ""}));
      }
    }
    if (chance(0.6)) say("3");
  }

  std::string hostile() {
    switch (below(10)) {
      case 0: {
        // From 20 to 419 visible characters without blanks, so even the shortest is one too long
        // for a text field, which has room for 19.
        std::string line(20 + below(400), ' ');
        for (char& c : line) c = static_cast<char>(0x21 + below(0x5e));
        if (chance(0.03)) line = std::string(70'000, 'A');  // past the whole input buffer
        return line;
      }
      case 1: {
        // Filled through the string's length and never through a C string, so zero bytes stay in
        // the middle of the answer. Digits and a minus sign among them make some look like numbers
        // at the start.
        std::string bytes(1 + below(30), '\0');
        for (char& c : bytes) c = pick<char>({'\0', '\xff', '\xfe', '\x80', 'a', '1', '-', '\x01'});
        return bytes;
      }
      case 2:
        return pick<std::string>({"2147483648", "-2147483649", "99999999999999999999999", "4294967295",
                                  "-00000000000000000001", "1e999999999"});
      case 3:
        return pick<std::string>({"12-", "12-0", "-", "12--3", "1-2-", "07-", "31-12-", "+-1-2-3"});
      case 4:
        // Conversion specifiers. They show only if an answer is ever used as the format of a
        // printf or scanf call, where %n writes to memory and the wide %d prints a flood.
        return pick<std::string>({"%s%n%x%p", "%999999999d", "%n%n%n%n", "%.2f%*d%s"});
      case 5:
        // Terminal sequences and control characters. These runs read from a pipe, so byte 3
        // arrives as plain data and raises no interrupt.
        return pick<std::string>(
            {"\x1b[2J\x1b[H", "\x1b]0;title\x07", "\x1b[A\x1b[B", "\x03\x04\x1a", "\x7f\b\b", "\x1b"});
      case 6:
        return pick<std::string>({"abc\rdef", "\r", "1\r2", "y\r"});
      case 7:
        // The last entry is three line breaks, so one answer becomes several empty ones and the
        // dialogue slips out of step.
        return pick<std::string>({"   ", "\t\t", "\v\f", "\n\n\n"});
      case 8:
        return pick<std::string>({"+", "-", "+-", "--1", "-+2"});
      default:
        return std::string(1, static_cast<char>(below(256)));
    }
  }

  std::mt19937_64 random_;
  double hostility_;
  std::vector<std::string> answers_;
};

// Base 0 lets the variable be written in decimal, in hexadecimal with 0x or in octal with a
// leading 0, so "010" means 8. Unset or empty gives the fallback.
std::uint64_t numberFromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

TEST(Robustness, RandomDialoguesEndCleanlyAndKeepEveryRecord) {
  // The default seed is fixed, so that a plain run tries the same dialogues each time; the 240
  // runs give each of the six operations 40. Setting the seed explores others.
  const std::uint64_t seed = numberFromEnvironment("ROBUSTNESS_SEED", 20240607);
  const std::uint64_t runs = numberFromEnvironment("ROBUSTNESS_RUNS", 240);
  const std::vector<std::string> operations = {"registerstu", "registeremp", "bookEntry",
                                               "stulogin",    "emplogin",    "bookRelease"};
  const std::map<std::string, std::string> files = fixtureFiles();
  int failures = 0;
  // Three failures end the test, since one fault tends to break many dialogues and each message
  // may carry a long input.
  for (std::uint64_t run = 0; run < runs && failures < 3; ++run) {
    // seed_seq keeps only the low 32 bits of each value, so the seed goes in as two halves. With
    // the run number in it, a dialogue depends on seed and run alone and not on the dialogues
    // before it.
    std::seed_seq runSeed{seed, seed >> 32, run};
    Dialogue dialogue(runSeed);
    const std::string& operation = operations[run % operations.size()];
    std::string input = dialogue.inputFor(operation);

    test::TempDir dir;
    for (const auto& [name, bytes] : files) test::writeFile(dir.file(name), bytes);
    test::Result outcome = test::run(LIBRARY_OP_EXE, {operation}, dir.path(), input);

    // Checked however the operation ended: a refused answer or an input cut short must leave the
    // files as sound as a success does.
    std::string problems = problemsWith(dir, files);
    // An answer the rules refuse ends the operation from a pipe: one line
    // naming the input line, exit status 1; a book that is out has one
    // more, saying what is on loan.
    const auto lines = std::count(outcome.err.begin(), outcome.err.end(), '\n');
    // find() gives npos, the largest value, when the text is absent, so this holds only if the
    // words stand on the first line.
    const bool out = outcome.err.find(" is out: ") < outcome.err.find('\n');
    bool refused = outcome.status == 1 && outcome.err.starts_with("library-op: line ") &&
                   (lines == 1 || (out && lines == 2)) && outcome.err.ends_with('\n');
    if (outcome.hung)
      problems += "still running after the hang guard's 20 s: killed\n";
    else if (outcome.status != 0 && !refused)
      problems += "ended with status " + std::to_string(outcome.status) + "\n";
    // Applies to successful runs too: with exit status 0 nothing may appear on standard error. A
    // sanitizer's report, for one, would be caught here.
    if (!outcome.err.empty() && !refused) problems += "wrote to standard error: " + outcome.err + "\n";
    if (!problems.empty()) {
      ++failures;
      ADD_FAILURE() << "replay with ROBUSTNESS_SEED=" << seed << " (run " << run << ")\n"
                    << "library-op " << operation << " with input " << escaped(input) << "\n"
                    << problems;
    }
  }
}

// ---------------------------------------------------------------------------
// Two instances appending at once.

// Checks that `file` holds each record of `entered` exactly once and
// nothing else, each console's records in the order they were entered.
void expectEachRecordOnce(const std::string& file, const std::vector<std::string> (&entered)[2]) {
  // Records are recognised by their bytes alone, so no two entries may be alike. The callers see
  // to that with tags such as A0 and B0.
  std::map<std::string, std::pair<int, std::size_t>> origin;  // record -> console, position
  for (int console = 0; console < 2; ++console)
    for (std::size_t i = 0; i < entered[console].size(); ++i) origin[entered[console][i]] = {console, i};
  // An EXPECT, so that a wrong size does not hide the reports below, which say what was lost or
  // torn.
  EXPECT_EQ(file.size(), (entered[0].size() + entered[1].size()) * lib::book::size);
  std::size_t next[2] = {0, 0};
  int reported = 0;
  for (std::size_t at = 0; at + lib::book::size <= file.size() && reported < 5; at += lib::book::size) {
    std::string record = file.substr(at, lib::book::size);
    auto found = origin.find(record);
    if (found == origin.end()) {
      ++reported;
      ADD_FAILURE() << "record " << at / lib::book::size << " is none of the entered ones: " << escaped(record);
      continue;
    }
    auto [console, position] = found->second;
    // next holds the entry due from each console. After A4 it is 5: finding A7 then means A5 and
    // A6 are missing, and finding A4 again means a repeat.
    if (position != next[console]) {
      ++reported;
      ADD_FAILURE() << "record " << at / lib::book::size << " is entry " << position << " of console " << console
                    << ", where its entry " << next[console] << " was due (entries "
                    << (position > next[console] ? "lost" : "repeated or out of order") << ")";
    }
    // Goes on from the entry just found, so one gap is reported once and not again for every
    // record behind it.
    next[console] = position + 1;
  }
  // A loss at the very end leaves no later record to reveal it in the loop, so the final counts
  // are compared as well.
  for (int console = 0; console < 2; ++console)
    EXPECT_EQ(next[console], entered[console].size()) << "console " << console << "'s last entries are missing";
}

// The input and the record of one book entry; `tag` names it.
std::string bookAnswers(const std::string& tag, int i) {
  // One line each for title, author, ISBN, quantity and price. The price ends in .25, which a
  // float holds exactly, so the program's reading of the text and the sum in bookBytes() give the
  // same four bytes.
  return tag + "\nAuthor " + tag + "\nisbn-" + tag + "\n" + std::to_string(i) + "\n" + std::to_string(i) + ".25\n";
}
// Has to stay in step with bookAnswers(): the two describe one entry, once as typed and once as
// stored.
std::string bookBytes(const std::string& tag, int i) {
  return test::bytesOf(test::book(tag, "Author " + tag, "isbn-" + tag, i, static_cast<float>(i) + 0.25f));
}

TEST(Robustness, TwoBookEntriesAtOnceKeepEveryRecordWhole) {
  constexpr int perConsole = 300;
  // The inputs get a folder of their own, so the data folder holds only what the program puts
  // there.
  test::TempDir dir, io;
  std::string inputs[2];
  std::vector<std::string> entered[2];
  for (int console = 0; console < 2; ++console) {
    std::string input;
    for (int i = 0; i < perConsole; ++i) {
      std::string tag(1, console == 0 ? 'A' : 'B');
      tag += std::to_string(i);
      // Every entry but the last asks for another, so the whole input is read by one run that
      // appends 300 records.
      input += bookAnswers(tag, i) + (i + 1 < perConsole ? "y\n" : "n\n");
      entered[console].push_back(bookBytes(tag, i));
    }
    inputs[console] = io.file("input" + std::to_string(console));
    test::writeFile(inputs[console], input);
  }
  test::runTwoAtOnce(dir.path(), "bookEntry", inputs);
  expectEachRecordOnce(test::readFile(dir.file("book_rec.dat")), entered);
}

// Two staff consoles entering books from their dashboards: each entry opens
// the book file afresh, so each console opens it while the other one may be
// in the middle of writing a record. An opening must never take that record
// for a torn one and cut it. Meeting a write halfway is down to timing, so
// this makes many entries.
TEST(Robustness, TwoDashboardsEnteringBooksAtOnceLoseNothing) {
  constexpr int perConsole = 50'000;
  test::MemoryDir dir;
  if (!dir.made()) GTEST_SKIP() << "needs a directory in /dev/shm, where a hundred thousand synced appends are quick";
  // Both consoles log in as this one employee; without the record neither would get to the menu.
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee("Eve", "eve", "pw2", {1, 2, 1990}, 7)));
  std::string inputs[2];
  std::vector<std::string> entered[2];
  for (int console = 0; console < 2; ++console) {
    std::string input = "eve\npw2\n";
    for (int i = 0; i < perConsole; ++i) {
      std::string tag(1, console == 0 ? 'A' : 'B');
      tag += std::to_string(i);
      // The menu's option 1, one book, then "n" to return to the menu. Ending the form each time
      // is what makes every entry open the book file anew; answering "y" would keep the program in
      // one form.
      input += "1\n" + bookAnswers(tag, i) + "n\n";
      entered[console].push_back(bookBytes(tag, i));
    }
    inputs[console] = dir.file("input" + std::to_string(console));
    test::writeFile(inputs[console], input + "3\n");
  }
  test::runTwoAtOnce(dir.path(), "emplogin", inputs);
  expectEachRecordOnce(test::readFile(dir.file("book_rec.dat")), entered);
}

// ---------------------------------------------------------------------------
// Interrupted at the password prompt.

struct PasswordPrompt {
  const char* operation;
  std::vector<std::pair<std::string, std::string>> before;  // prompt, answer
  const char* prompt;
};

// The order counts: the SIGKILL test takes the first entry by its index. It runs in an empty
// folder, so that entry must be one that needs no records there.
const PasswordPrompt passwordPrompts[] = {
    {"registerstu",
     {{"Enter student name : ", "Ann\n"}, {"Enter student user name : ", "ann2\n"}},
     "Enter student password : "},
    {"stulogin", {{"Enter username: ", "ann\n"}}, "Enter password: "},
};

// Starts `prompt.operation` on a terminal, answers up to its password prompt
// and types part of a password; echo is off by then.
void reachPassword(test::PtySession& session, const PasswordPrompt& prompt) {
  // Each answer waits for its prompt, so nothing is typed ahead of the question. The part of a
  // password at the end has no line break, which leaves the program in the middle of reading it
  // with echo off.
  for (const auto& [text, answer] : prompt.before) {
    session.readUntil(text);
    session.type(answer);
  }
  session.readUntil(prompt.prompt);
  session.type("hun");
}

TEST(Robustness, TerminalKeepsTheSettingsTheProgramLeftAfterItDies) {
  // A program killed with echo off cannot restore it, and the terminal shows
  // that even after the program is gone: the check of echo after an ending
  // signal below therefore sees what the program left, not a reset.
  test::TempDir dir;
  test::PtySession session(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  reachPassword(session, passwordPrompts[0]);
  // Without this the test would prove nothing: echo has to be off before the signal for its state
  // afterwards to mean something.
  ASSERT_FALSE(session.echoing());
  session.signal(SIGKILL);
  EXPECT_EQ(session.wait(), 128 + SIGKILL);
  EXPECT_FALSE(session.echoing());
}

TEST(Robustness, EndingSignalAtThePasswordPromptRestoresEchoAndSavesNothing) {
  const std::map<std::string, std::string> files = fixtureFiles();
  for (const PasswordPrompt& prompt : passwordPrompts) {
    // Signals whose default action ends a process, with both ends of the real-time range. Each
    // gets a new session and new files for both prompts, 28 sessions in all.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                       SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMAX}) {
      SCOPED_TRACE(std::string(prompt.operation) + " " + strsignal(number));
      test::TempDir dir;
      for (const auto& [name, bytes] : files) test::writeFile(dir.file(name), bytes);
      test::PtySession session(LIBRARY_OP_EXE, {prompt.operation}, dir.path());
      reachPassword(session, prompt);
      ASSERT_FALSE(session.echoing());
      session.signal(number);
      // The shell's convention for a death by signal: 130 for SIGINT, which is 2, and 143 for
      // SIGTERM, which is 15.
      EXPECT_EQ(session.wait(), 128 + number);
      EXPECT_TRUE(session.echoing());
      for (const auto& [name, bytes] : files) EXPECT_EQ(test::readFile(dir.file(name)), bytes) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Saved means saved: the system calls of one run, traced.

using test::strace;

// One traced system call: its name, the path of its first (descriptor)
// argument as `strace -y` shows it, and the whole line.
struct Call {
  std::string name, path, line;
};

// Runs library-op under strace and returns the traced calls, or the reason
// tracing is not possible here.
std::variant<std::vector<Call>, std::string> traced(const test::TempDir& dir, const std::string& operation,
                                                    const std::string& input) {
  if (::access(strace, X_OK) != 0) return std::string("strace is not installed");
  // The trace goes outside the data folder, so it cannot be mistaken for one of the program's
  // files.
  test::TempDir traceDir;
  std::string trace = traceDir.file("trace");
  // LeakSanitizer cannot run under ptrace; leaks are the random dialogues' business.
  std::vector<std::string> environment{test::leaksUnchecked()};
  // A trial on /bin/true separates a system that forbids tracing from a failure of the program
  // itself. Its trace is overwritten by the real one.
  test::Result probe = test::run(strace, {"-o", trace, "/bin/true"}, dir.path(), "");
  if (probe.status != 0) return "strace cannot trace here: " + probe.err;
  // -f follows child processes, -y shows the path behind each descriptor, and -s 256 prints enough
  // of each buffer for the messages searched for; the default of 32 bytes would cut them.
  test::Result outcome = test::run(
      strace,
      {"-f", "-y", "-s", "256", "-e", "trace=write,pwrite64,fsync,fdatasync", "-o", trace, LIBRARY_OP_EXE, operation},
      dir.path(), input, environment);
  if (outcome.status != 0)
    return "the traced run ended with status " + std::to_string(outcome.status) + ": " + outcome.err;
  std::vector<Call> calls;
  std::istringstream lines(test::readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::size_t open = line.find('(');
    // Lines without a bracket, such as the note that a process exited, are not calls.
    if (open == std::string::npos) continue;
    // With -f a line may begin with the process number, so the name is what stands between the
    // last blank before the bracket and the bracket itself: "4711 write(3" gives "write".
    std::size_t start = line.find_last_of(' ', open);
    start = start == std::string::npos ? 0 : start + 1;
    Call call{line.substr(start, open - start), "", line};
    std::size_t pathStart = line.find('<', open), pathEnd = line.find('>', open);
    // The '<' counts only if it comes before the first comma, which is to say in the first
    // argument; otherwise one inside the written data could pass for a path. A call with one
    // argument, like fsync, has no comma, and npos lets it through.
    if (pathStart != std::string::npos && pathEnd != std::string::npos && pathStart < line.find(',', open))
      call.path = line.substr(pathStart + 1, pathEnd - pathStart - 1);
    calls.push_back(call);
  }
  return calls;
}

// The index of the first call from `from` on that `match` accepts, or
// calls.size().
std::size_t findCall(const std::vector<Call>& calls, std::size_t from, const std::function<bool(const Call&)>& match) {
  while (from < calls.size() && !match(calls[from])) ++from;
  return from;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The slash before the file name keeps a longer name with the same ending from matching. `size` is
// compared with the call's result, so a short write is not accepted; a negative one accepts any
// result. The strings are captured by copy because the matcher outlives the arguments.
std::function<bool(const Call&)> call(const std::string& name, const std::string& fileName, int size = -1) {
  return [=](const Call& c) {
    return c.name == name && endsWith(c.path, "/" + fileName) &&
           (size < 0 || endsWith(c.line, "= " + std::to_string(size)));
  };
}

std::function<bool(const Call&)> sync(const std::string& path) {
  return [=](const Call& c) { return (c.name == "fdatasync" || c.name == "fsync") && c.path == path; };
}

// Matches a write to descriptor 1 holding the message. The text has to lie within the first 256
// bytes of that write, as strace prints no more.
std::function<bool(const Call&)> shown(const std::string& message) {
  return [=](const Call& c) {
    return c.name == "write" && c.line.find("write(1<") != std::string::npos &&
           c.line.find(message) != std::string::npos;
  };
}

std::string listing(const std::vector<Call>& calls) {
  std::string all;
  for (const Call& c : calls) all += c.line + "\n";
  return all;
}

TEST(Robustness, RegistrationSyncsTheRecordAndTheNewFileBeforeItsMessage) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir;
  auto result = traced(dir, "registerstu", "Ann\nann\npw\n20 3 101\nn\n");
  if (auto* reason = std::get_if<std::string>(&result)) GTEST_SKIP() << "cannot trace system calls: " << *reason;
  const auto& calls = std::get<std::vector<Call>>(result);

  // Made canonical because strace shows the resolved path of a descriptor, while the temporary
  // folder may be reached through a link.
  std::size_t directorySync = findCall(calls, 0, sync(std::filesystem::canonical(dir.path())));
  std::size_t record = findCall(calls, 0, call("write", "stu_rec.dat", lib::student::size));
  // An ASSERT, since the next line uses `record` as an index.
  ASSERT_LT(record, calls.size()) << listing(calls);
  // Searched from the write onward: a sync before it would say nothing about this record.
  std::size_t recordSync = findCall(calls, record, sync(calls[record].path));
  std::size_t message = findCall(calls, 0, shown("Student registered successfully..."));
  ASSERT_LT(message, calls.size()) << listing(calls);
  // A sync that was never made has the index calls.size(), which is beyond any message found, so
  // this one comparison catches both a late sync and a missing one.
  EXPECT_LT(recordSync, message) << listing(calls);
  EXPECT_LT(directorySync, message) << "the new file's directory is not synced before the message\n" << listing(calls);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101)));
}

TEST(Robustness, BookIssueSyncsTheIssueAndTheQuantityBeforeItsMessage) {
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101)));
  // The issued book is the second record, so that the write to its place has an offset other than
  // 0.
  test::writeFile(dir.file("book_rec.dat"), test::bytesOf(std::vector{test::book("Emma", "Austen", "222", 4, 2.0f),
                                                                      test::book("Dune", "Herbert", "111", 5, 9.5f)}));
  auto result = traced(dir, "bookRelease", "101\n111\n01-02-2024\n15-02-2024\n");
  if (auto* reason = std::get_if<std::string>(&result)) GTEST_SKIP() << "cannot trace system calls: " << *reason;
  const auto& calls = std::get<std::vector<Call>>(result);

  std::size_t issue = findCall(calls, 0, call("write", "book_stu_map_rec.dat", lib::bookStuMap::size));
  ASSERT_LT(issue, calls.size()) << listing(calls);
  std::size_t issueSync = findCall(calls, issue, sync(calls[issue].path));
  // Looked for only after the issue's sync, which fixes the order of the two files. A crash
  // between them then leaves an issue on record with the quantity not yet lowered, and not a copy
  // gone with no issue to explain it.
  std::size_t quantity = findCall(calls, issueSync, call("pwrite64", "book_rec.dat", lib::book::size));
  ASSERT_LT(quantity, calls.size()) << listing(calls);
  // The second record: 68 bytes written at offset 68.
  EXPECT_NE(calls[quantity].line.find(", 68, 68) = 68"), std::string::npos) << calls[quantity].line;
  std::size_t quantitySync = findCall(calls, quantity, sync(calls[quantity].path));
  std::size_t message = findCall(calls, 0, shown("Book issued successfully"));
  ASSERT_LT(message, calls.size()) << listing(calls);
  EXPECT_LT(issueSync, quantity) << listing(calls);
  EXPECT_LT(quantitySync, message) << listing(calls);
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")),
            test::bytesOf(std::vector{test::book("Emma", "Austen", "222", 4, 2.0f),
                                      test::book("Dune", "Herbert", "111", 4, 9.5f)}));
  EXPECT_EQ(test::readFile(dir.file("book_stu_map_rec.dat")),
            test::bytesOf(test::issue("111", 101, {1, 2, 2024}, {15, 2, 2024})));
}

}  // namespace
