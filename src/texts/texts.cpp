#include "texts/texts.h"

#include <cstring>

#include "console/text.h"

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
Status readInForce(std::unordered_map<std::string, std::string>& texts) {
  RawScanner file(wholeText::fileName, wholeText::size);
  while (const char* record = file.next())
    texts.insert_or_assign(std::string(keyBytes(record)), std::string(decode<wholeText>(record).text.view()));
  return file.status().in(wholeText::fileName);
}

}  // namespace

std::string_view WholeTexts::keptFor(const char* record, std::int32_t which) const {
  if (texts_.empty()) return {};
  auto kept = [&](const auto& decoded) {
    std::string_view whole = of(decoded, which);
    return whole.size() > fieldOf(decoded, which).view().size() ? whole : std::string_view();
  };
  switch (which) {
    case wholeText::studentName:
      return kept(decode<student>(record));
    case wholeText::employeeName:
      return kept(decode<employee>(record));
    default:
      return kept(decode<book>(record));
  }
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

Status WholeTexts::load() {
  texts_.clear();
  Status status = readInForce(texts_);
  std::erase_if(texts_, [](const auto& text) { return text.second.empty(); });
  return status;
}

Status WholeTextChanges::set(const wholeText& wanted) {
  if (!inForce_) {
    std::unordered_map<std::string, std::string> read;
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
