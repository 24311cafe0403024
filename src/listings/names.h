// The names of the students and books of some loans, by enrolment number and
// by ISBN, read from their files once, so that a listing of a million loans
// can name each one without reading those files again. As the lookups by key
// take it, the first record with a key gives its name. Only the names of the
// loans' students and books are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "io/status.h"
#include "records/records.h"

namespace lib {

namespace detail {
struct StudentIndex;
struct BookIndex;
}  // namespace detail

class StudentNames {
 public:
  StudentNames();
  ~StudentNames();
  // Reads the names of the students of `loans` from the student file; not
  // ok when it cannot. It reports nothing itself, so that it may run beside
  // the book names' read.
  Status read(std::span<const bookStuMap> loans);
  // Asks for the memory that `of` will look in for this number.
  void prefetch(std::int32_t enrollNo) const;
  // The student's name, or null for a number nobody has.
  const TextField* of(std::int32_t enrollNo) const;

 private:
  std::unique_ptr<detail::StudentIndex> index_;
};

class BookNames {
 public:
  BookNames();
  ~BookNames();
  // Reads the names of the books of `loans` from the book file; not ok when
  // it cannot.
  Status read(std::span<const bookStuMap> loans);
  // Asks for the memory that `of` will look in for this ISBN.
  void prefetch(const TextField& isbn) const;
  // The book's name, or null for an ISBN no book has.
  const TextField* of(const TextField& isbn) const;

 private:
  std::unique_ptr<detail::BookIndex> index_;
};

}  // namespace lib
