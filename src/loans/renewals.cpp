/*
 * Matches renewal records to loans by comparing their fields, and counts a loan's renewals by
 * passing each of its student's renewals through that match.
 */
#include "loans/renewals.h"

#include "files/scanner.h"

namespace lib {

std::int32_t issueNumberOf(const Loan& loan) {
  // An offset of 0 gives 1, and one of two record sizes gives 3.
  return static_cast<std::int32_t>(loan.offset / static_cast<off_t>(bookStuMap::size) + 1);
}

bool renews(const renewal& r, const Loan& loan) {
  const bookStuMap& issue = loan.issue;
  return r.issueNo == issueNumberOf(loan) && r.enrollNo == issue.enrollNo && r.isbn.view() == issue.isbn.view() &&
         r.doi.day == issue.doi.day && r.doi.month == issue.doi.month && r.doi.year == issue.doi.year;
}

Status forEachRenewalOf(std::int32_t enrollNo, const std::function<void(const renewal&)>& visit) {
  Status status = forEachRecord<renewal>(holding(keyOf<&renewal::enrollNo>(enrollNo)), visit);
  return status.in(renewal::fileName);
}

Status renewalCount(const Loan& loan, std::int32_t& count) {
  // Reset here because the visitor only adds; after a failed read the count may be partial.
  count = 0;
  return forEachRenewalOf(loan.issue.enrollNo, [&](const renewal& r) {
    if (renews(r, loan)) ++count;
  });
}

}  // namespace lib
