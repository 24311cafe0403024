// Every name the library gives a file in its data folder, each spelled
// here once: the data files, the journal with its private part, the
// writers' lock, the rules, a backup's manifest, the temporaries that replace a
// data file by a rename and the key indexes beside the keyed files, whose
// names are made from the data file's.
#pragma once

#include "records/constant_text.h"

namespace lib {

inline constexpr char studentFileName[] = "stu_rec.dat";
inline constexpr char employeeFileName[] = "emp_rec.dat";
inline constexpr char bookFileName[] = "book_rec.dat";
inline constexpr char issueFileName[] = "book_stu_map_rec.dat";
inline constexpr char returnFileName[] = "book_return_rec.dat";
inline constexpr char holdFileName[] = "hold_rec.dat";
inline constexpr char renewalFileName[] = "renewal_rec.dat";
// The library's rules (rules/rules.h): a text file that staff write, beside
// the data files so that every console on the folder follows the same ones.
inline constexpr char rulesFileName[] = "library.conf";
// The whole titles, authors and names that are longer than a record's text
// field holds (records.h, `wholeText`).
inline constexpr char wholeTextFileName[] = "whole_text_rec.dat";

// The temporaries that replace the data file `name` by a rename: a
// deletion's copy and a restore's. Beside a keyed file, its key index
// (index/key_index.h) and the one a rebuild writes before it takes its place.
template <const auto& name> struct TemporariesOf {
  static constexpr auto newName = join(name, ".new");
  static constexpr auto restoringName = join(name, ".restoring");
  static constexpr auto indexName = join(name, ".idx");
  static constexpr auto indexNewName = join(name, ".idx.new");
};
static_assert(TemporariesOf<issueFileName>::newName.view() == "book_stu_map_rec.dat.new");
static_assert(TemporariesOf<issueFileName>::restoringName.view() == "book_stu_map_rec.dat.restoring");
static_assert(TemporariesOf<studentFileName>::indexName.view() == "stu_rec.dat.idx");

inline constexpr const char* journalFileName = "library.journal";
// The bytes of a record that holds a password while an operation changes
// it: created afresh, its owner's alone, and wiped when the operation ends.
inline constexpr const char* privateJournalName = "library.journal.private";
// The writers' lock: a file that only those who may write the data files
// can open (mode 0600 when made, like the student file), so that a reader
// can neither take nor hold it. It holds no bytes.
inline constexpr const char* lockFileName = "library.lock";
// A backup's list of its files, written last (backup/backup.h).
inline constexpr const char* manifestFileName = "library.manifest";

}  // namespace lib
