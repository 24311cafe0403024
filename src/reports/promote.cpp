
/*
 * Moves every student up a semester by copying the student file with that one field raised and
 * putting the copy in place through a single operation. The plan is listed first from the records
 * as read, and nothing is built until the question is answered with yes. Listing and copying share
 * one rule for the new semester, so what is shown is what gets written for the same records.
 * Leavers are picked by the semester they would reach, and their loans and holds are looked up by
 * enrolment number.
 */
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "fields/dates.h"
#include "fields/fields.h"
#include "files/removal.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "holds/queue.h"
#include "io/io.h"
#include "journal/operation.h"
#include "loans/loans.h"
#include "reports/notices.h"
#include "reports/sheet.h"
#include "rules/rules.h"

namespace lib::reports {
namespace {

constexpr std::size_t semesterAt = codec::offsetOf<student, &student::semester>();
// The field's most: a student there stays there.
constexpr std::int32_t mostSemester = 20;

// Only 1 to 19 move: 7 becomes 8, while 20 stays 20. A value outside the range, such as 0 or 25,
// is kept as it is.
std::int32_t raised(std::int32_t semester) {
  return semester >= 1 && semester < mostSemester ? semester + 1 : semester;
}

// Raises the semester of every whole record of the student file open as
// `from` into `to`, byte for byte otherwise; a torn piece at the end is no
// record and is left out. `count` gets the records copied.
Status copyRaised(int from, int to, off_t size, std::uint64_t& count) {
  // A whole number of records, so none is split between two reads and each semester lies fully
  // inside the buffer.
  constexpr std::size_t block = 4096 * student::size;
  // Rounded down to whole records: a file of ten records and 3 stray bytes ends, for the copy,
  // after the tenth.
  const off_t end = size - size % static_cast<off_t>(student::size);
  io::ReadBuffer buffer = io::readBuffer(block);
  count = 0;
  for (off_t at = 0; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(block, end - at));
    std::size_t got = 0;
    if (Status status = io::readAt(from, buffer.get(), want, at, got); !status.ok()) return status;
    // The end came from the size given at the start, so fewer bytes mean the file changed
    // meanwhile; a shortened copy must not pass for a full one.
    if (got != want) return Status(Status::Code::changedWhileRead);
    for (std::size_t record = 0; record < got; record += student::size) {
      std::int32_t semester;
      codec::get(buffer.get() + record + semesterAt, semester);
      codec::put(buffer.get() + record + semesterAt, raised(semester));
    }
    if (Status status = io::writeAll(to, buffer.get(), got, at); !status.ok()) return status;
    at += static_cast<off_t>(got);
    count += got / student::size;
  }
  return io::flush(to);
}

// The callback holds count by reference, so the caller's variable must live until the copy has
// run.
Status planPromotion(Operation& operation, std::uint64_t& count) {
  return planReplacement(operation, dataFileOf<student>(),
                         [&](int from, int to, off_t size) { return copyRaised(from, to, size, count); });
}

// The holds the leavers still have, by leaver as the loans are listed: a
// caught copy waits on the shelf for someone who is leaving. Nothing is
// listed when they have none.
Status listLeaversHolds(const std::vector<const student*>& leavers) {
  std::vector<ActiveHold> holds;
  if (Status status = activeHolds(today(), holds); !status.ok()) return status;
  // Points into holds, which must not grow or be reordered from here on.
  std::unordered_map<std::int32_t, std::vector<const ActiveHold*>> holdsOf;
  // Indexing makes an empty entry for each leaver, so the find below tells leavers from everyone
  // else.
  for (const student* s : leavers) holdsOf[s->enrollNo];
  bool any = false;
  for (const ActiveHold& h : holds) {
    auto found = holdsOf.find(h.enrollNo);
    if (found == holdsOf.end()) continue;
    found->second.push_back(&h);
    any = true;
  }
  if (!any) return {};
  out::text("\n");
  Sheet held(false, "The leavers' holds", {"Enroll", "Name", "ISBN", "Placed", "Kept until"});
  // Goes by leavers, since the map has no order of its own; the rows thus follow the loans
  // listing.
  for (const student* s : leavers) {
    for (const ActiveHold* h : holdsOf[s->enrollNo]) {
      Sheet::Line line = held.line();
      line.integer(s->enrollNo).text(s->name).text(h->isbn).day(h->placed);
      if (h->keptUntil) {
        line.day(*h->keptUntil);
      } else {
        line.text("-");
      }
    }
  }
  return {};
}

// What the promotion will do, from the students as they are now: how many
// move from each semester, and the leavers with their open loans and holds.
Status listPlan(std::uint64_t& students) {
  // Stays unchanged once filled: leavers keeps pointers into it.
  std::vector<student> all;
  Status status =
      forEachRecord<student>(everyRecord, [&](const student& s) { all.push_back(s); }).in(student::fileName);
  if (!status.ok()) return status;
  students = all.size();
  std::map<std::int32_t, std::uint64_t> bySemester;
  for (const student& s : all) ++bySemester[s.semester];
  Sheet moves(false, "Every student moves up a semester", {"Semester", "Students", "Becomes"});
  for (const auto& [semester, count] : bySemester)
    moves.line().integer(semester).integer(static_cast<std::int64_t>(count)).integer(raised(semester));
  moves.note(out::count(students, "student", "students") + "\n");

  const std::int32_t last = rules().library.lastSemester;
  std::unordered_map<std::int32_t, std::vector<bookStuMap>> loansOf;
  // Judged after the raise: with a last semester of 8, a student now in 8 is a leaver and one in 7
  // is not.
  std::vector<const student*> leavers;
  for (const student& s : all)
    if (raised(s.semester) > last) leavers.push_back(&s);
  for (const student* s : leavers) loansOf[s->enrollNo];
  status = forEachOpenLoan(std::nullopt, [&](const bookStuMap& loan) {
    auto found = loansOf.find(loan.enrollNo);
    if (found != loansOf.end()) found->second.push_back(loan);
  });
  if (!status.ok()) return status;
  // Only pointers move. Sorting comes before both listings so that they share one order, with the
  // number deciding between equal names.
  std::sort(leavers.begin(), leavers.end(), [](const student* a, const student* b) {
    return a->name.view() != b->name.view() ? a->name.view() < b->name.view() : a->enrollNo < b->enrollNo;
  });
  Sheet chase(false, "Leavers, past semester " + std::to_string(last) + ", with their open loans",
              {"Enroll", "Name", "Semester", "ISBN", "Due"});
  for (const student* s : leavers) {
    const std::vector<bookStuMap>& loans = loansOf[s->enrollNo];
    // A leaver with nothing on loan still gets one row, with dashes for the book and date.
    if (loans.empty()) chase.line().integer(s->enrollNo).text(s->name).integer(raised(s->semester)).text("-").text("-");
    for (const bookStuMap& loan : loans)
      chase.line().integer(s->enrollNo).text(s->name).integer(raised(s->semester)).text(loan.isbn).day(loan.dor);
  }
  chase.note(out::count(leavers.size(), "leaver", "leavers"));
  return listLeaversHolds(leavers);
}

void said(std::string_view what) {
  out::text(what);
  out::flush();
}

}  // namespace

// The folder is checked before the listing, so a failure there comes before the user is asked
// anything; a dry run skips that check. Declining the question returns success with nothing
// changed.
Status promote(bool dryRun) {
  if (!dryRun)
    if (Status status = folderWritable({student::fileName}, true); !status.ok()) return status;
  std::uint64_t students = 0;
  if (Status status = listPlan(students); !status.ok()) return couldNot(status, "read", status.file());
  if (dryRun) {
    out::text("Nothing changed: a dry run\n");
    return {};
  }
  if (students == 0) {
    out::text("No student to move up\n");
    return {};
  }
  if (!askYesOrNo("Move every student up a semester? (y/n) ")) return {};
  Operation operation;
  Status status = operation.status();
  // Counted by the copy itself, apart from the listing's total, and read only when the closing
  // message is made.
  std::uint64_t count = 0;
  if (status.ok()) status = planPromotion(operation, count);
  if (status.ok())
    status = operation.commit([&] { said(out::count(count, "student", "students") + " moved up a semester\n"); });
  return couldNot(std::move(status), "move the students up in", student::fileName);
}

}  // namespace lib::reports
