// A backup's manifest: a first line, when the backup was made ("made
// SECONDS", since 1970 as the clock counts them), a line per file copied
// ("NAME SIZE CHECKSUM", the checksum in 16 hexadecimal digits), and a last
// line with the checksum of all before it ("end CHECKSUM"). A backup of the
// first version has no "made" line, and is read all the same. What
// `decodeManifest` takes, `encodeManifest` writes back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/registry.h"

namespace lib {

inline constexpr std::string_view manifestFirstLine = "library backup 2\n";
inline constexpr std::string_view olderManifestFirstLine = "library backup 1\n";

struct Listed {
  const DataFile* file;
  std::uint64_t size, checksum;
};

struct Manifest {
  std::optional<std::int64_t> made;  // none in a backup of the first version
  std::vector<Listed> files;
};

// The manifest of the second version; one without `made` is of the first.
std::string encodeManifest(const Manifest& manifest);

// What a manifest says; nothing when it is not whole: a line of another
// shape or spelling, a file that is no data file or listed twice, an end
// line whose checksum does not match, or bytes after it.
std::optional<Manifest> decodeManifest(std::string_view text);

}  // namespace lib
