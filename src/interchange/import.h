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
#include <span>
#include <string>
#include <vector>

#include "interchange/columns.h"
#include "interchange/keys.h"
#include "interchange/rows.h"
#include "io/status.h"

namespace lib::interchange {

// Records encoded end to end, a whole number of them.
using RecordBlock = std::span<const char>;

// A title or a name of a good row longer than its field holds: the row's
// encoded record, which text it is (texts/texts.h), and the whole text.
struct WholeOfRow {
  std::string record;
  std::int32_t which;
  std::string text;
};

// How a check reads the file: the columns its header must hold, and where
// it says each bad row (`report(line, what)`; see interchange.h). The keys
// are checked by `keys`, which then knows each row's target.
struct CheckWay {
  RowReader::Columns needed = RowReader::Columns::all;
  DuplicateCheck::Report report;
  bool saySeparator = true;  // once a run: not when it checks again
};

// Checks every row of the CSV file at `path`, reporting each bad one as it
// goes; calls `see` with each good row's record, and adds its long titles
// and names to `wholes` when given. Ok with the number of
// records in `count` when every row is good; told when a row was reported;
// the failure otherwise.
Status checkImport(const Table& table, const char* path, const CheckWay& way, DuplicateCheck& keys,
                   const std::function<void(RecordBlock record)>& see, std::uint64_t& count,
                   std::vector<WholeOfRow>* wholes = nullptr);

// Reads the checked file again and calls `sink` with its records in blocks,
// in order, until it gives a Status not ok, which it then gives. The file
// must still hold only good rows: a bad one (it changed since it was
// checked) is refused, and a read error fails, ending the pass. Ok when
// every record went to the sink.
Status readImport(const Table& table, const char* path, const std::function<Status(RecordBlock records)>& sink);

}  // namespace lib::interchange
