// The whole texts over any bytes: beyond not crashing, a text cut for its
// record's field is a start of it, of whole characters, that fits the
// field, and stands for the text exactly when the text is longer; and a
// whole-text file of any bytes, read as the listings read it, gives for
// each record either its field's own bytes or a text that field is the cut
// of, never anything else. The first byte chooses which the rest is.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/text.h"
#include "property.h"
#include "records/records.h"
#include "records/registry.h"
#include "texts/texts.h"

namespace {
void checkCut(std::string_view text) {
  // A zero byte ends a field: no text the rules take holds one.
  if (!lib::text::isUtf8(text) || text.find('\0') != std::string_view::npos) return;
  const lib::TextField field = lib::text::toField(text);
  const std::string_view kept = field.view();
  fuzz::check(kept.size() <= lib::TextField::maxLength, "a cut fits its field");
  fuzz::check(text.substr(0, kept.size()) == kept, "a cut is a start of its text");
  fuzz::check(lib::text::isUtf8(kept), "a cut ends where a character ends");
  fuzz::check(lib::texts::extends(text, kept) == (text.size() > lib::TextField::maxLength),
              "a text stands for its field exactly when it is longer than a field holds");
}

void checkFile(std::string_view bytes) {
  fuzz::enterFolder();
  int fd = open(lib::wholeText::fileName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  fuzz::check(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && close(fd) == 0,
              "the file can be written");
  lib::texts::WholeTexts texts;
  (void)texts.load();
  // Each record of the file, as the record its key names would look up
  // its text, with the field holding the cut of that text.
  for (std::size_t at = 0; at + lib::wholeText::size <= bytes.size(); at += lib::wholeText::size) {
    const lib::wholeText text = lib::decode<lib::wholeText>(bytes.data() + at);
    lib::book b;
    b.isbn = text.isbn;
    b.name = lib::text::toField(text.text.view());
    b.author = b.name;
    lib::student s;
    s.enrollNo = text.number;
    s.name = b.name;
    for (std::string_view shown :
         {texts.of<&lib::book::name>(b), texts.of<&lib::book::author>(b), texts.of<&lib::student::name>(s)})
      fuzz::check(shown == b.name.view() || lib::texts::extends(shown, b.name.view()),
                  "a record shows its field or a text its field is the cut of");
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    checkFile(rest);
  } else {
    checkCut(rest);
  }
  return 0;
}
