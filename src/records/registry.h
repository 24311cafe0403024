// Every name the library keeps in its data folder: the five data files, the
// temporaries that replace one of them by a rename (a deletion's copy, a
// restore's), the journal with its private part, and the writers' lock.
// Nothing else in the folder is the library's; the journal acts on the data
// files and temporaries only.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "records/records.h"

namespace lib {

inline constexpr const char* journalFileName = "library.journal";
// The bytes of a record that holds a password while an operation changes
// it: created afresh, its owner's alone, and wiped when the operation ends.
inline constexpr const char* privateJournalName = "library.journal.private";
// The writers' lock: a file that only those who may write the data files
// can open (mode 0600 when made, like the student file), so that a reader
// can neither take nor hold it. It holds no bytes.
inline constexpr const char* lockFileName = "library.lock";

struct DataFile {
  const char* name;
  std::size_t recordSize;
  mode_t mode;  // of a file made where none was
  // The bytes of a record that a password takes; none for other files.
  std::size_t secretOffset = 0, secretLength = 0;
  const char* newName;        // a deletion's copy, renamed over the file
  const char* restoringName;  // a restore's copy, renamed over the file

  bool holdsPasswords() const { return secretLength != 0; }
};

inline constexpr std::array<DataFile, 5> dataFiles{{
    {student::fileName, student::size, student::fileMode, codec::offsetOf<student, &student::password>(),
     TextField::size, "stu_rec.dat.new", "stu_rec.dat.restoring"},
    {employee::fileName, employee::size, employee::fileMode, codec::offsetOf<employee, &employee::password>(),
     TextField::size, "emp_rec.dat.new", "emp_rec.dat.restoring"},
    {book::fileName, book::size, book::fileMode, 0, 0, "book_rec.dat.new", "book_rec.dat.restoring"},
    {bookStuMap::fileName, bookStuMap::size, bookStuMap::fileMode, 0, 0, "book_stu_map_rec.dat.new",
     "book_stu_map_rec.dat.restoring"},
    {bookStuReturn::fileName, bookStuReturn::size, bookStuReturn::fileMode, 0, 0, "book_return_rec.dat.new",
     "book_return_rec.dat.restoring"},
}};

// The data file of that name; null for any other name.
constexpr const DataFile* dataFileNamed(std::string_view name) {
  for (const DataFile& file : dataFiles)
    if (name == file.name) return &file;
  return nullptr;
}

template <class R> constexpr const DataFile& dataFileOf() { return *dataFileNamed(R::fileName); }

// The data file a temporary of that name replaces; null for any other name.
constexpr const DataFile* replacedBy(std::string_view temporary) {
  for (const DataFile& file : dataFiles)
    if (temporary == file.newName || temporary == file.restoringName) return &file;
  return nullptr;
}

// Every temporary the library may leave in the folder when it is stopped.
constexpr std::array<const char*, 2 * dataFiles.size() + 1> temporaryNames() {
  std::array<const char*, 2 * dataFiles.size() + 1> names{};
  std::size_t at = 0;
  for (const DataFile& file : dataFiles) {
    names[at++] = file.newName;
    names[at++] = file.restoringName;
  }
  names[at] = privateJournalName;
  return names;
}

}  // namespace lib
