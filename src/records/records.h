// The record types of the data files and their exact byte layouts.
//
// Every record is a plain value. `encode` and `decode` turn a record into and
// out of exactly its bytes (little-endian int32 and float32, fields laid end
// to end in the order of the type's `fields` list), so a file written on one
// host reads the same on any other, whatever the compiler does with struct
// layout.
#pragma once

#include <sys/types.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/limits.h"
#include "records/names.h"

namespace lib {

// A text field: 20 raw bytes holding at most 19 bytes of text and a zero byte
// (limits::textBytes).
// All 20 bytes are kept, so a record read and written back is unchanged even
// after its terminator. The view never looks past byte 20, even when a file
// not written by this program holds no zero byte in the field.
struct TextField {
  static constexpr std::size_t maxLength = limits::textBytes;
  static constexpr std::size_t size = maxLength + 1;

  std::array<char, size> bytes{};

  std::string_view view() const { return {bytes.data(), length()}; }

  // The bytes before the first zero byte, found without a call: listings
  // measure three fields per row, and a call to memchr costs more than that.
  std::size_t length() const { return measure(bytes.data()); }

  // The length of the text in the 20 field bytes at `field`, read in place.
  [[gnu::always_inline]] static std::size_t measure(const char* field) {
#if defined(__SSE2__)
    // Without a branch on the length, which in a listing is as good as
    // random: a bit for each zero byte of bytes 0 to 15 and of bytes 4 to 19
    // (the same bits where they overlap), and one past the field.
    using Bytes = char __attribute__((vector_size(16)));
    Bytes head, tail;
    std::memcpy(&head, field, sizeof head);
    std::memcpy(&tail, field + size - sizeof tail, sizeof tail);
    auto zeros = [](Bytes bytes) { return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(bytes == Bytes{})); };
    return static_cast<std::size_t>(
        std::countr_zero(zeros(head) | zeros(tail) << (size - sizeof tail) | std::uint32_t{1} << size));
#else
    if constexpr (std::endian::native != std::endian::little) {
      const void* zero = std::memchr(field, 0, size);
      return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : size;
    } else {  // a word at a time
      for (std::size_t at = 0; at < 16; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, field + at, 8);
        if (std::uint64_t zeros = firstZeroFlags(word)) return at + std::countr_zero(zeros) / 8;
      }
      std::uint32_t tail;
      std::memcpy(&tail, field + 16, 4);
      std::uint64_t zeros = firstZeroFlags(tail | 0xffffffff00000000u);
      return zeros ? 16 + std::countr_zero(zeros) / 8 : size;
    }
#endif
  }

  // The high bit of each zero byte of `word`; exact up to and including the
  // lowest zero byte, which is all `length` needs.
  static constexpr std::uint64_t firstZeroFlags(std::uint64_t word) {
    return (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
  }

  // A new field holding `text` followed by zero bytes; nothing when the text
  // does not fit in 19 bytes.
  static std::optional<TextField> from(std::string_view text) {
    if (text.size() > maxLength) return std::nullopt;
    TextField field;
    std::memcpy(field.bytes.data(), text.data(), text.size());
    return field;
  }
};

struct date {
  std::int32_t day = 0;
  std::int32_t month = 0;
  std::int32_t year = 0;
};

struct student {
  static constexpr std::size_t size = 72;
  static constexpr const char* fileName = studentFileName;
  static constexpr mode_t fileMode = 0600;  // holds passwords

  TextField name, username, password;
  std::int32_t age = 0;
  std::int32_t semester = 0;
  std::int32_t enrollNo = 0;

  static constexpr auto fields = std::make_tuple(&student::name, &student::username, &student::password, &student::age,
                                                 &student::semester, &student::enrollNo);
};

struct employee {
  static constexpr std::size_t size = 76;
  static constexpr const char* fileName = employeeFileName;
  static constexpr mode_t fileMode = 0600;  // holds passwords

  TextField name, username, password;
  date dob;
  std::int32_t empId = 0;

