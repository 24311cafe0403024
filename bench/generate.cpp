// bench-generate: writes the five data files into the current directory,
// filled with varied, plausible records for the benchmark.
//
//   bench-generate [--students N] [--books N] [--employees N] [--issues N]
//                  [--returns N] [--enroll N] [--hits N]
//
// The output is the same on every run (fixed seeds, one stream per file).
// Enrolment number --enroll (1234) has exactly --hits (20) issues spread
// through the issue file; every other issue belongs to some other student.
// The returns close --returns (1,000,000) issues spread evenly through the
// issue file, in issue order; the chosen student's issues stay open while
// there are fewer returns than issues.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/isbn.h"
#include "records/records.h"

namespace {

struct Counts {
  std::int64_t students = 1'000'000, books = 1'000'000, employees = 100'000, issues = 2'000'000, returns = 1'000'000;
  std::int32_t enroll = 1234;
  std::int64_t hits = 20;
};

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::int32_t between(std::int64_t low, std::int64_t high) {
    auto span = static_cast<std::uint64_t>(high - low + 1);
    return static_cast<std::int32_t>(low + static_cast<std::int64_t>(next() % span));
  }
  bool oneIn(int n) { return next() % static_cast<std::uint64_t>(n) == 0; }
  std::string_view pick(std::span<const std::string_view> words) { return words[next() % words.size()]; }

 private:
  std::uint64_t state_;
};

constexpr std::string_view firstNames[] = {
    "Ann",         "Bo",         "Chen",       "Dmitri",    "Eve", "Farhan",    "Gabriela",  "Hiroshi", "Ines",
    "Jo",          "Kwame",      "Lea",        "Mohammed",  "Nia", "Oskar",     "Priya",     "Quentin", "Rosa",
    "Sven",        "Tanvi",      "Ugo",        "Valentina", "Wei", "Xavier",    "Yusuf",     "Zoe",     "Al",
    "Bartholomew", "Christophe", "Maximilian", "Anastasia", "Li",  "Oluwaseun", "Margarethe"};
constexpr std::string_view lastNames[] = {
    "Smith",     "Ng",      "Okafor",       "Kowalski",       "Garcia",     "Iyer",   "Muller",       "Rossi",
    "Tanaka",    "Haddad",  "Lindqvist",    "Oyelaran",       "Fitzgerald", "Wu",     "Papadopoulos", "Svensson",
    "Abernathy", "O'Brien", "Van der Berg", "Nakamura-Smith", "Ali",        "Dubois", "Kim",          "Schwarzenegger"};
constexpr std::string_view titleWords[] = {
    "The",          "Silent",  "River",     "Algorithms", "in",      "C",         "Data",    "Structures",  "of",
    "Night",        "Garden",  "Modern",    "Physics",    "History", "Short",     "Stories", "Calculus",    "A",
    "Guide",        "to",      "Systems",   "Ocean",      "Poems",   "War",       "and",     "Peace",       "Notes",
    "Introduction", "Organic", "Chemistry", "Dune",       "It",      "Economics", "Unix",    "Programming", "Art"};

// A text field of at most 19 bytes: longer text is cut, like a form would.
lib::TextField field(std::string_view text) { return *lib::TextField::from(text.substr(0, lib::TextField::maxLength)); }

std::string personName(Random& random) {
  std::string name{random.pick(firstNames)};
  if (!random.oneIn(10)) name.append(" ").append(random.pick(lastNames));
  return name;
}

std::string lowercase(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') out += c;
  }
  return out;
}

std::string username(Random& random, std::string_view name) {
  return lowercase(name.substr(0, name.find(' '))) + std::to_string(random.between(1, 99999));
}

std::string password(Random& random) {
  static constexpr std::string_view alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%&*+-_";
  std::string text(static_cast<std::size_t>(random.between(4, 19)), ' ');
  for (char& c : text) c = alphabet[random.next() % alphabet.size()];
  return text;
}

std::string title(Random& random) {
  std::string text{random.pick(titleWords)};
  for (int words = random.between(0, 4); words > 0; --words) text.append(" ").append(random.pick(titleWords));
  return text;
}

