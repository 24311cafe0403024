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
#pragma once

#include "interchange/columns.h"
#include "io/status.h"

namespace lib::interchange {

Status exportCsv(const Table& table);
Status importCsv(const Table& table, const char* path);

}  // namespace lib::interchange