  static constexpr auto fields = std::make_tuple(&employee::name, &employee::username, &employee::password,
                                                 &employee::dob, &employee::empId);
};

struct book {
  static constexpr std::size_t size = 68;
  static constexpr const char* fileName = bookFileName;
  static constexpr mode_t fileMode = 0644;

  TextField name, author, isbn;
  std::int32_t quantity = 0;
  float costPerUnit = 0;

  static constexpr auto fields = std::make_tuple(&book::name, &book::author, &book::isbn, &book::quantity,
                                                 &book::costPerUnit);
};

struct bookStuMap {
  static constexpr std::size_t size = 48;
  static constexpr const char* fileName = issueFileName;
  static constexpr mode_t fileMode = 0644;

  TextField isbn;
  std::int32_t enrollNo = 0;
  date doi, dor;

  static constexpr auto fields = std::make_tuple(&bookStuMap::isbn, &bookStuMap::enrollNo, &bookStuMap::doi,
                                                 &bookStuMap::dor);
};

// A returned copy, in the issue record's layout and a file of its own: `doi`
// is the date of issue of the loan it closes, `dor` the day the book came
// back. It adds nothing to the issue record but its file name.
struct bookStuReturn : bookStuMap {
  static constexpr const char* fileName = returnFileName;
};

// One event in the life of a hold on a title, appended: a hold is placed,
// catches a copy at a return, is cancelled, filled by its student's loan,
// or ended by the deletion of its student or book. Which holds wait, which
// are caught and until when, is what these events and the day's date give
// (holds/holds.h): nothing is written when a caught copy lapses.
struct hold {
  static constexpr std::size_t size = 52;
  static constexpr const char* fileName = holdFileName;
  static constexpr mode_t fileMode = 0644;

  enum Event : std::int32_t { placed = 1, caught = 2, cancelled = 3, filled = 4, ended = 5 };

  TextField isbn;
  std::int32_t enrollNo = 0;
  std::int32_t event = 0;
  date day;       // of the event: the placing, the return that caught, the loan that filled
  date recorded;  // the day the record was written, by the clock: the events' own order in time

  static constexpr auto fields = std::make_tuple(&hold::isbn, &hold::enrollNo, &hold::event, &hold::day,
                                                 &hold::recorded);
};

// A renewal of a loan, a record of its own so that every renewal stays (the
// issue record keeps only the latest due date): the loan it renews, by its
// record number in the issue file (counted from 1) and, to check that
// number against, its student, ISBN and date of issue; the day it was
// renewed, and the due date before and after.
struct renewal {
  static constexpr std::size_t size = 76;
  static constexpr const char* fileName = renewalFileName;
  static constexpr mode_t fileMode = 0644;

  std::int32_t issueNo = 0;
  TextField isbn;
  std::int32_t enrollNo = 0;
  date doi, renewedOn, dueBefore, dueAfter;

  static constexpr auto fields = std::make_tuple(&renewal::issueNo, &renewal::isbn, &renewal::enrollNo, &renewal::doi,
                                                 &renewal::renewedOn, &renewal::dueBefore, &renewal::dueAfter);
};

// The text of a `wholeText` record: UTF-8 up to its first zero byte, or all
// of its bytes when it holds none.
struct WholeTextBytes {
  static constexpr std::size_t size = limits::wholeTextBytes;

  std::array<char, size> bytes{};

  std::string_view view() const {
    std::string_view all(bytes.data(), size);
    return all.substr(0, all.find('\0'));
  }
  // Nothing when `text` does not fit.
  static std::optional<WholeTextBytes> from(std::string_view text) {
    if (text.size() > size) return std::nullopt;
    WholeTextBytes field;
    std::memcpy(field.bytes.data(), text.data(), text.size());
    return field;
  }
};

