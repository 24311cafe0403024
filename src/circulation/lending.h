// Whether a loan may be made: the one place every way of lending a book asks
// (the book issue, from the command line and the employee menu, and any
// later one), before its questions go on and again under the writers' lock,
// since another console may have lent to the same student meanwhile.
//
// The rules (rules/rules.h) that may refuse, in this order: the most loans
// a student may have open at once, no loan while one of theirs is overdue,
// and no second copy of a title they have on loan. Where no rule refuses,
// the answer is yes and nothing is said. Then holds: the copies on the shelf
// may all be kept for other students' holds (holds/holds.h).
#pragma once

#include <string>

#include "io/status.h"
#include "records/records.h"

namespace lib {

// Why the rules refuse to lend to `who` on `day`: "Ann Lee (101) has 5
// books on loan, the most a student may have", the words that follow "not
// lent: "; empty when they do not. With `isbn`, for that book; without one,
// for any book (the rules that depend on the student alone); with the
// copies `onShelf` of it too, whether holds keep them all for others. Not
// ok when the loan or hold files cannot be read.
Status lendingRefusal(const student& who, const TextField* isbn, const date& day, std::string& refusal,
                      std::int32_t onShelf = -1);

// Why the rules refuse to renew a loan of `isbn` to `who` on `day`, for
// the loans they have open: no renewal while one is overdue; and holds, when
// another student's hold waits and no other copy is free for it.
// Empty when they do not. (The renewal limit is counted from the renewal
// records, loans/renewals.h.)
Status renewalRefusal(const student& who, const TextField& isbn, const date& day, std::string& refusal);

}  // namespace lib
