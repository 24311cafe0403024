#include "holds/queue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fields/dates.h"
#include "files/scanner.h"
#include "rules/calendar.h"
#include "rules/rules.h"

namespace lib {
namespace {

// A day in the order `isBefore` gives, for ordered containers.
using DayKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
DayKey keyOf(const date& d) { return {d.year, d.month, d.day}; }

// One title's active holds. Every step costs a logarithm of the queue, so
// that a hold file of any length, even one made to hurt, is read in about
// the time it takes to read it.
class Title {
 public:
  explicit Title(const TextField& isbn) : isbn_(isbn) {}

  // The hold of `enrollNo`, by its place in the queue; none when it has none.
  std::optional<std::uint64_t> placeOf(std::int32_t enrollNo) const {
    auto found = placeOf_.find(enrollNo);
    if (found == placeOf_.end()) return std::nullopt;
    return found->second;
  }

  void place(std::uint64_t place, std::int32_t enrollNo, const date& day) {
    holds_.emplace(place, ActiveHold{isbn_, enrollNo, day, std::nullopt});
    placeOf_.emplace(enrollNo, place);
    waiting_.insert(place);
  }

  // The hold at `place` catches a copy, kept until `until`, when it waits.
  void catchCopy(std::uint64_t place, const date& until) {
    if (waiting_.erase(place) == 0) return;
    holds_.at(place).keptUntil = until;
    kept_.emplace(keyOf(until), place);
  }

  // The hold at `place` leaves the queue. A copy it had caught goes on to
  // the first waiting hold, kept for `keepDays` open days from `from` (or
  // from that hold's own placing, when later), unless it `tookCopy` with it.
  void leave(std::uint64_t place, const date& from, int keepDays, bool tookCopy) {
    ActiveHold& leaving = holds_.at(place);
    const bool hadCopy = leaving.keptUntil.has_value();
    if (hadCopy) kept_.erase({keyOf(*leaving.keptUntil), place});
    waiting_.erase(place);
    placeOf_.erase(leaving.enrollNo);
    holds_.erase(place);
    if (!hadCopy || tookCopy || waiting_.empty()) return;  // with none waiting, the shelf's again
    const std::uint64_t next = *waiting_.begin();
    const date& placed = holds_.at(next).placed;
    catchCopy(next, afterOpenDays(isBefore(from, placed) ? placed : from, keepDays));
  }

  // Lapses, earliest keep date first, every caught hold kept until before
  // `day`; each copy goes on from the day after its keep date.
  void advance(const date& day, int keepDays) {
    while (!kept_.empty() && kept_.begin()->first < keyOf(day)) {
      const std::uint64_t place = kept_.begin()->second;
      const date lapsed = *holds_.at(place).keptUntil;
      leave(place, addDays(lapsed, 1).value_or(lapsed), keepDays, false);
    }
  }

  void giveInto(std::vector<ActiveHold>& into) const {
    for (const auto& [place, held] : holds_) into.push_back(held);
  }

 private:
  TextField isbn_;
  std::map<std::uint64_t, ActiveHold> holds_;  // by place: the order of their placing
  std::unordered_map<std::int32_t, std::uint64_t> placeOf_;
  std::set<std::uint64_t> waiting_;
  std::set<std::pair<DayKey, std::uint64_t>> kept_;
};

// The queues as the events read so far and the days since give them. The
// titles never meet: a lapse moves a copy within its own title's queue, so
// each title is brought up to the day of its own next event only.
class Queues {
 public:
  explicit Queues(int keepDays) : keepDays_(keepDays) {}

  void apply(const hold& event) {
    Title& title = titleOf(event.isbn);
    title.advance(event.recorded, keepDays_);
    std::optional<std::uint64_t> place = title.placeOf(event.enrollNo);
    switch (event.event) {
      case hold::placed:
        if (!place) title.place(read_, event.enrollNo, event.day);
        break;
      case hold::caught:
        if (place) title.catchCopy(*place, afterOpenDays(event.day, keepDays_));
        break;
      case hold::cancelled:
      case hold::ended:
        if (place) title.leave(*place, event.day, keepDays_, false);
        break;
      case hold::filled:  // its copy, if it had one, went out with the loan
        if (place) title.leave(*place, event.day, keepDays_, true);
        break;
      default:  // no event this program writes: check reports it
        break;
    }
    ++read_;
  }

  // Every title brought up to `day`, into `into`.
  void giveOn(const date& day, std::vector<ActiveHold>& into) {
    for (Title& title : titles_) {
      title.advance(day, keepDays_);
      title.giveInto(into);
    }
  }

 private:
  Title& titleOf(const TextField& isbn) {
    auto [at, isNew] = index_.emplace(isbnKey(isbn), titles_.size());
    if (isNew) titles_.emplace_back(isbn);
    return titles_[at->second];
  }

  int keepDays_;
  std::uint64_t read_ = 0;
  std::vector<Title> titles_;  // in the order they were first held
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::string isbnKey(const TextField& isbn) { return std::string(isbn.view()); }

bool sameIsbn(const TextField& a, const TextField& b) { return isbnKey(a) == isbnKey(b); }

Status activeHolds(const date& day, std::vector<ActiveHold>& into, const TextField* isbn) {
  Queues queues(rules().holds.keepDays);
  Status read = forEachRecord<hold>(
      [&](const char* bytes) { return !isbn || sameIsbn(decode<hold>(bytes).isbn, *isbn); },
      [&](const hold& event) {
        // An event recorded after the day had not happened on it.
        if (!isBefore(day, event.recorded)) queues.apply(event);
      });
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