// Every book has a distinct ISBN with its check digit, so an issue can name
// any of them and check finds nothing wrong; some are written with hyphens.
std::string isbnOf(std::int64_t book) {
  long long n = (book * 2654435761) % 1'000'000'000;  // nine digits, distinct per book
  char digits[16];
  std::snprintf(digits, sizeof digits, "978%09lld", n);
  char check = lib::isbn::checkDigit13(digits);
  char text[32];
  if (book % 4 == 0)
    std::snprintf(text, sizeof text, "978-%lld-%04lld-%04lld-%c", n / 100'000'000, n / 10'000 % 10'000, n % 10'000,
                  check);
  else
    std::snprintf(text, sizeof text, "%s%c", digits, check);
  return text;
}

// Mostly ordinary, now and then a value at the edge of what a field holds.
std::int32_t odd(Random& random, std::int32_t usual) {
  if (!random.oneIn(1000)) return usual;
  constexpr std::int32_t edges[] = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), 100000};
  return edges[random.next() % std::size(edges)];
}

float cost(Random& random) {
  switch (random.between(0, 19)) {
    case 0:
      return static_cast<float>(random.between(1000, 99999)) / 1000.0f;  // 1.115: three decimals
    case 1:
      return static_cast<float>(random.between(1, 4'000'000)) * 1000.0f;  // large
    case 2:
      return static_cast<float>(random.between(1, 999)) / 100000.0f;  // tiny
    case 3:
      return -static_cast<float>(random.between(1, 99999)) / 100.0f;  // negative
    case 4:
      return static_cast<float>(random.between(0, 500));  // whole
    case 5:
      return random.oneIn(2) ? 3.4e38f : (random.oneIn(2) ? 0.0f : 12.5f);
    default:
      return static_cast<float>(random.between(99, 19999)) / 100.0f;  // 45.99
  }
}

lib::date dateIn(Random& random, std::int32_t firstYear, std::int32_t lastYear) {
  return {random.between(1, 28), random.between(1, 12), random.between(firstYear, lastYear)};
}

// Writes `count` records made by `make(i)` to R's file, in large blocks.
template <class R, class Make> void writeFile(std::int64_t count, Make make) {
  auto fail = [] {
    std::perror(R::fileName);
    std::exit(1);
  };
  std::FILE* file = std::fopen(R::fileName, "wb");
  if (!file) fail();
  constexpr std::size_t perBlock = (4u << 20) / R::size;
  std::vector<char> block(perBlock * R::size);
  for (std::int64_t done = 0; done < count;) {
    std::size_t n = 0;
    for (; n < perBlock && done < count; ++n, ++done) lib::encode(make(done), block.data() + n * R::size);
    if (std::fwrite(block.data(), R::size, n, file) != n) fail();
  }
  if (std::fclose(file) != 0) fail();
  std::printf("%-22s %10lld records %12lld bytes\n", R::fileName, static_cast<long long>(count),
              static_cast<long long>(count) * static_cast<long long>(R::size));
}

void writeStudents(std::int64_t count) {
  Random random(1);
  writeFile<lib::student>(count, [&](std::int64_t i) {
    lib::student s;
    std::string name = personName(random);
    s.name = field(name);
    s.username = field(username(random, name));
    s.password = field(password(random));
    s.age = odd(random, random.between(17, 45));
    s.semester = odd(random, random.between(1, 10));
    s.enrollNo = static_cast<std::int32_t>(i + 1);
    return s;
  });
}

void writeBooks(std::int64_t count) {
  Random random(2);
  writeFile<lib::book>(count, [&](std::int64_t i) {
    lib::book b;
    b.name = field(title(random));
    b.author = field(personName(random));
    b.isbn = field(isbnOf(i));
    b.quantity = odd(random, random.oneIn(10) ? random.between(-20, -1) : random.between(0, 40));
    b.costPerUnit = cost(random);
    return b;
  });
}

void writeEmployees(std::int64_t count) {
  Random random(3);
  writeFile<lib::employee>(count, [&](std::int64_t i) {
    lib::employee e;
    std::string name = personName(random);
    e.name = field(name);
    e.username = field(username(random, name));
    e.password = field(password(random));
    e.dob = dateIn(random, 1950, 2004);
    e.dob.year = odd(random, e.dob.year);
    e.empId = static_cast<std::int32_t>(1000 + i);
    return e;
  });
}

