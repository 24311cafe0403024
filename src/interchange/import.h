// Import in two passes over the CSV file, so that what it keeps does not
// grow with the records: `checkImport` reads every row and checks it (its
// fields, and its keys against the other rows and the data file) without
// keeping the records, and counts them; `readImport` reads the file again
// and hands the same records on, in order and in blocks, for appending.
// Between the two a caller can write down what it is about to append: the
// first pass shows it every encoded record, so that it can count them and
// compute a checksum the second pass can be held to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "interchange/columns.h"

namespace lib::interchange {

// Records encoded end to end, a whole number of them.
using RecordBlock = std::span<const char>;

// Checks every row of the CSV file at `path`, reporting each bad one on
// standard error (see interchange.h); calls `see` with each good row's
// record. The number of records when every row is good; nothing otherwise.
std::optional<std::uint64_t> checkImport(const Table& table, const char* path,
                                         const std::function<void(RecordBlock record)>& see);

// Reads the checked file again and calls `sink` with its records in blocks,
// in order, until it returns false (having said why). The file must still
// hold only good rows: a bad one (it changed since it was checked) is
// reported, as is a read error, and ends the pass. True when every record
// went to the sink.
bool readImport(const Table& table, const char* path, const std::function<bool(RecordBlock records)>& sink);

}  // namespace lib::interchange
