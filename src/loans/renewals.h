// The renewals of loans: each a record of its own (records.h), appended in
// the same whole operation that moves the loan's due date, so that the
// count of a loan's renewals, which its rule limits, is what the records
// hold, and a student's history shows each one.
#pragma once

#include <cstdint>
#include <functional>

#include "io/status.h"
#include "loans/loans.h"
#include "records/records.h"

namespace lib {

// The loan's record number in the issue file, counted from 1, as a renewal
// names it.
std::int32_t issueNumberOf(const Loan& loan);

// Whether `r` renews `loan`: the same record of the issue file, and that
// record still the loan of the same student, ISBN and date of issue.
bool renews(const renewal& r, const Loan& loan);

// Calls `visit` with each renewal of the student `enrollNo`, in file order.
// Not ok when the file cannot be read (the status names it).
Status forEachRenewalOf(std::int32_t enrollNo, const std::function<void(const renewal&)>& visit);

// How many times `loan` has been renewed, into `count`.
Status renewalCount(const Loan& loan, std::int32_t& count);

}  // namespace lib
