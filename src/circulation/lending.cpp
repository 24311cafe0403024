/*
 * Decides whether the rules let a student borrow or renew, and words the refusal when they do not.
 * Both checks gather what they need in one pass over the student's open loans, then turn to the
 * holds. An OK status with an empty `refusal` means no rule objects; a failed status means the
 * answer is unknown, so callers must test the status first.
 */
#include "circulation/lending.h"

#include <cstdint>
#include <optional>

#include "console/text.h"
#include "fields/dates.h"
#include "holds/holds.h"
#include "loans/loans.h"
#include "rules/rules.h"

namespace lib {
namespace {

// What the rules look at in a student's open loans.
struct OpenLoans {
  std::int32_t count = 0;
  bool hasTitle = false;
  std::optional<date> overdueSince;  // the earliest due date passed
};

Status openLoansOf(const student& who, const TextField* isbn, const date& day, OpenLoans& into) {
  return forEachOpenLoan(who.enrollNo, [&](const bookStuMap& loan) {
    ++into.count;
    if (isbn && loan.isbn.view() == isbn->view()) into.hasTitle = true;
    // Strictly before: on the 18th a loan due the 17th is overdue, one due the 18th is not.
    if (isBefore(loan.dor, day) && (!into.overdueSince || isBefore(loan.dor, *into.overdueSince)))
      into.overdueSince = loan.dor;
  });
}

// "Ann Lee (101)", the name masked: a stored text may hold anything.
std::string named(const student& who) {
  return text::masked(who.name.view()) + " (" + std::to_string(who.enrollNo) + ")";
}

std::string overdue(const student& who, const date& since) {
  return named(who) + " has a book overdue since " + dayText(since) + ", and none is lent while one is overdue";
}

}  // namespace

Status lendingRefusal(const student& who, const TextField* isbn, const date& day, std::string& refusal,
                      std::int32_t onShelf) {
  refusal.clear();
  const Rules::Loans& loans = rules().loans;
  OpenLoans open;
  // The loans are read only when a rule needs them; a limit of 0 means no limit.
  if (loans.most != 0 || loans.blockWhenOverdue || loans.oneCopyPerTitle) {
    if (Status read = openLoansOf(who, isbn, day, open); !read.ok()) return read;
  }
  // The first rule broken gives the words. With a limit of 3, a student holding 2 passes and one
  // holding 3 is refused.
  if (loans.most != 0 && open.count >= loans.most) {
    refusal = named(who) + " has " + std::to_string(open.count) + (open.count == 1 ? " book" : " books") +
              " on loan, the most a student may have";
  } else if (loans.blockWhenOverdue && open.overdueSince) {
    refusal = overdue(who, *open.overdueSince);
  } else if (loans.oneCopyPerTitle && open.hasTitle) {
    refusal = named(who) + " has this book on loan already, and a student may have one copy of a title";
  } else if (isbn && onShelf >= 0) {
    return holdsRefusal(*isbn, who.enrollNo, onShelf, refusal);
  }
  return {};
}

// The limit and one-copy rules are not applied here, since the loan being renewed is itself among
// the open ones. It counts as overdue too, if its due date has passed.
Status renewalRefusal(const student& who, const TextField& isbn, const date& day, std::string& refusal) {
  refusal.clear();
  if (rules().loans.blockWhenOverdue) {
    OpenLoans open;
    if (Status read = openLoansOf(who, nullptr, day, open); !read.ok()) return read;
    if (open.overdueSince) {
      refusal = named(who) + " has a book overdue since " + dayText(*open.overdueSince) +
                ", and none is renewed while one is overdue";
      return {};
    }
  }
  return holdsRenewalRefusal(isbn, who.enrollNo, refusal);
}

}  // namespace lib
