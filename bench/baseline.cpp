// The listings written the plain way with C stdio, as the yardstick for the
// benchmark: one fread per record into a local buffer, the fields copied out,
// one printf per row. The output is byte for byte the project's. Built twice:
//
//   bench-baseline-library     (BASELINE_LISTINGS) the three start-up listings,
//                              as `library` prints them
//   bench-baseline-issued N    (BASELINE_ISSUED) the issues of student N, as
//                              `library-op showIssuedBooks N` prints them
//   bench-baseline-release     (BASELINE_RELEASE) one book issue, as
//                              `library-op bookRelease` runs it (no retries)
//   bench-baseline-login       (BASELINE_LOGIN) an employee login that logs
//                              out at once, as `library-op emplogin` runs it
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Works on fixed-size binary records through stdio, taking each field from its byte offset in the
// record buffer, so the host's byte order must match the files'. The listings scan one file from
// start to end and print matching records as rows. The two interactive flows prompt, search a file
// for the first match and return early when an answer or record is missing; issuing a book also
// appends an issue and rewrites the book's record. No state outlives a call except in the files,
// and a macro picks which main is built.
static_assert(std::endian::native == std::endian::little, "the files are little-endian");

const char* const passwordMask = "********";
// The headings cut this to their own width by precision: %.55s prints the first 55 dashes.
const char rule[] = "---------------------------------------------------------------";  // 63 dashes

// A text field as a C string; one with no zero byte shows its 20 bytes.
struct Text {
  char chars[21];
  explicit Text(const unsigned char* field) {
    std::memcpy(chars, field, 20);
    chars[20] = '\0';
  }
};

// A byte buffer promises no int alignment, so the value is copied out, not read through a cast
// pointer.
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

// The heading is printed before the open, so a missing file gives an empty table. Each build calls
// just some of these functions, hence maybe_unused.
[[maybe_unused]] void showallstu() {
  std::printf("\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n%.63s\n", rule);
  std::FILE* file = std::fopen("stu_rec.dat", "rb");
  if (!file) return;
  unsigned char record[72];
  // Asks for one item of 72 bytes, so a partial record at the end yields 0 and is not printed.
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
      // The number is tested before the ISBN is copied, so other students' records cost only the
      // read.
      if (int32(record + 20) != enrollNo) continue;
      Text isbn(record);
      // Days and months are padded with zeros, years with spaces: an all-zero date prints as
      // 00-00-   0.
      std::printf("%s \t %d \t %02d-%02d-%4d \t %02d-%02d-%4d\n", isbn.chars, enrollNo, int32(record + 24),
                  int32(record + 28), int32(record + 32), int32(record + 36), int32(record + 40), int32(record + 44));
      found = true;
    }
    std::fclose(file);
  }
  // A missing file and a file with no match end the same way.
  if (!found) std::printf("No record found\n");
}

// A line of standard input without its line break.
[[maybe_unused]] void readLine(char* into, int size) {
  // End of input counts as an empty answer.
  if (!std::fgets(into, size, stdin)) into[0] = '\0';
  // strcspn stops at the line break or at the terminator, so a line without a break is left
  // unchanged.
  into[std::strcspn(into, "\n")] = '\0';
}

