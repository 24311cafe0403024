/*
 * Turns a Manifest into text and back. The encoder appends its lines in order, then a checksum of
 * them; the decoder walks the text with `at` on the start of the current line and gives a result
 * only from the end line. Both keep the order of `files`, and neither touches the disk.
 */
#include "backup/manifest.h"

#include <charconv>
#include <cstdint>

#include "journal/format.h"

namespace lib {
namespace {

std::string hex(std::uint64_t value) {
  char digits[17];
  auto [end, error] = std::to_chars(digits, digits + 16, value, 16);
  std::string text(digits, end);
  // Pads to the fixed width: 255 gives "ff", then 14 zeros before it. 64 bits never need more than
  // 16 digits, so the subtraction cannot wrap.
  return std::string(16 - text.size(), '0') + text;
}

// Numbers as the encoder writes them, one spelling each: a size or a time in
// decimal without leading zeros, a checksum in 16 lowercase hexadecimal
// digits.
bool number(std::string_view word, int base, std::uint64_t& into) {
  // Checked before parsing, as from_chars alone would take "007" or uppercase hexadecimal.
  if (base == 16 ? word.size() != 16 || word.find_first_not_of("0123456789abcdef") != std::string_view::npos
                 : word.empty() || (word.size() > 1 && word[0] == '0') ||
                       word.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), into, base);
  // A decimal past 64 bits, such as 18446744073709551616, fails here.
  return error == std::errc{} && end == word.data() + word.size();
}

}  // namespace

std::string encodeManifest(const Manifest& manifest) {
  std::string text(manifest.made ? manifestFirstLine : olderManifestFirstLine);
  if (manifest.made) text += "made " + std::to_string(*manifest.made) + "\n";
  for (const Listed& listed : manifest.files)
    text += std::string(listed.file->name) + " " + std::to_string(listed.size) + " " + hex(listed.checksum) + "\n";
  return text + "end " + hex(Checksum::of(text)) + "\n";
}

std::optional<Manifest> decodeManifest(std::string_view text) {
  const bool older = text.starts_with(olderManifestFirstLine);
  if (!older && !text.starts_with(manifestFirstLine)) return std::nullopt;
  Manifest manifest;
  std::vector<Listed>& files = manifest.files;
  // Serves both versions, as their first lines are equally long.
  std::size_t at = manifestFirstLine.size();
  if (!older) {
    std::size_t end = text.find('\n', at);
    std::uint64_t made = 0;
    constexpr std::string_view madeWord = "made ";
    // The bound keeps the cast below from turning negative.
    if (end == std::string_view::npos || !text.substr(at).starts_with(madeWord) ||
        !number(text.substr(at + madeWord.size(), end - at - madeWord.size()), 10, made) || made > INT64_MAX)
      return std::nullopt;
    manifest.made = static_cast<std::int64_t>(made);
    at = end + 1;
  }
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    // Without a space, `first + 1` wraps to 0, which is harmless: the next line refuses it.
    std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string_view::npos) return std::nullopt;
    if (line.substr(0, first) == "end") {
      std::uint64_t checksum = 0;
      // The checksum covers the bytes up to this line's start, as when encoding.
      if (end + 1 != text.size() || !number(line.substr(first + 1), 16, checksum) ||
          checksum != Checksum::of(text.substr(0, at)))
        return std::nullopt;
      return manifest;
    }
    Listed listed{dataFileNamed(line.substr(0, first)), 0, 0};
    if (!listed.file || second == std::string_view::npos ||
        !number(line.substr(first + 1, second - first - 1), 10, listed.size) ||
        !number(line.substr(second + 1), 16, listed.checksum))
      return std::nullopt;
    for (const Listed& earlier : files)
      if (earlier.file == listed.file) return std::nullopt;
    files.push_back(listed);
    at = end + 1;
  }
  // The text ran out before an end line, as when it was cut short.
  return std::nullopt;
}

}  // namespace lib
