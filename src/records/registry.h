// What the library keeps in its data folder: the data files (the rules'
// text among them, carried as they are), the
// temporaries that replace one of them by a rename (a deletion's copy, a
// restore's), the journal with its private part, the writers' lock, and
// beside each file that is looked up by key its key index (a cache, never
// backed up: index/key_index.h), by the names records/names.h spells. Nothing else in the folder is the
// library's; the journal acts on the data files and temporaries only.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "records/names.h"
#include "records/records.h"

namespace lib {

// A field a file is looked up by, as its key index keeps it: the bytes
// at `offset` as a FieldKey compares them (an int32's four, a text's up to
// and with its zero byte), or, for `sameBook`, the ISBN's normal form
// (records/isbn.h) of the text there.
struct KeySection {
  std::size_t offset = 0;
  std::size_t width = 0;  // of the field; 0: no section
  bool sameBook = false;
};

template <auto member> constexpr KeySection keySection(bool sameBook = false) {
  using R = typename MemberOf<member>::record;
  using F = typename MemberOf<member>::field;
  return {codec::offsetOf<R, member>(), codec::width<F>, sameBook};
}

struct DataFile {
  const char* name;
  std::size_t recordSize;
  mode_t mode;  // of a file made where none was
  // The bytes of a record that a password takes; none for other files.
  std::size_t secretOffset = 0, secretLength = 0;
  const char* newName;        // a deletion's or an import update's copy, renamed over the file
  const char* restoringName;  // a restore's copy, renamed over the file
  // A text of its own (library.conf) rather than records: backed up,
  // restored and renamed by the journal as the others are, its size said
  // in bytes, and read by its own reader alone.
  bool text = false;
  // The fields its key index keeps, and its names; none for a file that is
  // not looked up by key.
  std::array<KeySection, 2> keys{};
  const char* indexName = nullptr;
  const char* indexNewName = nullptr;

  constexpr bool holdsPasswords() const { return secretLength != 0; }
  constexpr bool keyed() const { return keys[0].width != 0; }
};

// The temporaries' names are made from the data file's (records/names.h).
template <class R, const auto& name>
constexpr DataFile dataFile(std::size_t secretOffset = 0, std::size_t secretLength = 0) {
  return {name,
          R::size,
          R::fileMode,
          secretOffset,
          secretLength,
          TemporariesOf<name>::newName,
          TemporariesOf<name>::restoringName};
}

template <class R, const auto& name>
constexpr DataFile keyedFile(KeySection first, KeySection second, std::size_t secretOffset = 0,
                             std::size_t secretLength = 0) {
  DataFile file = dataFile<R, name>(secretOffset, secretLength);
  file.keys = {first, second};
  file.indexName = TemporariesOf<name>::indexName;
  file.indexNewName = TemporariesOf<name>::indexNewName;
  return file;
}

// A file of text, carried as a data file is: each byte counts as a record.
template <const auto& name> constexpr DataFile textFile(mode_t mode) {
  return {name, 1, mode, 0, 0, TemporariesOf<name>::newName, TemporariesOf<name>::restoringName, true};
}

inline constexpr std::array<DataFile, 9> dataFiles{{
    keyedFile<student, studentFileName>(keySection<&student::enrollNo>(), keySection<&student::username>(),
                                        codec::offsetOf<student, &student::password>(), TextField::size),
    keyedFile<employee, employeeFileName>(keySection<&employee::empId>(), keySection<&employee::username>(),
                                          codec::offsetOf<employee, &employee::password>(), TextField::size),
    keyedFile<book, bookFileName>(keySection<&book::isbn>(), keySection<&book::isbn>(true)),
    keyedFile<bookStuMap, issueFileName>(keySection<&bookStuMap::enrollNo>(), keySection<&bookStuMap::isbn>()),
    keyedFile<bookStuReturn, returnFileName>(keySection<&bookStuReturn::enrollNo>(),
                                             keySection<&bookStuReturn::isbn>()),
    dataFile<hold, holdFileName>(),
    dataFile<renewal, renewalFileName>(),
    textFile<rulesFileName>(0644),
    dataFile<wholeText, wholeTextFileName>(),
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

constexpr std::size_t keyedFileCount() {
  std::size_t count = 0;
  for (const DataFile& file : dataFiles) count += file.keyed();
  return count;
}

// Every temporary the library may leave in the folder when it is stopped:
// an index's rebuild among them.
constexpr std::array<const char*, 2 * dataFiles.size() + keyedFileCount() + 1> temporaryNames() {
  std::array<const char*, 2 * dataFiles.size() + keyedFileCount() + 1> names{};
  std::size_t at = 0;
  for (const DataFile& file : dataFiles) {
    names[at++] = file.newName;
    names[at++] = file.restoringName;
    if (file.keyed()) names[at++] = file.indexNewName;
  }
  names[at] = privateJournalName;
  return names;
}

}  // namespace lib
