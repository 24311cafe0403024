// Whole titles, authors and names: the texts longer than a record's 19
// bytes, kept beside the records in a data file of their own (records.h,
// `wholeText`). The record's field keeps the text's first bytes, cut where a
// character ends, so every listing that shows the record's bytes stays as it
// was; what shows a text whole asks here for it.
//
// A whole text counts only while its record's field holds its start, as
// much of it as the field can: one that does not (a file put back by hand, a record changed by
// another program) gives way to the field's own bytes, and `check` reports
// it.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/scanner.h"
#include "journal/operation.h"
#include "records/records.h"

namespace lib::texts {

// Which whole text a field has: 0 for a field that has none.
template <auto member> inline constexpr std::int32_t wholeOf = 0;
template <> inline constexpr std::int32_t wholeOf<&student::name> = wholeText::studentName;
template <> inline constexpr std::int32_t wholeOf<&employee::name> = wholeText::employeeName;
template <> inline constexpr std::int32_t wholeOf<&book::name> = wholeText::bookName;
template <> inline constexpr std::int32_t wholeOf<&book::author> = wholeText::bookAuthor;

// The key of the whole text `which` of a record, with no text.
wholeText keyFor(const student& record, std::int32_t which);
wholeText keyFor(const employee& record, std::int32_t which);
wholeText keyFor(const book& record, std::int32_t which);

// The whole texts a record type has, and the field that keeps each one's
// first bytes.
inline constexpr std::array<std::int32_t, 1> studentTexts{wholeText::studentName};
inline constexpr std::array<std::int32_t, 1> employeeTexts{wholeText::employeeName};
inline constexpr std::array<std::int32_t, 2> bookTexts{wholeText::bookName, wholeText::bookAuthor};
const TextField& fieldOf(const student& record, std::int32_t which);
const TextField& fieldOf(const employee& record, std::int32_t which);
const TextField& fieldOf(const book& record, std::int32_t which);
inline const auto& textsOf(const student&) { return studentTexts; }
inline const auto& textsOf(const employee&) { return employeeTexts; }
inline const auto& textsOf(const book&) { return bookTexts; }

// The texts in force by their keys as the file spells them (`mapKey`),
// which a key's bytes find in place, without a string made for each.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using TextsByKey = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// Whether `whole` stands for the text of `field`: it is longer than a
// field holds, and the field holds what it keeps of it (text::toField), no
// fewer bytes.
bool extends(std::string_view whole, std::string_view field);

// The whole texts of the file, read once: for a listing, an export, or a
// console that shows many records.
class WholeTexts {
 public:
  // Reads the file; a missing one holds none. Not ok when it could not be
  // read to its end (the texts read before are kept).
  Status load();

  // The whole text `which` of `record`: the one kept for it, or the field's
  // own bytes.
  template <class R> std::string_view of(const R& record, std::int32_t which) const {
    const TextField& field = fieldOf(record, which);
    if (texts_.empty()) return field.view();  // a report's every row asks: no key made when none is kept
    auto found = texts_.find(mapKey(keyFor(record, which)));
    if (found == texts_.end() || !extends(found->second, field.view())) return field.view();
    return found->second;
  }
  template <auto member, class R> std::string_view of(const R& record) const {
    static_assert(wholeOf<member> != 0);
    return of(record, wholeOf<member>);
  }
  // Of an encoded record of the file that `which` belongs to: the whole
  // text kept for it, empty when there is none (its field's bytes are the
  // whole).
  std::string_view keptFor(const char* record, std::int32_t which) const;
  bool empty() const { return texts_.empty(); }

  // The key of a whole text as the file spells it: its `which`, `number`
  // and `isbn` bytes.
  static std::string mapKey(const wholeText& key);

 private:
  // Whether a key may be among the texts': a bit for each, by a hash
  // cheaper than the map's, which most keys of a file fail.
  bool mayHold(std::string_view key) const;

  TextsByKey texts_;
  std::vector<std::uint64_t> filter_;
};

// One record's whole text `member`, read from the file now: what the desk
// and a report call for a single record. On a failure to read, the field's
// own bytes, with the failure in `status`.
template <auto member, class R> std::string wholeTextOf(const R& record, Status& status) {
  WholeTexts texts;
  status = texts.load();
  return std::string(texts.of<member>(record));
}

// The changes of whole texts that go with a change of records, planned
// under the writers' lock and then handed to the operation that makes them
// all: the record's file and this one change in one whole operation. Each
// is an append (records.h, `wholeText`), which the journal keeps as a
// checksum, whatever the text's length.
class WholeTextChanges {
 public:
  // That the whole text `which` of `record` is `text` from now on: the text
  // as given, of which the record's field holds the cut (`text::toField`). A
  // text that its field holds whole leaves none: one kept before, if any,
  // is ended by an empty one. Not ok when the file could not be read.
  template <class R> Status set(const R& record, std::int32_t which, std::string_view text) {
    wholeText wanted = keyFor(record, which);
    if (text.size() > TextField::maxLength) wanted.text = *WholeTextBytes::from(text);
    return set(wanted);
  }
  // The same for an encoded record of the file that `which` belongs to.
  Status setEncoded(const char* record, std::int32_t which, std::string_view text);
  // Every whole text of `record` ended: it is being deleted.
  template <class R> Status clear(const R& record) {
    for (std::int32_t which : textsOf(record))
      if (Status status = set(record, which, {}); !status.ok()) return status;
    return {};
  }
  // Plans the append in `operation`; this must outlive its commit.
  void planInto(Operation& operation) const;

 private:
  Status set(const wholeText& wanted);

  std::optional<TextsByKey> inForce_;  // the last text of each key
  std::unordered_map<std::string, std::size_t> appendedAt_;
  std::vector<char> appended_;
};

}  // namespace lib::texts
