#include "desk/desk.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "circulation/circulation.h"
#include "circulation/hold_desk.h"
#include "circulation/lending.h"
#include "console/editing.h"
#include "console/input.h"
#include "console/output.h"
#include "console/text.h"
#include "desk/codes.h"
#include "fields/dates.h"
#include "fields/values.h"
#include "files/book_lookup.h"
#include "files/scanner.h"
#include "holds/holds.h"
#include "holds/queue.h"
#include "index/key_index.h"
#include "journal/committed.h"
#include "listings/listings.h"
#include "listings/search.h"
#include "loans/loans.h"

namespace lib {
namespace {

struct Session {
  Teller tell;
  Closest closest;
  // Only the number is kept: the record is read again at each step. Its
  // words ("Ann Lee (101)"), as last read, name them in the prompt.
  std::optional<std::int32_t> selected;
  std::string selectedWords;
  // The student file as it was just before the selected student was read
  // last: the lending looks for them again under the lock only when it has
  // changed since.
  FileMark studentsRead;
  Status worst;
  bool quitting = false;

  // Says `status` at once; the session goes on, and ends told.
  void said(const Status& status) {
    if (tell(status) != 0) worst = Status::told();
  }
};

// "Dune (978-0441)", masked as a row masks stored text.
std::string bookWords(const book& b) { return text::masked(b.name.view()) + " (" + text::masked(b.isbn.view()) + ")"; }

// The title of the book with `isbn` and the ISBN, or the ISBN alone when the
// catalogue no longer has it.
std::string titleWords(const TextField& isbn) {
  book found;
  if (findBook(isbn, found).ok()) return bookWords(found);
  return text::masked(isbn.view());
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view blanks = " \t\r";
  std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// What a line holds: its first word, and the rest after the blanks that
// follow it.
struct Words {
  std::string_view first, rest;
};
Words wordsOf(std::string_view line) {
  std::size_t end = line.find_first_of(" \t");
  if (end == std::string_view::npos) return {line, {}};
  return {line.substr(0, end), trimmed(line.substr(end))};
}

void say(std::string_view line) { out::text(line); }

// The student selected, read afresh; none (said why, and no longer
// selected) when they have been deleted at another console since.
std::optional<student> selectedStudent(Session& s) {
  if (!s.selected) return std::nullopt;
  s.studentsRead = markOf(student::fileName);
  student found;
  Status status = findStudent(*s.selected, found);
  if (status.ok()) {
    s.selectedWords = studentWords(found.enrollNo, found.name);
    return found;
  }
  if (status.isNotFound()) {
    say(s.selectedWords + " is no longer registered: deleted at another console\n");
  } else {
    s.said(status);
  }
  s.selected.reset();
  return std::nullopt;
}

// The student's holds, in the order they first held each title: the titles
// found by the student's number (a keyed find), then each title's queue
// worked out alone, as the titles' queues never meet; not every queue of
// the holds file, as the holds of all students would be.
Status holdsOf(std::int32_t enrollNo, std::vector<ActiveHold>& holds) {
  std::vector<TextField> titles;
  RawScanner events(hold::fileName, hold::size);
  const FieldKey theirs = keyOf<&hold::enrollNo>(enrollNo);
  while (const char* bytes = events.find({&theirs, 1})) {
    const TextField isbn = decode<hold>(bytes).isbn;
    if (std::none_of(titles.begin(), titles.end(), [&](const TextField& t) { return sameIsbn(t, isbn); }))
      titles.push_back(isbn);
  }
  if (!events.status().ok()) return events.status().in(hold::fileName);
  for (const TextField& isbn : titles) {
    std::vector<ActiveHold> queue;
    if (Status read = holdsOfTitle(isbn, queue); !read.ok()) return read;
    std::copy_if(queue.begin(), queue.end(), std::back_inserter(holds),
                 [&](const ActiveHold& h) { return h.enrollNo == enrollNo; });
  }
  return {};
}

// The student's screen: who they are, their open loans, their holds, and
// what would refuse them a loan of any book now.
void showStudent(Session& s, const student& who) {
  const date day = today();
  out::Row().text(studentWords(who.enrollNo, who.name)).text(", semester ").integer(who.semester).character('\n');
  std::vector<bookStuMap> open;
  if (Status read = forEachOpenLoan(who.enrollNo, [&](const bookStuMap& loan) { open.push_back(loan); }); !read.ok())
    return s.said(read);
  if (open.empty()) say("  No book on loan\n");
  for (const bookStuMap& loan : open) {
    std::string line = "  " + titleWords(loan.isbn) + ", due " + dayText(loan.dor);
    say(line + (isBefore(loan.dor, day) ? ", overdue\n" : "\n"));
  }
  std::vector<ActiveHold> holds;
  if (Status read = holdsOf(who.enrollNo, holds); !read.ok()) return s.said(read);
  for (const ActiveHold& h : holds) {
    std::string line = "  Hold: " + titleWords(h.isbn);
    if (h.keptUntil) {
      say(line + ", caught: kept until " + dayText(*h.keptUntil) + "\n");
    } else {
      say(line + ", waiting since " + dayText(h.placed) + "\n");
    }
  }
  std::string refusal;
  if (Status checked = lendingRefusal(who, nullptr, day, refusal); !checked.ok()) return s.said(checked);
  if (!refusal.empty()) say("  Not lent: " + refusal + "\n");
}

void select(Session& s, const student& who) {
  s.selected = who.enrollNo;
  s.selectedWords = studentWords(who.enrollNo, who.name);
  showStudent(s, who);
}

// A book a code named, and where: the place is taken before the book is
// looked for, so that the lending, which looks there first under the
// writers' lock, looks further only when the file has changed since (as
// the book issue does with the book its question found).
struct ScannedBook {
  FoundBook found;
  Place at;
};

Status findScanned(std::string_view code, ScannedBook& scanned) {
  FileStatus books;
  scanned.at.changed = statusOf(book::fileName, books).ok() ? books.changed : 0;
  scanned.at.file = markOf(book::fileName);
  Status status = findBookByCode(code, scanned.found);
  scanned.at.offset = scanned.found.offset;
  return status;
}

void checkOut(Session& s, const student& who, const ScannedBook& scanned) {
  const book& b = scanned.found.record;
  const date day = today();
  if (b.quantity <= 0) return say("Not lent: " + bookWords(b) + " is out: no copy of this book is on the shelf\n");
  std::string refusal;
  if (Status checked = lendingRefusal(who, &b.isbn, day, refusal, b.quantity); !checked.ok()) return s.said(checked);
  if (!refusal.empty()) return say("Not lent: " + refusal + "\n");
  std::optional<date> due = dueByDefault(day);
  if (!due) return say("Not lent: the calendar has no due date after today\n");
  bookStuMap issue{};
  issue.isbn = b.isbn;
  issue.enrollNo = who.enrollNo;
  issue.doi = day;
  issue.dor = *due;
  std::string done = "Lent: " + bookWords(b) + " to " + text::masked(who.name.view()) + ", due " + dayText(*due) + "\n";
  s.said(recordIssue(who, issue, &scanned.at, &s.studentsRead, done));
}

// Which of `borrowers` returns the book: asked when there are several.
std::optional<std::int32_t> returningStudent(const book& b, const std::vector<bookStuMap>& loans) {
  std::vector<const bookStuMap*> borrowers;
  for (const bookStuMap& loan : loans)
    if (std::none_of(borrowers.begin(), borrowers.end(),
                     [&](const bookStuMap* b) { return b->enrollNo == loan.enrollNo; }))
      borrowers.push_back(&loan);
  if (borrowers.size() == 1) return borrowers[0]->enrollNo;
  say(bookWords(b) + " is on loan to " + out::count(borrowers.size(), "student", "students") + ":\n");
  for (std::size_t i = 0; i < borrowers.size(); ++i) {
    const bookStuMap& loan = *borrowers[i];
    say("  " + std::to_string(i + 1) + ". " + studentWords(loan.enrollNo, nameOf(loan.enrollNo)) + ", due " +
        dayText(loan.dor) + "\n");
  }
  out::text("Returned by (1-" + std::to_string(borrowers.size()) + "): ");
  std::optional<Line> line = readLine();
  std::optional<std::int32_t> chosen = line ? parseInt32(trimmed(line->typed)) : std::nullopt;
  if (!chosen || *chosen < 1 || static_cast<std::size_t>(*chosen) > borrowers.size()) {
    say("Nothing returned\n");
    return std::nullopt;
  }
  return borrowers[static_cast<std::size_t>(*chosen - 1)]->enrollNo;
}

void checkIn(Session& s, const book& b) {
  const LoanFiles seen;
  std::vector<bookStuMap> loans;
  if (Status read = forEachOpenLoanOf(b.isbn, [&](const bookStuMap& loan) { loans.push_back(loan); }); !read.ok())
    return s.said(read);
  if (loans.empty()) return say("Not returned: no copy of " + bookWords(b) + " is on loan\n");
  std::optional<std::int32_t> enrollNo = returningStudent(b, loans);
  if (!enrollNo) return;
  Loan loan;
  if (Status found = loanToClose(*enrollNo, b.isbn, loan); !found.ok()) return s.said(found);
  bookStuReturn returned{};
  returned.enrollNo = *enrollNo;
  returned.isbn = loan.issue.isbn;
  returned.doi = loan.issue.doi;
  returned.dor = today();
  date due = loan.issue.dor;
  const std::string who = studentWords(*enrollNo, nameOf(*enrollNo));
  s.said(recordReturn(returned, due, seen, [&](const date& dueThen, const date& back) {
    std::optional<std::int64_t> late = daysLate(dueThen, back);
    std::string lateness = ", on time\n";
    if (late) lateness = ", " + out::count(static_cast<std::uint64_t>(*late), "day", "days") + " late\n";
    return "Returned: " + bookWords(b) + " by " + who + lateness;
  }));
}

// What the desk's commands are given: the session, the student selected
// (read afresh) when the command needs one, and the rest of the line.
struct Step {
  Session& session;
  const student* who;
  std::string_view rest;
};

// The ISBN of the book `code` names, however it was written (scanned,
// hyphens or blanks), as the catalogue stores it; `code` itself when no book
// has it, for the operation to say so in its own words.
std::string isbnOf(Step& step) {
  FoundBook found;
  if (findBookByCode(step.rest, found).ok()) return std::string(found.record.isbn.view());
  return std::string(step.rest);
}

struct DeskCommand {
  std::string_view name;
  std::string_view argument;  // as `help` shows it; empty when it takes none
  std::string_view summary;
  bool needsStudent;
  bool needsArgument;
  void (*run)(Step& step);
};

// How many days ahead `due` looks: a week unless told.
constexpr std::int32_t dueDaysByDefault = 7;

void help(Step& step);

void endStudent(Session& s) {
  if (!s.selected) return;
  say("Done: " + s.selectedWords + "\n");
  s.selected.reset();
}

constexpr std::array commands{
    DeskCommand{"help", "", "these lines", false, false, help},
    DeskCommand{"renew", "[ISBN]", "renew the student's loan of a book, or every one", true, false,
                [](Step& step) {
                  if (step.rest.empty())
                    return step.session.said(renew(step.who->enrollNo, std::nullopt, std::nullopt));
                  step.session.said(renew(step.who->enrollNo, isbnOf(step), std::nullopt));
                }},
    DeskCommand{"hold", "ISBN", "hold a book for the student, when all are out", true, true,
                [](Step& step) { step.session.said(placeHold(step.who->enrollNo, isbnOf(step))); }},
    DeskCommand{"cancel", "ISBN", "cancel the student's hold on a book", true, true,
                [](Step& step) { step.session.said(cancelHold(step.who->enrollNo, isbnOf(step))); }},
    DeskCommand{"who", "ISBN", "who has a book, when each copy is due, and its holds", false, true,
                [](Step& step) {
                  const std::string isbn = isbnOf(step);
                  step.session.said(showBorrowers(isbn));
                  step.session.said(showHolds(isbn));
                }},
    DeskCommand{"find", "TEXT", "search the books and the students", false, true,
                [](Step& step) {
                  step.session.said(searchBooks(step.rest));
                  step.session.said(searchStudents(step.rest));
                }},
    DeskCommand{"loans", "", "the student's open loans", true, false,
                [](Step& step) { step.session.said(showLoans(step.who->enrollNo)); }},
    DeskCommand{"history", "", "every loan of the student, returned or not", true, false,
                [](Step& step) { step.session.said(showHistory(step.who->enrollNo)); }},
    DeskCommand{"overdue", "", "every loan overdue today", false, false,
                [](Step& step) { step.session.said(showOverdue(today())); }},
    DeskCommand{"due", "", "every loan due within a week", false, false,
                [](Step& step) { step.session.said(showDue(dueDaysByDefault)); }},
    DeskCommand{"done", "", "end with the student (or an empty line)", false, false,
                [](Step& step) { endStudent(step.session); }},
    DeskCommand{"quit", "", "close the desk", false, false, [](Step& step) { step.session.quitting = true; }},
};

// The commands' names: what Tab completes at a terminal, and what a slip
// is matched against.
constexpr auto commandNames = [] {
  std::array<std::string_view, commands.size()> names{};
  for (std::size_t i = 0; i < commands.size(); ++i) names[i] = commands[i].name;
  return names;
}();

void help(Step&) {
  say("Scan a student's card to select them, then each book they borrow; scan a book with no one selected to take it "
      "back.\n");
  for (const DeskCommand& c : commands) {
    std::string usage = std::string(c.name) + (c.argument.empty() ? "" : " ") + std::string(c.argument);
    usage.resize(std::max<std::size_t>(usage.size(), 14), ' ');
    say("  " + usage + "  " + std::string(c.summary) + "\n");
  }
}

const DeskCommand* commandNamed(std::string_view name) {
  for (const DeskCommand& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

// A line that names no student, book or command: one line, and nothing
// changes; "did you mean" for a slip in a command's name.
void unknown(Session& s, std::string_view line) {
  std::string_view first = wordsOf(line).first;
  if (std::optional<std::string_view> meant = s.closest(first, commandNames))
    return say("Unknown command '" + text::masked(first) + "': did you mean '" + std::string(*meant) + "'?\n");
  say("Unknown: '" + text::masked(line) + "' is no student's number, book's code or command (help lists them)\n");
}

// A code that is a student's number and a book's code at once: which.
enum class Meant { student, book, neither };
Meant askWhich(std::string_view code) {
  out::text("'");
  out::text(text::masked(code));
  out::text("' is a student's number and a book's code: student or book? [s/b] ");
  std::optional<Line> line = readLine();
  std::string_view answer = line ? trimmed(line->typed) : std::string_view();
  if (answer == "s" || answer == "student") return Meant::student;
  if (answer == "b" || answer == "book") return Meant::book;
  say("Nothing done\n");
  return Meant::neither;
}

void scan(Session& s, std::string_view code) {
  std::optional<student> who;
  if (std::optional<std::int32_t> number = parseInt32(code)) {
    student found;
    Status status = findStudent(*number, found);
    if (status.failed()) return s.said(status);
    if (status.ok()) who = found;
  }
  ScannedBook b;
  Status status = findScanned(code, b);
  if (status.failed()) return s.said(status);
  const bool isBook = status.ok();
  Meant meant = who && isBook ? askWhich(code) : who ? Meant::student : isBook ? Meant::book : Meant::neither;
  if (!who && !isBook) return unknown(s, code);
  if (meant == Meant::student) return select(s, *who);
  if (meant != Meant::book) return;
  // A student deleted since they were selected is said, and the book is
  // neither lent nor taken back: it was scanned for them.
  if (!s.selected) return checkIn(s, b.found.record);
  if (std::optional<student> selected = selectedStudent(s)) checkOut(s, *selected, b);
}

void step(Session& s, std::string_view line) {
  line = trimmed(line);
  if (line.empty()) return endStudent(s);
  Words words = wordsOf(line);
  const DeskCommand* command = commandNamed(words.first);
  if (!command) return scan(s, line);
  if (command->needsArgument && words.rest.empty())
    return say(std::string(command->name) + " needs " + std::string(command->argument) + "\n");
  std::optional<student> who;
  if (command->needsStudent) {
    who = selectedStudent(s);
    if (!who) return say(std::string(command->name) + ": select a student first: scan their card\n");
  }
  Step given{s, who ? &*who : nullptr, words.rest};
  command->run(given);
}

std::string prompt(const Session& s) {
  if (!s.selected) return "desk> ";
  return "desk " + s.selectedWords + "> ";
}

Status session(const employee& staff, Teller tell, Closest closest) {
  // The session looks up by key all day: an index that no writer has made
  // yet (of the students, whom few steps change) is made now, once.
  (void)keyindex::bringUpToDate(true);
  Session s{tell, closest, std::nullopt, {}, {}, {}, false};
  editing::completeFirstWordFrom(commandNames);
  KnownCodes codes;
  editing::completeCodesFrom([&codes] { return codes.now(); });
  out::Row().text("Desk open for ").text(staff.name).text(": scan a card or a book, or type help\n");
  while (!s.quitting) {
    out::text(prompt(s));
    std::optional<Line> line = readLine();
    if (!line) break;
    step(s, line->typed);
    out::flush();
    if (inputEnded()) break;
  }
  editing::completeCodesFrom({});
  return s.worst;
}

}  // namespace

Status desk(Teller tell, Closest closest) {
  return emploginThen([&](const employee& staff) { return session(staff, tell, closest); });
}

}  // namespace lib
