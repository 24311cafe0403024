// The journal's decoder over any bytes: beyond not crashing, an intent it
// takes (pending or done) encodes back to the very entries it was read
// from, and a private journal it takes for that intent encodes back to the
// same bytes. One reading of the input as a whole journal page, and one as
// entries behind a header (and a private part behind a private header)
// whose checksums are made here, so that the fuzzer reaches the entries'
// decoder rather than stopping at a checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "journal/format.h"
#include "property.h"

namespace {
void checkReencodes(std::span<const char> page) {
  lib::JournalContents contents = lib::decodeJournal(page);
  if (contents.kind != lib::JournalContents::pending && contents.kind != lib::JournalContents::done) return;
  std::optional<std::string> again = lib::encodeJournal(contents.intent, contents.header.generation);
  fuzz::check(again.has_value(), "an intent that was read can be written");
  std::string_view read(page.data() + lib::JournalHeader::size, contents.header.length);
  fuzz::check(std::string_view(*again).substr(lib::JournalHeader::size, contents.header.length) == read &&
                  again->find_first_not_of('\0', lib::JournalHeader::size + read.size()) == std::string::npos,
              "a decoded intent encodes to the entries it was read from");
}

std::string pageOf(std::string_view entries, std::uint64_t generation) {
  lib::JournalHeader header;
  header.pending = true;
  header.length = static_cast<std::uint32_t>(entries.size());
  header.checksum = lib::Checksum::of(entries);
  header.generation = generation;
  char bytes[lib::JournalHeader::size];
  header.encodeTo(bytes);
  return std::string(bytes, sizeof bytes) + std::string(entries);
}

std::string privateOf(std::string_view body, std::uint64_t generation) {
  // The private journal's own head, as its encoder makes it for no secrets:
  // magic, generation, then the checksum of the body.
  std::string head = lib::encodePrivate(lib::Intent{}, generation).substr(0, 16);
  std::string sum;
  for (std::uint64_t value = lib::Checksum::of(body), i = 0; i < 8; ++i) sum += static_cast<char>(value >> (8 * i));
  return head + sum + std::string(body);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReencodes({input.data(), input.size()});

  // The first two bytes: how many of the rest are entries; the others are
  // the private journal's body.
  if (input.size() < 2) return 0;
  std::size_t length = static_cast<unsigned char>(input[0]) | static_cast<std::size_t>(input[1]) << 8;
  input.remove_prefix(2);
  std::string_view entries = input.substr(0, std::min(length, input.size()));
  std::string_view body = input.substr(entries.size());
  constexpr std::uint64_t generation = 7;
  std::string page = pageOf(entries, generation);
  checkReencodes({page.data(), page.size()});

  lib::JournalContents contents = lib::decodeJournal({page.data(), page.size()});
  if (contents.kind != lib::JournalContents::pending || !contents.intent.hasSecrets()) return 0;
  std::string secret = privateOf(body, generation);
  if (lib::decodePrivate({secret.data(), secret.size()}, generation, contents.intent))
    fuzz::check(lib::encodePrivate(contents.intent, generation) == secret,
                "a private journal that was read encodes to the same bytes");
  return 0;
}
