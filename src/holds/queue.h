// The holds queue: which holds are active on a day, in what order, and which
// of them have caught a copy and until when, as the hold file's events and
// that day give them. Nothing is written when a caught copy lapses, so every
// console that looks on one day sees the same queue and no background job
// exists.
//
// The rules, applied to the events in file order (each at the day it was
// recorded) and then up to the day asked:
//   - a placed hold joins the end of its title's queue, waiting;
//   - a catch binds a copy to the hold it names, kept until keep_days open
//     days after the return (rules/calendar.h, afterOpenDays);
//   - a caught hold past its keep date lapses and leaves the queue; its
//     copy goes to the first waiting hold, kept from the day after;
//   - a cancelled or ended hold leaves the queue, and a copy it had caught
//     goes to the first waiting hold, kept from that event's day;
//   - a filled hold leaves the queue with its copy, which its student has
//     borrowed;
//   - a copy that no hold waits for goes back to the shelf, for anyone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/status.h"
#include "records/records.h"

namespace lib {

// What the holds know a title by: two ISBNs with one key name one title.
// The one place the holds say how ISBNs compare: by their bytes, as every
// hold is kept under its book's ISBN as stored (a code typed is looked up
// as the book it names first, files/book_lookup.h), as its loans are.
std::string isbnKey(const TextField& isbn);
bool sameIsbn(const TextField& a, const TextField& b);

struct ActiveHold {
  TextField isbn;
  std::int32_t enrollNo = 0;
  date placed;
  // Caught: a copy waits on the hold shelf for this student until the end
  // of this day.
  std::optional<date> keptUntil;
};

// The holds active on `day`, as the events recorded up to it leave them,
// each title's in its queue's order, the titles in the order they were
// first held; only those of `isbn` when given.
// Not ok when the hold file cannot be read (the status names it).
Status activeHolds(const date& day, std::vector<ActiveHold>& into, const TextField* isbn = nullptr);

// How many of `holds` (of one title) have caught a copy for another student
// than `enrollNo`.
std::int32_t caughtForOthers(const std::vector<ActiveHold>& holds, std::int32_t enrollNo);

// The hold of `enrollNo` among `holds`; null when there is none.
const ActiveHold* holdOf(const std::vector<ActiveHold>& holds, std::int32_t enrollNo);

}  // namespace lib
