// The duplicate check of an import: no imported record may share a key
// (see Column::Use) with another row of the CSV file or a record already in
// the data file, or a lookup by that key would never find it.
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
#include <string>
#include <string_view>
#include <vector>

#include "interchange/columns.h"
#include "records/limits.h"

namespace lib::interchange {

class DuplicateCheck {
 public:
  static constexpr std::size_t lineLimit = limits::mostRecords;

  // How a text key is hashed; tests put in one that collides.
  using Hash = std::uint64_t (*)(std::uint64_t seed, std::string_view text);

  explicit DuplicateCheck(const Table& table, Hash hash = nullptr);
  ~DuplicateCheck();

  // Notes the keys of the good row on `line` (rows in line order); false,
  // with nothing noted, when the line is beyond `lineLimit`.
  bool add(std::size_t line, const char* record);

  // Calls `visit(line, record)` for each good row of the CSV file, in order;
  // false when the file could not be read again.
  using Reread = std::function<bool(const std::function<void(std::size_t line, const char* record)>& visit)>;

  // Finds every row whose key repeats an earlier row or a record of the
  // data file, and calls `report(line, what)` for each, in line order.
  // Returns false when a duplicate was found or a file could not be read
  // (said through `fail`).
  bool check(const Reread& reread, const std::function<void(std::size_t, const std::string&)>& report,
             const std::function<void(const std::string&)>& fail);

 private:
  struct Entry;
  class Store;

  bool markTextKeys(const std::function<void(const std::string&)>& fail);
  bool markNumberKeys(const std::function<void(const std::string&)>& fail);
  bool reportMarked(const Reread& reread, const std::function<void(std::size_t, const std::string&)>& report,
                    const std::function<void(const std::string&)>& fail);

  const Table& table_;
  std::unique_ptr<Store> store_;
  Hash hash_;
  std::uint64_t seed_;
};

}  // namespace lib::interchange
