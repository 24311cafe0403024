// A backup's manifest: a first line, a line per file copied ("NAME SIZE
// CHECKSUM", the checksum in 16 hexadecimal digits), and a last line with the
// checksum of all before it ("end CHECKSUM"). What `decodeManifest` takes,
// `encodeManifest` writes back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/registry.h"

namespace lib {

inline constexpr std::string_view manifestFirstLine = "library backup 1\n";

struct Listed {
  const DataFile* file;
  std::uint64_t size, checksum;
};

std::string encodeManifest(const std::vector<Listed>& files);

// The files a manifest lists, each once, in its order; nothing when it is
// not whole: a line of another shape, a file that is no data file or listed
// twice, an end line whose checksum does not match, or bytes after it.
std::optional<std::vector<Listed>> decodeManifest(std::string_view text);

}  // namespace lib
