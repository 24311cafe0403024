#include "texts/texts.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "console/text.h"
#include "records/hash.h"

namespace lib::texts {
namespace {

wholeText keyed(std::int32_t which, std::int32_t number) {
  wholeText key;
  key.which = which;
  key.number = number;
  return key;
}

std::string_view keyBytes(const char* record) { return {record, codec::offsetOf<wholeText, &wholeText::text>()}; }

}  // namespace

wholeText keyFor(const student& record, std::int32_t which) { return keyed(which, record.enrollNo); }
wholeText keyFor(const employee& record, std::int32_t which) { return keyed(which, record.empId); }
wholeText keyFor(const book& record, std::int32_t which) {
  wholeText key = keyed(which, 0);
  // The ISBN's text only: bytes after its zero byte are no part of the key.
  key.isbn = *TextField::from(record.isbn.view().substr(0, TextField::maxLength));
  return key;
}

const TextField& fieldOf(const student& record, std::int32_t) { return record.name; }
const TextField& fieldOf(const employee& record, std::int32_t) { return record.name; }
const TextField& fieldOf(const book& record, std::int32_t which) {
  return which == wholeText::bookAuthor ? record.author : record.name;
}

bool extends(std::string_view whole, std::string_view field) {
  return whole.size() > TextField::maxLength && lib::text::cut(whole, TextField::maxLength) == field;
}

std::string WholeTexts::mapKey(const wholeText& key) {
  char bytes[wholeText::size];
  encode(key, bytes);
  return std::string(keyBytes(bytes));
}

namespace {

// Every key's text in force: the last of its records, empty ones included.
Status readInForce(TextsByKey& texts) {
  RawScanner file(wholeText::fileName, wholeText::size);
  while (const char* record = file.next())
    texts.insert_or_assign(std::string(keyBytes(record)), std::string(decode<wholeText>(record).text.view()));
  return file.status().in(wholeText::fileName);
}

}  // namespace

namespace {

// The key of the whole text `which` of an encoded record, as `keyFor` and
// `mapKey` make it from the decoded record, made from its bytes in place:
// a search looks up most records of a file so.
constexpr std::size_t keySize = codec::offsetOf<wholeText, &wholeText::text>();
void keyInPlace(const char* record, std::int32_t which, char (&key)[keySize]) {
  std::memset(key, 0, keySize);
  codec::put(key + codec::offsetOf<wholeText, &wholeText::which>(), which);
  char* number = key + codec::offsetOf<wholeText, &wholeText::number>();
  switch (which) {
    case wholeText::studentName:
      std::memcpy(number, record + codec::offsetOf<student, &student::enrollNo>(), sizeof(std::int32_t));
      return;
    case wholeText::employeeName:
      std::memcpy(number, record + codec::offsetOf<employee, &employee::empId>(), sizeof(std::int32_t));
      return;
    default: {
      const char* isbn = record + codec::offsetOf<book, &book::isbn>();
      std::memcpy(key + codec::offsetOf<wholeText, &wholeText::isbn>(), isbn,
                  std::min(TextField::measure(isbn), TextField::maxLength));
    }
  }
}

// Where the field that keeps the start of the whole text `which` begins.
std::size_t fieldOffset(std::int32_t which) {
  switch (which) {
    case wholeText::studentName:
      return codec::offsetOf<student, &student::name>();
    case wholeText::employeeName:
      return codec::offsetOf<employee, &employee::name>();
    case wholeText::bookAuthor:
      return codec::offsetOf<book, &book::author>();
    default:
      return codec::offsetOf<book, &book::name>();
  }
}

}  // namespace

std::string_view WholeTexts::keptFor(const char* record, std::int32_t which) const {
  if (texts_.empty()) return {};
  char key[keySize];
  keyInPlace(record, which, key);
  if (!mayHold({key, keySize})) return {};
  auto found = texts_.find(std::string_view(key, keySize));
  if (found == texts_.end()) return {};
  const char* field = record + fieldOffset(which);
  return extends(found->second, {field, TextField::measure(field)}) ? std::string_view(found->second)
                                                                    : std::string_view();
}

Status WholeTextChanges::setEncoded(const char* record, std::int32_t which, std::string_view text) {
  switch (which) {
    case wholeText::studentName:
      return set(decode<student>(record), which, text);
    case wholeText::employeeName:
      return set(decode<employee>(record), which, text);
    default:
      return set(decode<book>(record), which, text);
  }
}

namespace {

// The filter's hash of a key: its 28 bytes as words, mixed once.
std::uint64_t filterHash(std::string_view key) {
  std::uint64_t words[4] = {};
  std::memcpy(words, key.data(), std::min(key.size(), sizeof words));
  return hash::finish(hash::ofWords(words[0], words[1], words[2]) ^ words[3]);
}

}  // namespace

bool WholeTexts::mayHold(std::string_view key) const {
  const std::uint64_t bit = filterHash(key) & (filter_.size() * 64 - 1);
  return filter_[bit / 64] >> (bit % 64) & 1;
}

Status WholeTexts::load() {
  texts_.clear();
  Status status = readInForce(texts_);
  std::erase_if(texts_, [](const auto& text) { return text.second.empty(); });
  // Sixteen bits a key or more: one key in sixteen of those not held passes.
  filter_.assign(std::bit_ceil(std::max<std::size_t>(texts_.size() * 16, 64)) / 64, 0);
  for (const auto& [key, text] : texts_) {
    const std::uint64_t bit = filterHash(key) & (filter_.size() * 64 - 1);
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return status;
}

Status WholeTextChanges::set(const wholeText& wanted) {
  if (!inForce_) {
    TextsByKey read;
    if (Status status = readInForce(read); !status.ok()) return status;
    inForce_ = std::move(read);
  }
  char after[wholeText::size];
  encode(wanted, after);
  std::string key(keyBytes(after));
  if (auto planned = appendedAt_.find(key); planned != appendedAt_.end()) {
    std::memcpy(appended_.data() + planned->second, after, wholeText::size);  // set again by this operation
    return {};
  }
  auto found = inForce_->find(key);
  std::string_view now = found == inForce_->end() ? std::string_view() : std::string_view(found->second);
  if (now == wanted.text.view()) return {};  // none before and none after too
  appendedAt_.emplace(key, appended_.size());
  appended_.insert(appended_.end(), after, after + wholeText::size);
  return {};
}

void WholeTextChanges::planInto(Operation& operation) const {
  if (!appended_.empty())
    operation.append(wholeText::fileName, wholeText::size, wholeText::fileMode, {appended_.data(), appended_.size()});
}

}  // namespace lib::texts
