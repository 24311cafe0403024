/*
 * Answers what lending, returning, renewing and deleting ask about holds, and plans the hold
 * events that go with them. Each question replays the hold file through `activeHolds` as of today
 * and reads the resulting queue. The plan functions collect encoded records in a `HoldEvents`, and
 * nothing reaches the file until `planIn` hands them to an operation that commits.
 */
#include "holds/holds.h"

#include <algorithm>

#include "console/output.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "rules/calendar.h"
#include "rules/rules.h"

namespace lib {

// The first student with `enrollNo`, into `found`; not found when none is.
Status findStudent(std::int32_t enrollNo, student& found) {
  Scanner<student> students;
  if (std::optional<student> s = students.findFirst({keyOf<&student::enrollNo>(enrollNo)})) {
    found = *s;
    return {};
  }
  // An empty result means either no match or a failed read; only the scanner's status tells them
  // apart.
  return students.status().ok() ? Status::notFound() : students.status().in(student::fileName);
}

// The first book with `isbn`, whose count lending lowers, into `found`.
Status findBook(const TextField& isbn, book& found) {
  Scanner<book> books;
  if (std::optional<book> b = books.findFirst({keyOf<&book::isbn>(isbn)})) {
    found = *b;
    return {};
  }
  return books.status().ok() ? Status::notFound() : books.status().in(book::fileName);
}

std::string studentWords(std::int32_t enrollNo, const std::optional<TextField>& name) {
  out::Piece words(1);
  {
    out::Row row(words);
    if (name) row.text(*name).character(' ');
    row.character('(').integer(enrollNo).character(')');
  }
  return std::string(words.view());
}

std::optional<TextField> nameOf(std::int32_t enrollNo) {
  student s;
  // A failed read also gives no name, so the words built from it fall back to the number alone.
  if (findStudent(enrollNo, s).ok()) return s.name;
  return std::nullopt;
}

namespace {

// The first waiting hold of one title's `holds`; null when all are caught.
const ActiveHold* firstWaiting(const std::vector<ActiveHold>& holds) {
  // Relies on `holds` being in queue order, as `activeHolds` gives them.
  for (const ActiveHold& h : holds)
    if (!h.keptUntil) return &h;
  return nullptr;
}

}  // namespace

void HoldEvents::add(const TextField& isbn, std::int32_t enrollNo, hold::Event event, const date& day) {
  hold record;
  record.isbn = isbn;
  record.enrollNo = enrollNo;
  record.event = event;
  record.day = day;
  // The replay applies an event as of `recorded` but counts keep days from `day`, so both are
  // stored.
  record.recorded = today();
  char bytes[hold::size];
  encode(record, bytes);
  bytes_.append(bytes, hold::size);
}

void HoldEvents::planIn(Operation& operation) const {
  if (!empty()) operation.append(hold::fileName, hold::size, hold::fileMode, {bytes_.data(), bytes_.size()});
}

Status holdsOfStudent(std::int32_t enrollNo, std::vector<ActiveHold>& holds) {
  std::vector<ActiveHold> all;
  // Every student's holds are replayed before filtering, since a lapse or cancellation by one
  // student can pass a copy to another.
  if (Status read = activeHolds(today(), all); !read.ok()) return read;
  std::copy_if(all.begin(), all.end(), std::back_inserter(holds),
               [&](const ActiveHold& h) { return h.enrollNo == enrollNo; });
  return {};
}

Status holdsOfTitle(const TextField& isbn, std::vector<ActiveHold>& holds) {
  return activeHolds(today(), holds, &isbn);
}

// A refusal is still an ok status; the caller must look at `refusal`. With 2 on the shelf and 2
// caught for others, 2 - 2 = 0 refuses; if one of those is the student's own, 2 - 1 = 1 lends.
Status holdsRefusal(const TextField& isbn, std::int32_t enrollNo, std::int32_t quantity, std::string& refusal) {
  refusal.clear();
  std::vector<ActiveHold> queue;
  if (Status read = holdsOfTitle(isbn, queue); !read.ok()) return read;
  // With none on the shelf the book is out, which is said as such.
  if (quantity > 0 && quantity - caughtForOthers(queue, enrollNo) <= 0)
    refusal = "the copies on the shelf are kept for holds";
  return {};
}

Status holdsRenewalRefusal(const TextField& isbn, std::int32_t enrollNo, std::string& refusal) {
  refusal.clear();
  std::vector<ActiveHold> queue;
  if (Status read = holdsOfTitle(isbn, queue); !read.ok()) return read;
  const ActiveHold* waiting = firstWaiting(queue);
  if (!waiting || waiting->enrollNo == enrollNo) return {};
  book b;
  Status found = findBook(isbn, b);
  if (found.failed()) return found;
  // A title without a book record counts as none on the shelf, so the waiting hold still refuses
  // the renewal.
  const std::int32_t onShelf = found.ok() ? b.quantity : 0;
  // A student has at most one hold on a title, so this subtracts every caught copy: 2 on the shelf
  // with 1 caught leaves 1, and the renewal stands.
  if (onShelf - caughtForOthers(queue, waiting->enrollNo) <= 0)
    refusal = "a hold waits for this book and no other copy is on the shelf";
  return {};
}

Status planFill(HoldEvents& events, const TextField& isbn, std::int32_t enrollNo, const date& day) {
  std::vector<ActiveHold> queue;
  if (Status read = holdsOfTitle(isbn, queue); !read.ok()) return read;
  if (holdOf(queue, enrollNo)) events.add(isbn, enrollNo, hold::filled, day);
  return {};
}

Status planCatch(HoldEvents& events, const TextField& isbn, const date& day, std::string& said) {
  said.clear();
  std::vector<ActiveHold> queue;
  // Events already planned but not committed are not seen here, so a second catch of this title in
  // one operation would name the same hold.
  if (Status read = holdsOfTitle(isbn, queue); !read.ok()) return read;
  const ActiveHold* waiting = firstWaiting(queue);
  if (!waiting) return {};
  events.add(isbn, waiting->enrollNo, hold::caught, day);
  out::Piece line(1);
  {
    out::Row row(line);
    row.text("Hold: keep for ").text(studentWords(waiting->enrollNo, nameOf(waiting->enrollNo)));
    // The event stores only the return day; the replay derives the same keep date from it with
    // this call.
    row.text(" until ").day(afterOpenDays(day, rules().holds.keepDays)).character('\n');
  }
  said = line.view();
  return {};
}

void planEnding(HoldEvents& events, const std::vector<ActiveHold>& holds) {
  const date now = today();
  for (const ActiveHold& h : holds) events.add(h.isbn, h.enrollNo, hold::ended, now);
}

}  // namespace lib
