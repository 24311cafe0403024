// The listings written the plain way with C stdio, as the yardstick for the
// benchmark: one fread per record into a local buffer, the fields copied out,
// one printf per row. The output is byte for byte the project's. Built twice:
//
//   bench-baseline-library     (BASELINE_LISTINGS) the three start-up listings,
//                              as `library` prints them
//   bench-baseline-issued N    (BASELINE_ISSUED) the issues of student N, as
//                              `library-op showIssuedBooks N` prints them
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "the files are little-endian");

const char* const passwordMask = "********";
const char rule[] = "---------------------------------------------------------------";  // 63 dashes

// A text field as a C string; one with no zero byte shows its 20 bytes.
struct Text {
  char chars[21];
  explicit Text(const unsigned char* field) {
    std::memcpy(chars, field, 20);
    chars[20] = '\0';
  }
};

std::int32_t int32(const unsigned char* at) {
  std::int32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

float float32(const unsigned char* at) {
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

[[maybe_unused]] void showallstu() {
  std::printf("\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n%.63s\n", rule);
  std::FILE* file = std::fopen("stu_rec.dat", "rb");
  if (!file) return;
  unsigned char record[72];
  while (std::fread(record, sizeof record, 1, file) == 1) {
    Text name(record), username(record + 20);
    std::printf("%s\t%d\t%d \t %d\t%s\t%s\n", name.chars, int32(record + 60), int32(record + 64), int32(record + 68),
                username.chars, passwordMask);
  }
  std::fclose(file);
}

[[maybe_unused]] void showallbooks() {
  std::printf("Name \t\t author \t ISBN \t Quantity \t Unit price\n%.55s\n", rule);
  std::FILE* file = std::fopen("book_rec.dat", "rb");
  if (!file) return;
  unsigned char record[68];
  while (std::fread(record, sizeof record, 1, file) == 1) {
    Text name(record), author(record + 20), isbn(record + 40);
    std::printf("%s \t %s \t %s \t %d \t %.2f\n", name.chars, author.chars, isbn.chars, int32(record + 60),
                static_cast<double>(float32(record + 64)));
  }
  std::fclose(file);
}

[[maybe_unused]] void showallemp() {
  std::printf("\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n%.63s\n", rule);
  std::FILE* file = std::fopen("emp_rec.dat", "rb");
  if (!file) return;
  unsigned char record[76];
  while (std::fread(record, sizeof record, 1, file) == 1) {
    Text name(record), username(record + 20);
    std::printf("%s \t %d \t %d-%d-%d\t%s \t  %s \n", name.chars, int32(record + 72), int32(record + 60),
                int32(record + 64), int32(record + 68), username.chars, passwordMask);
  }
  std::fclose(file);
}

[[maybe_unused]] void showIssuedBooks(std::int32_t enrollNo) {
  std::printf("ISBN \t Enroll # \t DOI \t\t DOR \n%.54s\n", rule);
  bool found = false;
  if (std::FILE* file = std::fopen("book_stu_map_rec.dat", "rb")) {
    unsigned char record[48];
    while (std::fread(record, sizeof record, 1, file) == 1) {
      if (int32(record + 20) != enrollNo) continue;
      Text isbn(record);
      std::printf("%s \t %d \t %02d-%02d-%4d \t %02d-%02d-%4d\n", isbn.chars, enrollNo, int32(record + 24),
                  int32(record + 28), int32(record + 32), int32(record + 36), int32(record + 40), int32(record + 44));
      found = true;
    }
    std::fclose(file);
  }
  if (!found) std::printf("No record found\n");
}

}  // namespace

#if defined(BASELINE_LISTINGS)
int main() {
  showallstu();
  showallbooks();
  showallemp();
  return 0;
}
#elif defined(BASELINE_ISSUED)
int main(int argc, char** argv) {
  char* end = nullptr;
  errno = 0;
  long enrollNo = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || *argv[1] == '\0' || *end != '\0' || errno != 0 || enrollNo < INT32_MIN || enrollNo > INT32_MAX) {
    std::fputs("usage: bench-baseline-issued ENROLLNO\n", stderr);
    return 2;
  }
  showIssuedBooks(static_cast<std::int32_t>(enrollNo));
  return 0;
}
#else
#error "define BASELINE_LISTINGS or BASELINE_ISSUED"
#endif
