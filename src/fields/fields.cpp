#include "fields/fields.h"

#include <cmath>
#include <cstring>
#include <span>
#include <unordered_set>

#include "console/text.h"
#include "fields/dates.h"
#include "files/scanner.h"
#include "journal/committed.h"
#include "records/isbn.h"

namespace lib::fields {
namespace {

// What has been read of the one file a process checks keys in.
struct SeenKeys {
  const char* fileName = nullptr;
  std::size_t offset = 0;
  SameKey sameKey = nullptr;
  FileMark read;     // its identity, and how far it has been read
  std::string last;  // the last record read
  std::unordered_set<std::string> keys;
};

}  // namespace

Status heldAppended(const char* fileName, std::size_t recordSize, std::size_t offset, std::size_t width,
                    std::string_view key, bool& held, SameKey sameKey) {
  static SeenKeys seen;
  held = false;
  if (seen.fileName != fileName || seen.offset != offset || seen.sameKey != sameKey)
    seen = {fileName, offset, sameKey, {}, {}, {}};
  RawScanner file(fileName, recordSize);
  // Only what was appended since is read, while the file is still the one
  // read: the same identity, no shorter, and the last record read still in
  // its place. A file replaced or rewritten since (a deletion or a restore
  // at another console, a copy put back by hand, a reused inode number) is
  // read again, whole.
  bool same = file.id() == seen.read.id && file.end() >= seen.read.committed;
  if (same && seen.read.committed > 0) {
    file.startAt(seen.read.committed - static_cast<off_t>(recordSize));
    const char* last = file.next();
    same = last && seen.last.size() == recordSize && std::memcmp(last, seen.last.data(), recordSize) == 0;
  }
  if (!same) {
    seen = {fileName, offset, sameKey, {file.id(), 0}, {}, {}};
    file.startAt(0);
  }
  for (std::span<const char> block = file.nextBlock(); !block.empty(); block = file.nextBlock()) {
    for (const char* record = block.data(); record != block.data() + block.size(); record += recordSize) {
      const char* field = record + offset;
      std::string_view stored(field, width == TextField::size ? TextField::measure(field) : width);
      seen.keys.emplace(sameKey ? sameKey(stored) : std::string(stored));
    }
    // Up to what was read, which a file cut meanwhile may end early.
    seen.read.committed += static_cast<off_t>(block.size());
    seen.last.assign(block.data() + block.size() - recordSize, recordSize);
  }
  if (!file.status().ok()) {
    seen = {fileName, offset, sameKey, {}, {}, {}};
    return file.status().in(fileName);
  }
  held = seen.keys.contains(sameKey ? sameKey(key) : std::string(key));
  return {};
}

Status takenCode(const char* record, off_t except, bool& taken) {
  constexpr std::size_t offset = codec::offsetOf<book, &book::isbn>();
  std::string_view code(record + offset, TextField::measure(record + offset));
  if (except < 0)
    return heldAppended(book::fileName, book::size, offset, TextField::size, code, taken, isbn::sameBookKey);
  const std::string key = isbn::sameBookKey(code);
  RawScanner file(book::fileName, book::size);
  taken = false;
  while (const char* bytes = taken ? nullptr : file.next())
    taken = file.offsetOfLast() != except &&
            isbn::sameBookKey({bytes + offset, TextField::measure(bytes + offset)}) == key;
  return file.status().in(book::fileName);
}

bool isTooLong(const Rule& rule, std::string_view text) {
  if (!rule.whole) return text.size() > TextField::maxLength;
  return text.size() > limits::wholeTextBytes || lib::text::characters(text) > limits::wholeTextCharacters;
}

std::string refusal(const Rule& rule, std::string_view text) {
  text = storedText(rule, text);
  if (isTooLong(rule, text)) {
    if (rule.whole) return "is too long: " + std::string(limits::wholeTextLimitWords);
    bool inCharacters = lib::text::characters(text) > TextField::maxLength;
    return "is too long: " + std::string(inCharacters ? limits::textCharacterWords : limits::textLimitWords);
  }
  if (text.empty() && rule.needed) return "is empty: an answer is needed";
  std::string why = bytesRefusal(text);
  if (why.empty() && rule.code) why = codeRefusal(text);
  return why;
}

std::string_view storedText(const Rule& rule, std::string_view text) {
  return rule.code ? isbn::withoutBlanks(text) : text;
}

std::string codeRefusal(std::string_view text) {
  isbn::Reading reading = isbn::read(text);
  switch (reading.shape) {
    case isbn::Shape::wrongCheckDigit:
      return std::string("is not a valid ISBN: its check digit should be ") + reading.expected + ", not " +
             reading.normal.back();
    case isbn::Shape::exponentForm:
      return "is a number in exponent form, as a spreadsheet writes a long number, and its digits are lost: "
             "format the ISBN column as text";
    case isbn::Shape::isbn:
    case isbn::Shape::shelfCode:
      return {};
  }
  return {};
}

std::string bytesRefusal(std::string_view text) {
  switch (lib::text::faultOf(text)) {
    case lib::text::Fault::none:
      return {};
    case lib::text::Fault::control:
      return "is not plain text: it holds a control byte";
    case lib::text::Fault::notUtf8:
      return std::string(notUtf8);
  }
  return {};
}

std::string refusal(const Rule& rule, std::int32_t value) {
  if (value < rule.least || value > rule.most) return notA(rule, value);
  return {};
}

std::string refusal(const Rule& rule, float value) {
  // -0 too: it would be listed as "-0.00".
  if (!std::isfinite(value) || std::signbit(value)) return notA(rule, value);
  return {};
}

std::string refusal(const Rule&, const date& value) {
  if (!isDay(value)) return "is not a day of the calendar";
  return {};
}

std::string typedRefusal(const Rule& rule, std::int32_t value) { return refusal(rule, value); }
std::string typedRefusal(const Rule& rule, float value) { return refusal(rule, value); }
std::string typedRefusal(const Rule& rule, const date& value) {
  if (shortYear(value)) return "has the year " + std::to_string(value.year) + ": " + yearInFull(value.year);
  return refusal(rule, value);
}

std::string notA(const Rule& rule, const std::int32_t&) {
  std::string said = "is not a whole number ";
  if (rule.most == INT32_MAX) return said + "of " + std::to_string(rule.least) + " or more";
  return said + "from " + std::to_string(rule.least) + " to " + std::to_string(rule.most);
}

std::string notA(const Rule&, const float&) { return "is not an amount such as 12.50"; }

std::string notA(const Rule&, const date&) { return "is not a date as DD-MM-YYYY"; }

std::string takenRefusal(const Rule& rule) { return "is taken: " + std::string(rule.holder); }

bool isDay(const date& day) { return isRealDay(day); }

// Only where the year meant makes a day of it: "45-13-27" is no day in any
// year, and is told so.
bool shortYear(const date& day) {
  return day.year >= 0 && day.year < 1000 && isDay({day.day, day.month, yearMeant(day.year)});
}

// The year meant is the one of today's century that ends in the same two
// digits: "27" typed in 2027 (or in 2090) is 2027. A third digit is a slip
// of the keys the hint cannot read, so only the last two count.
std::int32_t yearMeant(std::int32_t year) { return today().year / 100 * 100 + year % 100; }

std::string yearInFull(std::int32_t year) { return "write the year in full: " + std::to_string(yearMeant(year)); }

bool onOrAfter(const date& later, const date& earlier) { return !isBefore(later, earlier); }

}  // namespace lib::fields
