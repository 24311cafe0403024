// Holds on titles that are all out: placing and cancelling one, the queue
// listed, and what lending, returning, renewing and deleting ask of them.
// Every decision is taken under the writers' lock from the files as they
// are then, and every change is an event appended to the hold file in the
// same whole operation as the change it goes with (journal/operation.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "holds/queue.h"
#include "io/status.h"
#include "journal/operation.h"
#include "records/records.h"

namespace lib {

// Hold events planned for one operation; their bytes live here until it
// commits, appended as one step.
class HoldEvents {
 public:
  void add(const TextField& isbn, std::int32_t enrollNo, hold::Event event, const date& day);
  bool empty() const { return bytes_.empty(); }
  // Plans the append in `operation`; nothing when there are none.
  void planIn(Operation& operation) const;

 private:
  std::string bytes_;
};

// Empty when `enrollNo` may borrow a copy of `isbn`, which has `quantity`
// copies on the shelf; otherwise why not, the words after "not lent: ": the
// copies on the shelf are all kept for other students' holds.
Status holdsRefusal(const TextField& isbn, std::int32_t enrollNo, std::int32_t quantity, std::string& refusal);

// Empty when `enrollNo`'s loan of `isbn` may be renewed as far as holds go;
// otherwise why not: another student's hold waits for the title and no
// copy on the shelf is free for it.
Status holdsRenewalRefusal(const TextField& isbn, std::int32_t enrollNo, std::string& refusal);

// At the loan of `isbn` to `enrollNo` on `day`: their hold on it, if any,
// ends as filled.
Status planFill(HoldEvents& events, const TextField& isbn, std::int32_t enrollNo, const date& day);

// At the return of a copy of `isbn` on `day`: the first waiting hold
// catches it, and `said` is the line that says so; nothing when none waits.
Status planCatch(HoldEvents& events, const TextField& isbn, const date& day, std::string& said);

// The active holds of a student, or of a title, into `holds`.
Status holdsOfStudent(std::int32_t enrollNo, std::vector<ActiveHold>& holds);
Status holdsOfTitle(const TextField& isbn, std::vector<ActiveHold>& holds);
// Each of `holds` ends today, as its student or book is deleted.
void planEnding(HoldEvents& events, const std::vector<ActiveHold>& holds);

// The first student with `enrollNo`, and the first book with `isbn` (the
// one whose count lending lowers), into `found`; not found when there is
// none, the failure when the file cannot be read (the status names it).
Status findStudent(std::int32_t enrollNo, student& found);
Status findBook(const TextField& isbn, book& found);
// The name of the first student with `enrollNo`; none when there is none.
std::optional<TextField> nameOf(std::int32_t enrollNo);
// "Ann Lee (101)", masked as a row masks stored text; "(101)" without a
// name.
std::string studentWords(std::int32_t enrollNo, const std::optional<TextField>& name);

}  // namespace lib
