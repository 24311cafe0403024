#include "holds/queue.h"

#include <algorithm>

#include "fields/dates.h"
#include "files/scanner.h"
#include "rules/calendar.h"
#include "rules/rules.h"

namespace lib {
namespace {

struct Title {
  TextField isbn;
  std::vector<ActiveHold> queue;
};

// The queues as the events read so far and the days since give them. The
// titles never meet: a lapse moves a copy within its own title's queue, so
// each title is brought up to the day of its own next event only.
class Queues {
 public:
  explicit Queues(int keepDays) : keepDays_(keepDays) {}

  void apply(const hold& event) {
    Title& title = titleOf(event.isbn);
    advance(title, event.recorded);
    auto held = std::find_if(title.queue.begin(), title.queue.end(),
                             [&](const ActiveHold& h) { return h.enrollNo == event.enrollNo; });
    const bool found = held != title.queue.end();
    switch (event.event) {
      case hold::placed:
        if (!found) title.queue.push_back({event.isbn, event.enrollNo, event.day, std::nullopt});
        break;
      case hold::caught:
        if (found && !held->keptUntil) held->keptUntil = afterOpenDays(event.day, keepDays_);
        break;
      case hold::cancelled:
      case hold::ended:
        if (found) leave(title, held, event.day);
        break;
      case hold::filled:  // its copy, if it had one, went out with the loan
        if (found) title.queue.erase(held);
        break;
      default:  // no event this program writes: check reports it
        break;
    }
  }

  // Every title brought up to `day`, into `into`.
  void giveOn(const date& day, std::vector<ActiveHold>& into) {
    for (Title& title : titles_) {
      advance(title, day);
      into.insert(into.end(), title.queue.begin(), title.queue.end());
    }
  }

 private:
  Title& titleOf(const TextField& isbn) {
    for (Title& title : titles_)
      if (sameIsbn(title.isbn, isbn)) return title;
    return titles_.emplace_back(Title{isbn, {}});
  }

  // The hold at `held` leaves the queue on `day`; a copy it had caught goes
  // on to the first waiting hold.
  void leave(Title& title, std::vector<ActiveHold>::iterator held, const date& day) {
    const bool hadCopy = held->keptUntil.has_value();
    title.queue.erase(held);
    if (hadCopy) passOn(title, day);
  }

  // The first waiting hold catches the copy, kept from `from` or from its
  // own placing when that is later; with none waiting the copy is the
  // shelf's again.
  void passOn(Title& title, const date& from) {
    for (ActiveHold& waiting : title.queue)
      if (!waiting.keptUntil) {
        waiting.keptUntil = afterOpenDays(isBefore(from, waiting.placed) ? waiting.placed : from, keepDays_);
        return;
      }
  }

  // Lapses, earliest keep date first, every caught hold whose keep date is
  // before `day`.
  void advance(Title& title, const date& day) {
    for (;;) {
      auto lapsing = title.queue.end();
      for (auto h = title.queue.begin(); h != title.queue.end(); ++h)
        if (h->keptUntil && isBefore(*h->keptUntil, day) &&
            (lapsing == title.queue.end() || isBefore(*h->keptUntil, *lapsing->keptUntil)))
          lapsing = h;
      if (lapsing == title.queue.end()) return;
      date lapsed = *lapsing->keptUntil;
      leave(title, lapsing, addDays(lapsed, 1).value_or(lapsed));
    }
  }

  int keepDays_;
  std::vector<Title> titles_;
};

}  // namespace

bool sameIsbn(const TextField& a, const TextField& b) { return a.view() == b.view(); }

Status activeHolds(const date& day, std::vector<ActiveHold>& into, const TextField* isbn) {
  Queues queues(rules().holds.keepDays);
  Status read = forEachRecord<hold>(
      [&](const char* bytes) { return !isbn || sameIsbn(decode<hold>(bytes).isbn, *isbn); },
      [&](const hold& event) { queues.apply(event); });
  if (!read.ok()) return read.in(hold::fileName);
  queues.giveOn(day, into);
  return {};
}

std::int32_t caughtForOthers(const std::vector<ActiveHold>& holds, std::int32_t enrollNo) {
  return static_cast<std::int32_t>(std::count_if(
      holds.begin(), holds.end(), [&](const ActiveHold& h) { return h.keptUntil && h.enrollNo != enrollNo; }));
}

const ActiveHold* holdOf(const std::vector<ActiveHold>& holds, std::int32_t enrollNo) {
  for (const ActiveHold& h : holds)
    if (h.enrollNo == enrollNo) return &h;
  return nullptr;
}

}  // namespace lib
