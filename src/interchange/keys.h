// The duplicate check of an import: no imported record may share a key
// (see Column::Use) with another row of the CSV file or a record already in
// the data file, or a lookup by that key would never find it.
//
// An update (`Stored::updated`) takes a row whose update key
// (Table::updateKey) is a record's of the data file for a new state of that
// record, its target, and not for a duplicate; the row's other key may then
// repeat the target's own, and nothing else. Two rows with one update key
// are still duplicates.
//
// The check keeps 24 bytes a row while the file is read: a 64-bit hash of
// the text key, the whole-number key itself, the row's line and room for
// the line or record it repeats. Hashes only point at suspects: every
// duplicate a text key seems to have is confirmed by comparing the texts
// themselves, read again from the CSV file and the data file, so a hash
// collision is never reported as a duplicate. Confirming keeps one text per
// suspected key (a duplicate, or a rare collision) besides. Lines and record
// numbers are counted up to 2^31 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/columns.h"
#include "io/status.h"
#include "records/limits.h"

namespace lib::interchange {

class DuplicateCheck {
 public:
  static constexpr std::size_t lineLimit = limits::mostRecords;

  // How a text key is hashed; tests put in one that collides.
  using Hash = std::uint64_t (*)(std::uint64_t seed, std::string_view text);

  // What a key already in the data file makes of a row.
  enum class Stored { duplicate, updated };

  explicit DuplicateCheck(const Table& table, Hash hash = nullptr, Stored stored = Stored::duplicate);
  ~DuplicateCheck();

  // Whether the check can take the row on `line`: one not beyond
  // `lineLimit`, or any when the table has no key to check.
  bool counts(std::size_t line) const;
  // Notes the keys of the good row on `line` (rows in line order, each one
  // the check `counts`); refused, with nothing noted, when memory ran out.
  Status add(std::size_t line, const char* record);

  // Calls `visit(line, record)` for each good row of the CSV file, in order;
  // not ok when the file could not be read again.
  using Reread = std::function<Status(const std::function<void(std::size_t line, const char* record)>& visit)>;
  using Report = std::function<void(std::size_t line, const std::string& what)>;

  // Finds every row whose key repeats an earlier row or a record of the
  // data file, and calls `report(line, what)` for each, in line order. Ok
  // when there is none; told when one was reported; the failure otherwise,
  // when a file could not be read (the check stops there).
  Status check(const Reread& reread, const Report& report);

  // After a check that ran to its end: the number (from 1) of the record
  // of the data file that the row on `line` updates; 0 when it adds one or
  // repeats a key.
  std::uint32_t targetOf(std::size_t line) const;
  // Whether the check reported the row on `line`.
  bool repeats(std::size_t line) const;
  // How many rows update a record.
  std::size_t updates() const;

 private:
  struct Entry;
  class Store;
  class KeptTexts;
  class StoredTexts;

  Status markTextKeys();
  Status markNumberKeys();
  Status reportMarked(const Reread& reread, const Report& report);
  // The steps of `reportMarked`.
  std::string settle(Entry& entry, std::uint32_t textOther, std::string_view text) const;
  Status reportNumbers(std::span<Entry> entries, const Report& report) const;
  Status confirmText(const Entry& entry, std::string_view text, const KeptTexts& kept, StoredTexts& stored,
                     const Reread& reread, std::uint32_t& other) const;
  Status firstHolder(std::string_view text, std::uint32_t line, const Reread& reread, std::uint32_t& other) const;
  bool updating() const { return stored_ == Stored::updated; }

  const Table& table_;
  std::unique_ptr<Store> store_;
  Hash hash_;
  std::uint64_t seed_;
  Stored stored_;
  bool settled_ = false;  // every row's target noted
};

}  // namespace lib::interchange