// The chosen student's issues sit at evenly spaced places; every other issue
// goes to some other student. A tenth are not yet returned (date 00-00-   0).
// Made one at a time in file order, so that the returns can follow the same
// stream.
class IssueMaker {
 public:
  explicit IssueMaker(const Counts& counts)
      : counts_(counts),
        hits_(std::min(counts.hits, counts.issues)),
        spacing_(hits_ > 0 ? counts.issues / hits_ : 0),
        students_(std::max<std::int64_t>(counts.students, 2)),
        books_(std::max<std::int64_t>(counts.books, 1)) {}

  std::int64_t hits() const { return hits_; }

  lib::bookStuMap make(std::int64_t i) {
    lib::bookStuMap issue;
    issue.isbn = field(isbnOf(static_cast<std::int64_t>(random_.next() % static_cast<std::uint64_t>(books_))));
    bool chosen = spacing_ > 0 && i % spacing_ == spacing_ / 2 && i / spacing_ < hits_;
    issue.enrollNo = chosen ? counts_.enroll : random_.between(1, students_);
    if (!chosen && issue.enrollNo == counts_.enroll) issue.enrollNo = counts_.enroll ^ 1;
    issue.doi = dateIn(random_, 2015, 2025);
    if (random_.oneIn(10)) {
      issue.dor = {};
    } else {
      issue.dor = later(issue.doi, 14);
    }
    if (random_.oneIn(1000)) issue.doi.year = random_.between(1, 999);  // "%4d" pads these
    return issue;
  }

  // `days` (at most 28) after `d`, in months of 28 days.
  static lib::date later(lib::date d, std::int32_t days) {
    d.day += days;
    if (d.day > 28) d.day -= 28, d.month += 1;
    if (d.month > 12) d.month = 1, d.year += 1;
    return d;
  }

 private:
  const Counts& counts_;
  Random random_{4};
  std::int64_t hits_, spacing_, students_, books_;
};

void writeIssues(const Counts& counts) {
  IssueMaker issues(counts);
  writeFile<lib::bookStuMap>(counts.issues, [&](std::int64_t i) { return issues.make(i); });
  std::printf("enrollNo %d has %lld issues\n", counts.enroll, static_cast<long long>(issues.hits()));
}

// Issue i is returned when the count of returns before it, spread evenly,
// goes up at it; each return names its issue's date and comes back within
// four weeks.
void writeReturns(const Counts& counts) {
  std::int64_t returns = counts.issues > 0 ? std::min(counts.returns, counts.issues) : 0;
  IssueMaker issues(counts);
  Random random(5);
  std::int64_t next = 0;  // the issue made next
  writeFile<lib::bookStuReturn>(returns, [&](std::int64_t) {
    for (;;) {
      std::int64_t i = next++;
      lib::bookStuMap issue = issues.make(i);
      if ((i + 1) * returns / counts.issues == i * returns / counts.issues) continue;
      lib::bookStuReturn returned{issue};
      returned.dor = IssueMaker::later(issue.doi, random.between(1, 28));
      return returned;
    }
  });
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: bench-generate [--students N] [--books N] [--employees N] [--issues N] [--returns N] [--enroll N]"
      " [--hits N]\n",
      stderr);
  std::exit(2);
}

template <class T> T number(const char* text) {
  T value{};
  std::string_view view = text;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc{} || end != view.data() + view.size()) usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Counts counts;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage();
    std::string_view option = argv[i];
    if (option == "--students")
      counts.students = number<std::int64_t>(argv[i + 1]);
    else if (option == "--books")
      counts.books = number<std::int64_t>(argv[i + 1]);
    else if (option == "--employees")
      counts.employees = number<std::int64_t>(argv[i + 1]);
    else if (option == "--issues")
      counts.issues = number<std::int64_t>(argv[i + 1]);
    else if (option == "--returns")
      counts.returns = number<std::int64_t>(argv[i + 1]);
    else if (option == "--enroll")
      counts.enroll = number<std::int32_t>(argv[i + 1]);
    else if (option == "--hits")
      counts.hits = number<std::int64_t>(argv[i + 1]);
    else
      usage();
  }
  if (counts.students < 0 || counts.books < 0 || counts.employees < 0 || counts.issues < 0 || counts.returns < 0 ||
      counts.hits < 0)
    usage();

  writeStudents(counts.students);
  writeBooks(counts.books);
  writeEmployees(counts.employees);
  writeIssues(counts);
  writeReturns(counts);
  return 0;
}
