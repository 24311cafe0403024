// bench-scan read|map FILE RECORD_SIZE: walks every whole record of FILE and
// prints how many have a zero first byte, either through the scanner the
// program uses (read: blocks of about 128 KiB) or through a mapping of the
// file in windows of 4 MiB populated as they are mapped (map). The two are
// timed against each other to choose how the program reads its files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>

#include "files/scanner.h"

namespace {

long long countByScanner(const char* fileName, std::size_t recordSize) {
  lib::RawScanner file(fileName, recordSize);
  long long zeros = 0;
  for (auto block = file.nextBlock(); !block.empty(); block = file.nextBlock())
    for (std::size_t at = 0; at < block.size(); at += recordSize) zeros += block[at] == 0;
  return zeros;
}

long long countByMapping(const char* fileName, std::size_t recordSize) {
  int fd = ::open(fileName, O_RDONLY);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) return -1;
  // Whole records and whole pages in each window, so that none straddles two.
  std::size_t unit = std::lcm(recordSize, std::size_t{4096});
  std::size_t window = std::max<std::size_t>(1, (4u << 20) / unit) * unit;
  auto size = static_cast<std::size_t>(status.st_size) / recordSize * recordSize;
  long long zeros = 0;
  for (std::size_t offset = 0; offset < size; offset += window) {
    std::size_t length = std::min(window, size - offset);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return -1;
    const char* bytes = static_cast<const char*>(mapped);
    for (std::size_t at = 0; at < length; at += recordSize) zeros += bytes[at] == 0;
    ::munmap(mapped, length);
  }
  ::close(fd);
  return zeros;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "map") != 0)) {
    std::fputs("usage: bench-scan read|map FILE RECORD_SIZE\n", stderr);
    return 2;
  }
  std::size_t recordSize = std::strtoul(argv[3], nullptr, 10);
  bool read = std::strcmp(argv[1], "read") == 0;
  long long zeros = read ? countByScanner(argv[2], recordSize) : countByMapping(argv[2], recordSize);
  std::printf("%lld\n", zeros);
  return zeros < 0;
}
