// The ISBN reader over any bytes: beyond not crashing, a code read as an
// ISBN has a normal form that reads again as the same ISBN, and an ISBN-13
// that does too; what two codes are one book by is settled at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.h"
#include "records/isbn.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lib::isbn::Reading reading = lib::isbn::read(text);
  fuzz::check(text.find(reading.code) != std::string_view::npos, "the code is a part of the text");
  if (reading.shape == lib::isbn::Shape::isbn) {
    lib::isbn::Reading again = lib::isbn::read(reading.normal);
    fuzz::check(
        again.shape == lib::isbn::Shape::isbn && again.normal == reading.normal && again.thirteen == reading.thirteen,
        "an ISBN's normal form reads as the same ISBN");
    lib::isbn::Reading thirteen = lib::isbn::read(reading.thirteen);
    fuzz::check(thirteen.shape == lib::isbn::Shape::isbn && thirteen.normal == reading.thirteen,
                "an ISBN's ISBN-13 reads as itself");
  }
  if (reading.shape == lib::isbn::Shape::wrongCheckDigit) {
    std::string mended = reading.normal;
    mended.back() = reading.expected;
    fuzz::check(lib::isbn::read(mended).shape == lib::isbn::Shape::isbn, "the expected check digit makes an ISBN");
  }
  std::string key = lib::isbn::sameBookKey(text);
  fuzz::check(lib::isbn::sameBookKey(key) == key, "a code's key is its own key");
  return 0;
}
