// The record codec against known bytes, and the three ways a data file is used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "files/scanner.h"
#include "support.h"

using namespace lib;
using namespace std::string_literals;

namespace {

// The four bytes of a number, lowest first, made by shifting so that the expected bytes do not
// depend on the machine: 26 gives 1a 00 00 00.
std::string le(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// Pads a text with zero bytes to 20: "Ann" gets 17. The text must not be longer than 20 bytes, or
// the unsigned subtraction wraps and the string constructor throws.
std::string field(const std::string& s) { return s + std::string(20 - s.size(), '\0'); }

using test::InTempDir;

}  // namespace

TEST(Codec, EveryFieldAtItsOffset) {
  student s = test::student("Ann", "ann", "pw", 10, 26, -2);
  // The s suffix keeps the zero bytes inside the literal, where a plain one would end at the
  // first. The number -2 is stored in two's complement, as 0xfffffffe.
  EXPECT_EQ(test::bytesOf(s), field("Ann") + field("ann") + field("pw") + "\x0a\0\0\0"s + le(26) + le(0xfffffffe));

  employee e = test::employee("Bo", "bo", "x", {5, 3, 1999}, 7);
  EXPECT_EQ(test::bytesOf(e), field("Bo") + field("bo") + field("x") + le(5) + le(3) + le(1999) + le(7));

  book b = test::book("T", "A", "I", -1, 12.5f);
  // 12.5f has the bits 0x41480000, so its bytes in the file are 00 00 48 41.
  EXPECT_EQ(test::bytesOf(b), field("T") + field("A") + field("I") + le(0xffffffff) + "\0\0\x48\x41"s);

  bookStuMap m = test::issue("X1", 7, {5, 3, 99}, {19, 3, 99});
  EXPECT_EQ(test::bytesOf(m), field("X1") + le(7) + le(5) + le(3) + le(99) + le(19) + le(3) + le(99));
}

TEST(Codec, DecodeGivesBackEveryByte) {
  // Bytes after a terminator, odd numbers: a decode and encode change nothing.
  std::string bytes = "Name\0junkjunkjunkjun"s + std::string(20, 'u') + "p\0\xff\xfe"s + std::string(16, '\x01') +
                      le(0x80000000) + le(0x7fffffff) + le(0xdeadbeef);
  // Three texts of 20 bytes and three numbers of 4 make 72. A miscounted literal must stop the
  // test here, before decode reads past its end.
  ASSERT_EQ(bytes.size(), student::size);
  student s = decode<student>(bytes.data());
  EXPECT_EQ(s.name.view(), "Name");
  EXPECT_EQ(s.username.view(), std::string(20, 'u'));  // no zero byte: all 20, never more
  EXPECT_EQ(s.password.view(), "p");
  EXPECT_EQ(s.age, INT32_MIN);
  EXPECT_EQ(s.semester, INT32_MAX);
  // Covers what the views above cannot show: the junk behind each zero byte, and the third number.
  EXPECT_EQ(test::bytesOf(s), bytes);
}

TEST(Codec, TextFieldHoldsAtMostNineteenBytes) {
  // The twentieth byte is kept for the terminating zero, so 19 is the longest text accepted.
  EXPECT_TRUE(TextField::from(std::string(19, 'a')).has_value());
  EXPECT_FALSE(TextField::from(std::string(20, 'a')).has_value());
  EXPECT_EQ(std::string(TextField::from("ab")->bytes.data(), 20), field("ab"));
}

// A text is the bytes before the field's first zero byte, whatever follows
// it; a field without one is all 20 bytes.
TEST(Codec, ATextEndsAtItsFirstZeroByte) {
  // Length 20 is included: no room is left for a zero byte then, and the whole field is the text.
  // For length 5 and filler 'x', the field is five 'a', a zero and fourteen 'x', and must measure
  // 5.
  for (std::size_t length = 0; length <= lib::TextField::size; ++length) {
    for (char after : {'\0', 'x', '\xff'}) {
      char field[lib::TextField::size];
      std::memset(field, after, sizeof field);
      std::memset(field, 'a', length);
      if (length < sizeof field) field[length] = '\0';
      EXPECT_EQ(lib::TextField::measure(field), length) << "followed by " << int(after);
    }
  }
}

TEST_F(InTempDir, ScannerReadsWholeRecordsOnlyAndStartsAgain) {
  std::vector<book> books;
  // Enough records to cross several read blocks.
  for (int i = 0; i < 10000; ++i) books.push_back(test::book(std::to_string(i), "a", "i", i, 1.0f));
  // A tail of 67 bytes is one short of a 68-byte book, the longest that can be left over, and must
  // not come out as record 10,001.
  test::writeFile(book::fileName, test::bytesOf(books) + std::string(67, 'x'));
  Scanner<book> scanner;
  // The second pass begins after the scanner has met the end, so rewind must clear that state as
  // well as go back to record 0.
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    while (auto b = scanner.next()) {
      ASSERT_EQ(b->quantity, count);
      ++count;
    }
    EXPECT_EQ(count, 10000);
    scanner.rewind();
  }
}