[[maybe_unused]] void bookRelease() {
  int enrollNo = 0;
  char isbn[64];
  int doi[3] = {0, 0, 0}, dor[3] = {0, 0, 0};
  std::printf("Enter student enrollment no: ");
  std::fflush(stdout);
  // The suppressed part drops the rest of the line and is not counted, so "12 abc" gives 12 and a
  // result of 1. The getchar below takes the line break, which readLine would otherwise return as
  // an empty ISBN.
  if (std::scanf("%d%*[^\n]", &enrollNo) != 1) return;
  std::getchar();
  std::FILE* students = std::fopen("stu_rec.dat", "rb");
  unsigned char student[72];
  bool found = false;
  // found keeps the last comparison, so it is false when the file runs out or could not be opened.
  while (students && std::fread(student, sizeof student, 1, students) == 1)
    if ((found = int32(student + 68) == enrollNo)) break;
  if (students) std::fclose(students);
  if (!found) return;

  std::printf("Enter book ISBN: ");
  std::fflush(stdout);
  readLine(isbn, sizeof isbn);
  std::FILE* books = std::fopen("book_rec.dat", "rb");
  unsigned char book[68];
  found = false;
  while (books && std::fread(book, sizeof book, 1, books) == 1)
    if ((found = std::strcmp(Text(book + 40).chars, isbn) == 0)) break;
  if (books) std::fclose(books);
  if (!found) return;

  std::printf("Enter date of issue [dd-mm-yyyy] : ");
  std::fflush(stdout);
  if (std::scanf("%2d-%2d-%4d%*[^\n]", &doi[0], &doi[1], &doi[2]) != 3) return;
  std::getchar();
  std::printf("Enter date of return [dd-mm-yyyy] : ");
  std::fflush(stdout);
  if (std::scanf("%2d-%2d-%4d%*[^\n]", &dor[0], &dor[1], &dor[2]) != 3) return;
  std::getchar();

  // Reached only after both dates are read, so an abandoned dialogue stores nothing. The zero fill
  // ends a short ISBN.
  unsigned char issue[48] = {};
  // The ISBN equalled a Text, so it has at most 20 bytes and stops short of the number at offset
  // 20.
  std::memcpy(issue, isbn, std::strlen(isbn));
  std::memcpy(issue + 20, &enrollNo, 4);
  // Day, month and year go in as three 4-byte ints, at offsets 24, 28 and 32.
  std::memcpy(issue + 24, doi, 12);
  std::memcpy(issue + 36, dor, 12);
  std::FILE* issues = std::fopen("book_stu_map_rec.dat", "ab");
  std::fwrite(issue, sizeof issue, 1, issues);
  std::fclose(issues);
  std::printf("Book issued successfully");

  books = std::fopen("book_rec.dat", "rb+");
  while (std::fread(book, sizeof book, 1, books) == 1) {
    if (std::strcmp(Text(book + 40).chars, isbn) != 0) continue;
    std::int32_t quantity = int32(book + 60) - 1;
    std::memcpy(book + 60, &quantity, 4);
    // The read left the position after the record: for the third, 204 goes back to 136. C also
    // requires a seek between reading and writing one stream.
    std::fseek(books, -68, SEEK_CUR);
    std::fwrite(book, sizeof book, 1, books);
    // Only the first match is changed, and no read follows the write without a seek.
    break;
  }
  std::fclose(books);
  // Opens the file anew, so it must come after the fclose that flushes the new quantity.
  showallbooks();
}

[[maybe_unused]] void emplogin() {
  char username[64], password[64];
  std::printf("Enter username: ");
  std::fflush(stdout);
  readLine(username, sizeof username);
  std::printf("Enter password: ");
  std::fflush(stdout);
  readLine(password, sizeof password);
  std::FILE* file = std::fopen("emp_rec.dat", "rb");
  unsigned char record[76];
  bool found = false;
  // Both fields must match in the same record. The break leaves that record in the buffer for the
  // greeting.
  while (file && std::fread(record, sizeof record, 1, file) == 1)
    if ((found = std::strcmp(Text(record + 20).chars, username) == 0 &&
                 std::strcmp(Text(record + 40).chars, password) == 0))
      break;
  if (file) std::fclose(file);
  if (!found) {
    std::printf("User not registerd ..\n");
    return;
  }
  std::printf("Login successfull\n");
  std::printf("Welcome .. %s %c", Text(record).chars, 1);
  // Only 3 logs out; other numbers show the menu again, and end of input or a non-number returns.
  for (int selection = 0; selection != 3;) {
    std::printf("\n\nList of actions: \n\t1. Book entry\n\t2. Book issue\n\t3. Logout\nSelect any options: ");
    std::fflush(stdout);
    if (std::scanf("%d%*[^\n]", &selection) != 1) return;
    std::getchar();
  }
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
  // strtol sets errno on overflow but never clears it.
  errno = 0;
  long enrollNo = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  // The argc test comes first because end is null unless strtol ran. "12x" fails on the leftover
  // x, and 3000000000 on the range even where long has 64 bits.
  if (argc != 2 || *argv[1] == '\0' || *end != '\0' || errno != 0 || enrollNo < INT32_MIN || enrollNo > INT32_MAX) {
    std::fputs("usage: bench-baseline-issued ENROLLNO\n", stderr);
    return 2;
  }
  showIssuedBooks(static_cast<std::int32_t>(enrollNo));
  return 0;
}
#elif defined(BASELINE_RELEASE)
int main() {
  bookRelease();
  return 0;
}
#elif defined(BASELINE_LOGIN)
int main() {
  emplogin();
  return 0;
}
#else
#error "define BASELINE_LISTINGS, BASELINE_ISSUED, BASELINE_RELEASE or BASELINE_LOGIN"
#endif
