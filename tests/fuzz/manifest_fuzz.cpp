// A backup's manifest over any bytes: beyond not crashing, a manifest it
// takes encodes back to its very bytes. Once as the whole file, and once as
// the lines between a first line (of either version, by the first byte)
// and an end line whose checksum is made here, so that the fuzzer reaches
// the lines rather than the checksum.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/manifest.h"
#include "journal/format.h"
#include "property.h"

namespace {
void checkReencodes(std::string_view text) {
  if (auto manifest = lib::decodeManifest(text))
    fuzz::check(lib::encodeManifest(*manifest) == text, "a manifest that was read encodes to the same bytes");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReencodes(input);
  if (input.empty()) return 0;
  const bool older = input[0] & 1;
  input.remove_prefix(1);
  std::string text = std::string(older ? lib::olderManifestFirstLine : lib::manifestFirstLine) + std::string(input);
  char digits[17] = {};
  std::uint64_t sum = lib::Checksum::of(text);
  auto end = std::to_chars(digits, digits + 16, sum, 16).ptr;
  text += "end " + std::string(16 - static_cast<std::size_t>(end - digits), '0') + std::string(digits, end) + "\n";
  checkReencodes(text);
  return 0;
}
