#include "circulation/hold_desk.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/output.h"
#include "fields/dates.h"
#include "files/book_lookup.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "holds/holds.h"
#include "journal/operation.h"
#include "rules/rules.h"

namespace lib {
namespace {

// A refusal on standard output; the operation then ends told, nothing
// changed.
Status refused(std::string_view what, std::string_view why) {
  out::text(std::string(what) + ": " + std::string(why) + "\n");
  return Status::told();
}

// The student and book a hold names, or the refusal said.
struct Named {
  student who;
  book what;
  TextField isbn;
};
Status lookUpBoth(std::string_view what, std::int32_t enrollNo, std::string_view isbn, Named& named) {
  Status found = findStudent(enrollNo, named.who);
  if (found.isNotFound()) return refused(what, "no student has enrolment number " + std::to_string(enrollNo));
  if (!found.ok()) return couldNot(std::move(found), "read", student::fileName);
  // Found by its code as typed, then by the book it names (files/book_lookup.h);
  // the hold keeps the book's ISBN as stored, as its loans do.
  FoundBook book;
  found = findBookByCode(isbn, book);
  if (found.isNotFound()) return refused(what, "no book has this ISBN");
  if (!found.ok()) return couldNot(std::move(found), "read", book::fileName);
  named.what = book.record;
  named.isbn = book.record.isbn;
  return {};
}

// The ISBN the holds of the book `code` names are kept under: the book's as
// stored, or the code as typed when no book has it (a hold of a book
// deleted since); nothing when it is longer than any ISBN, or the book file
// cannot be read (`status`).
std::optional<TextField> heldIsbn(std::string_view code, Status& status) {
  FoundBook book;
  status = findBookByCode(code, book);
  if (status.ok()) return book.record.isbn;
  if (!status.isNotFound()) return std::nullopt;
  status = {};
  return TextField::from(code);
}

// Why `named` may not place a hold on its book now, among `mine` (the
// student's holds) and `queue` (the title's); empty when they may.
std::string placingRefusal(const Named& named, const std::vector<ActiveHold>& mine,
                           const std::vector<ActiveHold>& queue) {
  const std::string who = studentWords(named.who.enrollNo, named.who.name);
  if (holdOf(queue, named.who.enrollNo)) return who + " already has a hold on this book";
  if (named.what.quantity - caughtForOthers(queue, named.who.enrollNo) > 0)
    return "a copy of this book is on the shelf";
  // As with loans, no limit is 0.
  const int most = rules().holds.most;
  if (most > 0 && mine.size() >= static_cast<std::size_t>(most))
    return who + " has " + out::count(mine.size(), "hold", "holds") + " waiting, the most a student may have";
  return {};
}

}  // namespace

Status placeHold(std::int32_t enrollNo, std::string_view isbn) {
  if (Status status = folderWritable({hold::fileName}); !status.ok()) return status;
  constexpr std::string_view notHeld = "Not held";
  Operation operation;
  Status status = operation.status();
  if (!status.ok()) return couldNot(std::move(status), "save the hold to", hold::fileName);
  // Every question is asked under the writers' lock: two consoles placing
  // holds for one student never both take the last place of their limit.
  Named named;
  if (Status found = lookUpBoth(notHeld, enrollNo, isbn, named); !found.ok()) return found;
  std::vector<ActiveHold> mine, queue;
  if (Status read = holdsOfStudent(enrollNo, mine); !read.ok()) return couldNot(read, "read", hold::fileName);
  if (Status read = holdsOfTitle(named.isbn, queue); !read.ok()) return couldNot(read, "read", hold::fileName);
  if (std::string why = placingRefusal(named, mine, queue); !why.empty()) return refused(notHeld, why);
  HoldEvents events;
  events.add(named.isbn, enrollNo, hold::placed, today());
  events.planIn(operation);
  status = operation.commit([&] {
    out::Row row;
    row.text("Hold placed for ")
        .text(studentWords(enrollNo, named.who.name))
        .text(": number ")
        .integer(static_cast<std::int32_t>(queue.size() + 1))
        .text(" in the queue\n");
    out::flush();
  });
  return couldNot(std::move(status), "save the hold to", hold::fileName);
}

Status cancelHold(std::int32_t enrollNo, std::string_view isbn) {
  if (Status status = folderWritable({hold::fileName}); !status.ok()) return status;
  constexpr std::string_view notCancelled = "Not cancelled";
  Status looked;
  std::optional<TextField> key = heldIsbn(isbn, looked);
  if (!looked.ok()) return couldNot(std::move(looked), "read", book::fileName);
  Operation operation;
  Status status = operation.status();
  if (!status.ok()) return couldNot(std::move(status), "save the cancelling to", hold::fileName);
  std::vector<ActiveHold> queue;
  if (key)
    if (Status read = holdsOfTitle(*key, queue); !read.ok()) return couldNot(read, "read", hold::fileName);
  if (!key || !holdOf(queue, enrollNo)) return refused(notCancelled, "this student has no hold on this book");
  HoldEvents events;
  events.add(*key, enrollNo, hold::cancelled, today());
  events.planIn(operation);
  status = operation.commit([&] {
    out::text("Hold cancelled\n");
    out::flush();
  });
  return couldNot(std::move(status), "save the cancelling to", hold::fileName);
}

Status showHolds(std::optional<std::string_view> isbn) {
  std::optional<TextField> key;
  if (isbn) {
    Status looked;
    key = heldIsbn(*isbn, looked);
    if (!looked.ok()) return couldNot(std::move(looked), "read", book::fileName);
    if (!key) {  // longer than any ISBN a record can hold
      out::text("No holds\n");
      return {};
    }
  }
  std::vector<ActiveHold> holds;
  if (Status read = activeHolds(today(), holds, key ? &*key : nullptr); !read.ok())
    return couldNot(read, "read", hold::fileName);
  if (holds.empty()) {
    out::text("No holds\n");
    return {};
  }
  // The names, each student's first record's, in one pass.
  std::set<std::int32_t> wanted;
  for (const ActiveHold& h : holds) wanted.insert(h.enrollNo);
  std::map<std::int32_t, TextField> names;
  Status read = forEachRecord<student>(everyRecord, [&](const student& s) {
    if (wanted.contains(s.enrollNo)) names.emplace(s.enrollNo, s.name);
  });
  if (!read.ok()) return couldNot(read.in(student::fileName), "read", student::fileName);
  int place = 0;
  for (std::size_t at = 0; at < holds.size(); ++at) {
    const ActiveHold& h = holds[at];
    if (at == 0 || !sameIsbn(holds[at - 1].isbn, h.isbn)) {
      place = 0;
      book b;
      Status found = findBook(h.isbn, b);
      if (found.failed()) return couldNot(found, "read", book::fileName);
      out::Row row;
      row.text(h.isbn);
      if (found.ok()) row.text(" ").text(b.name);
      row.character('\n');
    }
    out::Row row;
    row.text("  ").integer(++place).text(". ");
    auto name = names.find(h.enrollNo);
    row.text(studentWords(h.enrollNo, name != names.end() ? std::optional(name->second) : std::nullopt));
    if (h.keptUntil)
      row.text(": caught, kept until ").day(*h.keptUntil);
    else
      row.text(": waiting since ").day(h.placed);
    row.character('\n');
  }
  return {};
}

}  // namespace lib