// The whole of a title, an author, a student's or an employee's name that is
// longer than the record's text field holds, whose field keeps its first
// bytes (at most 19, cut where a character ends). Keyed as its record is:
// `which` says which text of which file, and `number` (the enrolment number
// or the employee id) or `isbn` (a book's, byte for byte) which record. The
// file is only ever appended to: the last record of a key is the text in
// force, so an edit appends the new one, and a text that becomes short
// enough for its field, or whose record is deleted, appends an empty one,
// which stands for no whole text.
struct wholeText {
  static constexpr std::size_t size = 428;
  static constexpr const char* fileName = wholeTextFileName;
  static constexpr mode_t fileMode = 0600;  // names of people, as the files of their records

  enum Which : std::int32_t { studentName = 1, employeeName = 2, bookName = 3, bookAuthor = 4 };

  std::int32_t which = 0;
  std::int32_t number = 0;  // students and employees; 0 for a book
  TextField isbn;           // books; empty for people
  WholeTextBytes text;

  static constexpr auto fields = std::make_tuple(&wholeText::which, &wholeText::number, &wholeText::isbn,
                                                 &wholeText::text);
};

// The record type and field type of a pointer to a record's field.
template <auto member> struct MemberOf;
template <class R, class F, F R::*member> struct MemberOf<member> {
  using record = R;
  using field = F;
};

namespace codec {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

inline void put(char* out, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(bits >> (8 * i));
}
inline void get(const char* in, std::int32_t& value) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  value = static_cast<std::int32_t>(bits);
}
inline void put(char* out, float value) { put(out, std::bit_cast<std::int32_t>(value)); }
inline void get(const char* in, float& value) {
  std::int32_t bits;
  get(in, bits);
  value = std::bit_cast<float>(bits);
}
inline void put(char* out, const TextField& text) { std::memcpy(out, text.bytes.data(), TextField::size); }
inline void get(const char* in, TextField& text) { std::memcpy(text.bytes.data(), in, TextField::size); }
inline void put(char* out, const WholeTextBytes& text) { std::memcpy(out, text.bytes.data(), WholeTextBytes::size); }
inline void get(const char* in, WholeTextBytes& text) { std::memcpy(text.bytes.data(), in, WholeTextBytes::size); }
inline void put(char* out, const date& d) {
  put(out, d.day);
  put(out + 4, d.month);
  put(out + 8, d.year);
}
inline void get(const char* in, date& d) {
  get(in, d.day);
  get(in + 4, d.month);
  get(in + 8, d.year);
}

template <class T> constexpr std::size_t width = sizeof(std::int32_t);
template <> inline constexpr std::size_t width<TextField> = TextField::size;
template <> inline constexpr std::size_t width<date> = 3 * sizeof(std::int32_t);
template <> inline constexpr std::size_t width<WholeTextBytes> = WholeTextBytes::size;

template <class R> constexpr std::size_t encodedSize() {
  return std::apply([](auto... member) { return (width<std::remove_cvref_t<decltype(R{}.*member)>> + ...); },
                    R::fields);
}

// Where `member` begins in the encoded record.
template <class R, auto member> constexpr std::size_t offsetOf() {
  std::size_t offset = 0;
  bool found = false;
  std::apply(
      [&](auto... fields) {
        auto visit = [&](auto field) {
          if constexpr (std::is_same_v<decltype(field), decltype(member)>) found = found || field == member;
          if (!found) offset += width<std::remove_cvref_t<decltype(R{}.*field)>>;
        };
        (visit(fields), ...);
      },
      R::fields);
  return offset;
}

}  // namespace codec

// Writes exactly R::size bytes to `out`.
template <class R> void encode(const R& record, char* out) {
  static_assert(codec::encodedSize<R>() == R::size);
  std::apply(
      [&](auto... member) {
        std::size_t at = 0;
        ((codec::put(out + at, record.*member), at += codec::width<std::remove_cvref_t<decltype(record.*member)>>),
         ...);
      },
      R::fields);
}

// Reads exactly R::size bytes from `in`.
template <class R> R decode(const char* in) {
  R record;
  std::apply(
      [&](auto... member) {
        std::size_t at = 0;
        ((codec::get(in + at, record.*member), at += codec::width<std::remove_cvref_t<decltype(record.*member)>>), ...);
      },
      R::fields);
  return record;
}

}  // namespace lib
