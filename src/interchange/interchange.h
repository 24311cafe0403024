// CSV export and import of the data files: the `export` and `import`
// operations of library-op.
//
// `exportCsv` writes a header row of column names, then a row for each whole
// record of the file in file order, to standard output; a missing file gives
// the header alone. `importCsv` reads a CSV file with the same columns (in
// any order, each once) and checks every row before it writes anything: with
// any bad row it reports each one on standard error and appends nothing;
// otherwise it appends every record in order in one locked, flushed step and
// says how many. Both end in a Status, which the edge says.
//
// A dry run checks the same and changes nothing: it writes each row's fate
// ("in.csv:2: add isbn \"978-0441\"", "...: update record 4, ...", "...:
// refuse: WHAT") in line order to standard output, then what the import
// would do; told when any row is refused, as the import would be. With
// `update`, a row whose key (Table::updateKey) is a stored record's takes
// that record's place, in the record's place, and the other rows are
// appended, in one journaled step: a copy of the file made whole, then
// renamed over it. A column export leaves out (the password) may then be
// left out, and the record keeps what it held; a row that adds a record
// needs it still. The header's names are matched without regard to case or
// blanks, and a header with semicolons or tabs and no comma is read with
// that separator, said once on standard error.
#pragma once

#include "interchange/columns.h"
#include "io/status.h"

namespace lib::interchange {

Status exportCsv(const Table& table);
struct ImportWay {
  bool dryRun = false;
  bool update = false;
};

Status importCsv(const Table& table, const char* path, ImportWay way = {});

}  // namespace lib::interchange