TEST_F(InTempDir, MissingFileReadsAsEmptyAndIsNotCreated) {
  Scanner<student> reading;
  EXPECT_FALSE(reading.next());
  EXPECT_FALSE(test::exists(student::fileName));
}

// Keys compare a text up to and with its zero byte, and a number as its
// four bytes, inside the record; every key must hold.
TEST_F(InTempDir, FindComparesKeysInPlace) {
  student noZero = test::student("N", "x", "p", 1, 1, 1);
  noZero.username.bytes.fill('u');  // 20 bytes of text, no zero byte
  student tail = test::student("T", "ann", "p", 1, 1, 2);
  tail.username.bytes[10] = 'z';  // junk after the zero byte
  test::writeFile(student::fileName, test::bytesOf(std::vector{noZero, test::student("A", "an", "p", 1, 1, 3), tail,
                                                               test::student("B", "ann", "q", 1, 1, 4),
                                                               test::student("Longer name X", "l", "p", 1, 1, 15),
                                                               test::student("Longer name Y", "l", "p", 1, 1, 16)}));
  // Gives the number of the first match in file order, or 0 for none, which is why no student here
  // has number 0. Each call scans from the start with a scanner of its own.
  auto found = [](std::initializer_list<FieldKey> keys) {
    Scanner<student> file;
    std::optional<student> s = file.findFirst(keys);
    return s ? s->enrollNo : 0;
  };
  EXPECT_EQ(found({keyOf<&student::username>(test::text("ann"))}), 2);
  // Student 2 has the user name but password "p", so the search must go on to student 4.
  EXPECT_EQ(found({keyOf<&student::username>(test::text("ann")), keyOf<&student::password>(test::text("q"))}), 4);
  // The key's zero byte at index 19 meets a 'u' in the stored field, so 19 equal letters are not
  // enough.
  EXPECT_EQ(found({keyOf<&student::username>(test::text(std::string(19, 'u')))}), 0);
  EXPECT_EQ(found({keyOf<&student::enrollNo>(std::int32_t{3})}), 3);
  // Past the first eight bytes, and a stored text that the key begins.
  EXPECT_EQ(found({keyOf<&student::name>(test::text("Longer name Y"))}), 16);
  // The key has its zero byte at index 11, where both stored names go on with a space.
  EXPECT_EQ(found({keyOf<&student::name>(test::text("Longer name"))}), 0);
  // Here the stored "Longer name X" ends at index 13, where the key has 'Z'.
  EXPECT_EQ(found({keyOf<&student::name>(test::text("Longer name XZ"))}), 0);
  EXPECT_EQ(found({keyOf<&student::enrollNo>(std::int32_t{5})}), 0);
}

TEST_F(InTempDir, EveryAppendCutsATornTailAndKeepsRecordsAligned) {
  employee first = test::employee("A", "a", "p", {1, 2, 3}, 1);
  employee second = test::employee("B", "b", "q", {4, 5, 6}, 2);
  test::writeFile(employee::fileName, test::bytesOf(first) + "torn");
  Appender<employee> file;
  // The file is 76 + 4 bytes long here; the new record must start at 76, over the torn bytes. The
  // second append goes through the same Appender, which shows that the tail is checked again and
  // not just at the first use.
  EXPECT_TRUE(file.append(second).ok());
  std::ofstream(employee::fileName, std::ios::app) << "torn again";
  EXPECT_TRUE(file.append(first).ok());
  EXPECT_EQ(test::readFile(employee::fileName), test::bytesOf(std::vector{first, second, first}));
}

TEST_F(InTempDir, PasswordFilesAreCreatedForTheirOwnerOnly) {
  ::umask(022);
  { Appender<student>().append(student{}); }
  { Appender<employee>().append(employee{}); }
  { Appender<book>().append(book{}); }
  { Appender<bookStuMap>().append(bookStuMap{}); }
  auto mode = [](const char* name) {
    struct stat status;
    EXPECT_EQ(::stat(name, &status), 0);
    return status.st_mode & 0777;
  };
  // The umask of 022 takes away only write permission for group and others, so 0600 shows that the
  // file was created with narrower permissions, while the book and loan files keep 0644.
  EXPECT_EQ(mode(student::fileName), 0600u);
  EXPECT_EQ(mode(employee::fileName), 0600u);
  EXPECT_EQ(mode(book::fileName), 0644u);
  EXPECT_EQ(mode(bookStuMap::fileName), 0644u);
  // One record each: three texts and three numbers for a student, one number more for an employee,
  // whose date takes three.
  EXPECT_EQ(test::readFile(student::fileName).size(), 72u);
  EXPECT_EQ(test::readFile(employee::fileName).size(), 76u);
  EXPECT_EQ(test::readFile(book::fileName).size(), 68u);
  EXPECT_EQ(test::readFile(bookStuMap::fileName).size(), 48u);
}
