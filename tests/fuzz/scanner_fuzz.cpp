// The record scanner over a data file of any bytes: beyond not crashing, it
// yields whole records only, each the file's bytes at its offset, as many
// as the file holds whole, whether read one by one or by blocks; a lookup
// finds the first record holding its key; and every record decodes. The
// first byte chooses which data file the rest is.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "files/scanner.h"
#include "property.h"
#include "records/records.h"
#include "records/registry.h"

namespace {
void put(const char* name, std::string_view bytes) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  fuzz::check(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && close(fd) == 0,
              "the file can be written");
}

template <class R> void scan(std::string_view bytes) {
  put(R::fileName, bytes);
  std::size_t whole = bytes.size() / R::size;

  lib::RawScanner one(R::fileName, R::size);
  std::size_t count = 0;
  for (const char* record = one.next(); record; record = one.next(), ++count) {
    fuzz::check(one.offsetOfLast() == static_cast<off_t>(count * R::size), "a record's offset is where it was read");
    fuzz::check(std::memcmp(record, bytes.data() + count * R::size, R::size) == 0, "a record is the file's bytes");
    (void)lib::decode<R>(record);
  }
  fuzz::check(one.status().ok() && count == whole, "every whole record is read, and nothing more");

  lib::RawScanner blocks(R::fileName, R::size);
  std::size_t read = 0;
  for (std::span<const char> block = blocks.nextBlock(); !block.empty(); block = blocks.nextBlock()) {
    fuzz::check(block.size() % R::size == 0, "a block holds whole records");
    fuzz::check(std::memcmp(block.data(), bytes.data() + read, block.size()) == 0, "a block is the file's bytes");
    read += block.size();
  }
  fuzz::check(blocks.status().ok() && read == whole * R::size, "the blocks hold every whole record");

  if (whole == 0) return;
  // The key of the last record's first field: found at the first record
  // whose field holds those bytes.
  const char* last = bytes.data() + (whole - 1) * R::size;
  lib::FieldKey key;
  key.length = 4;
  std::memcpy(key.bytes.data(), last, 4);
  lib::RawScanner lookup(R::fileName, R::size);
  lib::FieldKey keys[] = {key};
  const char* found = lookup.find(keys);
  fuzz::check(found && std::memcmp(found, last, 4) == 0, "a lookup finds a record holding its key");
  for (std::size_t i = 0; i * R::size < static_cast<std::size_t>(lookup.offsetOfLast()); ++i)
    fuzz::check(std::memcmp(bytes.data() + i * R::size, last, 4) != 0, "a lookup finds the first such record");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::enterFolder();
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      scan<lib::student>(bytes);
      break;
    case 1:
      scan<lib::employee>(bytes);
      break;
    case 2:
      scan<lib::book>(bytes);
      break;
    case 3:
      scan<lib::bookStuMap>(bytes);
      break;
    default:
      scan<lib::bookStuReturn>(bytes);
      break;
  }
  return 0;
}
