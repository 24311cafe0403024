#include "circulation/loans.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "console/process.h"
#include "records/each.h"

namespace lib {
namespace {

// A student and an ISBN, the ISBN as its text with zeros after it, so that
// bytes a file holds after a terminator never tell two loans apart.
struct LoanKey {
  std::int32_t enrollNo = 0;
  std::array<char, TextField::size> isbn{};

  explicit LoanKey(const bookStuMap& record) : enrollNo(record.enrollNo) {
    std::string_view text = record.isbn.view();
    std::memcpy(isbn.data(), text.data(), text.size());
  }
  bool operator==(const LoanKey&) const = default;
};

struct LoanKeyHash {
  std::size_t operator()(const LoanKey& key) const {
    std::size_t text = std::hash<std::string_view>()({key.isbn.data(), key.isbn.size()});
    return text ^ (static_cast<std::size_t>(static_cast<std::uint32_t>(key.enrollNo)) * 0x9e3779b97f4a7c15u);
  }
};

template <class R> bool read(Status status) {
  if (status.ok()) return true;
  reportFailure(status.message("read", R::fileName));
  return false;
}

}  // namespace

bool forEachOpenLoan(std::optional<std::int32_t> enrollNo, const std::function<void(const bookStuMap&)>& open) {
  auto student = ofStudent(enrollNo.value_or(0));
  auto wanted = [&](const char* bytes) { return !enrollNo || student(bytes); };
  // How many issues of each student and ISBN are still to be closed.
  std::unordered_map<LoanKey, std::int32_t, LoanKeyHash> toClose;
  auto count = [&](const bookStuReturn& returned) { ++toClose[LoanKey(returned)]; };
  if (!read<bookStuReturn>(forEachRecord<bookStuReturn>(wanted, count))) return false;
  return read<bookStuMap>(forEachRecord<bookStuMap>(wanted, [&](const bookStuMap& issue) {
    if (!toClose.empty()) {
      auto returned = toClose.find(LoanKey(issue));
      if (returned != toClose.end() && returned->second > 0) {
        --returned->second;
        return;
      }
    }
    open(issue);
  }));
}

}  // namespace lib
