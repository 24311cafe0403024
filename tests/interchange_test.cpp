// CSV export and import run as processes: what export writes byte for byte,
// what import takes and appends, every kind of bad row refused with its line
// and nothing appended, and a round trip of every file kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "interchange/columns.h"
#include "interchange/csv.h"
#include "interchange/values.h"
#include "records/isbn.h"
#include "support.h"

using namespace std::string_literals;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A text field of exactly 20 bytes and no zero byte, as a file not written
// by this program may hold.
lib::TextField unterminated(const std::string& text) {
  lib::TextField field;
  std::memcpy(field.bytes.data(), text.data(), lib::TextField::size);
  return field;
}

const std::string bookHeader = "name,author,isbn,quantity,costPerUnit\r\n";

}  // namespace

TEST(Export, WritesEachFileAsCsv) {
  std::string nineteen(19, 'n');
  lib::student odd = test::student("", "x", "secret", 0, 0, 0);
  odd.username = unterminated("uuuuuuuuuuuuuuuuuuuu");
  lib::book nan = test::book("quiet", "", "", 0, fromBits(0x7fc00000));
  struct Case {
    std::string kind, fileName, bytes, csv;
  } cases[] = {
      {"students", "stu_rec.dat",
       test::bytesOf(std::vector{test::student("Ann, B", "ann", "secret", 20, 3, 101),
                                 test::student(nineteen, "say \"hi\"", "secret", -1, INT32_MAX, INT32_MIN), odd}),
       "name,username,age,semester,enrollNo\r\n"
       "\"Ann, B\",ann,20,3,101\r\n" +
           nineteen + ",\"say \"\"hi\"\"\",-1,2147483647,-2147483648\r\n" + ",uuuuuuuuuuuuuuuuuuuu,0,0,0\r\n"},
      {"employees", "emp_rec.dat",
       test::bytesOf(std::vector{test::employee("Eve", "eve", "pw", {5, 3, 1990}, 1),
                                 test::employee("two\nlines", "cr\rhere", "pw", {-5, -3, -2020}, -7),
                                 test::employee("Bo", "bo", "pw", {123, 0, 12345}, 0),
                                 test::employee("Al", "al", "pw", {INT32_MIN, 7, -5}, 0)}),
       "name,username,dob,empId\r\n"
       "Eve,eve,05-03-1990,1\r\n"
       "\"two\nlines\",\"cr\rhere\",-5--3--2020,-7\r\n"
       "Bo,bo,123-00-12345,0\r\n"
       "Al,al,-2147483648-07--005,0\r\n"},
      {"books", "book_rec.dat",
       test::bytesOf(std::vector{
           test::book("Dune", "Herbert", "978-0441", 3, 9.99f), test::book("\"", ",", "\r\n", -3, 0.1f),
           test::book("a", "b", "c", 0, 1e10f), test::book("a", "b", "c", 0, -0.0f),
           test::book("a", "b", "c", 0, infinity), test::book("a", "b", "c", 0, -infinity),
           test::book("a", "b", "c", 0, std::numeric_limits<float>::denorm_min()),
           test::book("=1+1", "=SUM(1,2)", "-5", 0, 1), test::book("+1", "@x", "\tx", 0, 1),
           test::book("'=x", "''-x", "'x", 0, 1), test::book("'", "a=b", "''", 0, 1),
           test::book("a", "b", "c", 0, 123456789.0f), nan, test::book("a", "b", "c", 0, fromBits(0xffc00000)),
           test::book("a", "b", "c", 0, fromBits(0xff800001)), test::book("a", "b", "c", 0, fromBits(0x7fffffff))}) +
           "torn",
       bookHeader + "Dune,Herbert,978-0441,3,9.99\r\n"
                    "\"\"\"\",\",\",\"'\r\n\",-3,0.1\r\n"
                    "a,b,c,0,1e+10\r\n"
                    "a,b,c,0,-0\r\n"
                    "a,b,c,0,inf\r\n"
                    "a,b,c,0,-inf\r\n"
                    "a,b,c,0,1e-45\r\n"
                    "'=1+1,\"'=SUM(1,2)\",'-5,0,1\r\n"
                    "'+1,'@x,'\tx,0,1\r\n"
                    "''=x,'''-x,'x,0,1\r\n"
                    "',a=b,'',0,1\r\n"
                    "a,b,c,0,123456792\r\n"
                    "quiet,,,0,nan\r\n"
                    "a,b,c,0,-nan\r\n"
                    "a,b,c,0,-nan(0x1)\r\n"
                    "a,b,c,0,nan(0x7fffff)\r\n"},
      {"issues", "book_stu_map_rec.dat",
       test::bytesOf(std::vector{test::issue("978,0441", 101, {15, 12, 2026}, {1, 1, 99}),
                                 test::issue("X", -1, {0, 0, 0}, {-1, 100, INT32_MAX})}),
       "isbn,enrollNo,doi,dor\r\n"
       "\"978,0441\",101,15-12-2026,01-01-0099\r\n"
       "X,-1,00-00-0000,-1-100-2147483647\r\n"},
      {"returns", "book_return_rec.dat",
       test::bytesOf(std::vector{test::issue("978-1", 101, {1, 2, 2026}, {10, 2, 2026}),
                                 test::issue("=x", 7, {28, 2, 2026}, {1, 3, 2026})}),
       "isbn,enrollNo,doi,dor\r\n"
       "978-1,101,01-02-2026,10-02-2026\r\n"
       "'=x,7,28-02-2026,01-03-2026\r\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir.file(c.fileName), c.bytes);
    test::Result result = test::operation(dir, {"export", c.kind});
    EXPECT_EQ(result.out, c.csv) << c.kind;
    EXPECT_EQ(result.err, "") << c.kind;
    EXPECT_EQ(result.status, 0) << c.kind;
    EXPECT_EQ(result.out.find("secret"), std::string::npos) << c.kind;

    test::TempDir empty;
    result = test::operation(empty, {"export", c.kind});
    EXPECT_EQ(result.out, c.csv.substr(0, c.csv.find('\n') + 1)) << c.kind << ": a missing file has the header only";
    EXPECT_FALSE(test::exists(empty.file(c.fileName))) << c.kind;
  }
}

TEST(Import, ReadsQuotingAndLineEndsAndAppendsInOrder) {
  std::string existing = test::bytesOf(test::book("Old", "O", "0", 1, 1.0f));
  lib::book dune = test::book("Dune", "Herbert", "978-0441", 3, 9.99f);
  struct Case {
    std::string what, csv;
    std::vector<lib::book> books;
  } cases[] = {
      {"LF, no final line break", "name,author,isbn,quantity,costPerUnit\nDune,Herbert,978-0441,3,9.99", {dune}},
      {"CRLF",
       bookHeader + "Dune,Herbert,978-0441,3,9.99\r\nDune,Herbert,978-0442,3,9.99\r\n",
       {dune, test::book("Dune", "Herbert", "978-0442", 3, 9.99f)}},
      {"quoting",
       bookHeader + "\"a,b\",\"say \"\"hi\"\"\",\"i\",\"3\",1e-3\r\n",
       {test::book("a,b", "say \"hi\"", "i", 3, 0.001f)}},
      {"the quote that guards a formula",
       bookHeader + "'=1+1,\"'=SUM(1,2)\",'-5,0,1\r\n''=x,'''-x,'x,0,1\r\n',a=b,'',0,1\r\n'" + std::string(19, '=') +
           ",'@,'+,0,1\r\n",
       {test::book("=1+1", "=SUM(1,2)", "-5", 0, 1), test::book("'=x", "''-x", "'x", 0, 1),
        test::book("'", "a=b", "''", 0, 1), test::book(std::string(19, '='), "@", "+", 0, 1)}},
      {"columns in another order, byte order mark",
       "\xEF\xBB\xBF"
       "costPerUnit,quantity,isbn,author,name\r\n"
       "9.99,3,978-0441,Herbert,Dune\r\n",
       {dune}},
      {"numbers as export writes them, at the ends of their rules",
       bookHeader + "n,a,i,0042,3.4028235e+38\r\nn,a,j,2147483647,1e-45\r\nn,a,k,0,0\r\n",
       {test::book("n", "a", "i", 42, 3.4028235e+38f), test::book("n", "a", "j", INT32_MAX, 1e-45f),
        test::book("n", "a", "k", 0, 0.0f)}},
      {"nineteen bytes of UTF-8",
       bookHeader + std::string(19, 'n') + ",\xC3\xB1\xE2\x82\xAC\xF0\x9F\x93\x9A~ ,\"~,\",0,0\r\n",
       {test::book(std::string(19, 'n'), "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x93\x9A~ ", "~,", 0, 0.0f)}},
      {"header only", bookHeader, {}},
      {"empty lines", bookHeader + "\nDune,Herbert,978-0441,3,9.99\n\r\n\n", {dune}},
      {"rows of empty fields",
       bookHeader + ",,,,\r\nDune,Herbert,978-0441,3,9.99\r\n,,,,\r\n\"\",,\r\n,,,,,,\r\n",
       {dune}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir.file("book_rec.dat"), existing);
    test::writeFile(dir.file("in.csv"), c.csv);
    test::Result result = test::operation(dir, {"import", "books", "in.csv"});
    EXPECT_EQ(result.out,
              c.books.size() == 1 ? "1 record imported\n" : std::to_string(c.books.size()) + " records imported\n")
        << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), existing + test::bytesOf(c.books)) << c.what;
  }

  // Nothing to append creates no file.
  test::TempDir dir;
  test::writeFile(dir.file("in.csv"), bookHeader);
  EXPECT_EQ(test::operation(dir, {"import", "books", "in.csv"}).out, "0 records imported\n");
  EXPECT_FALSE(test::exists(dir.file("book_rec.dat")));
}

TEST(Import, RefusesEveryBadRowWithItsLineAndAppendsNothing) {
  const std::string studentHeader = "name,username,password,age,semester,enrollNo\n";
  const std::string employeeHeader = "name,username,password,dob,empId\n";
  // What the data files hold before: a record whose keys the CSV rows below
  // may repeat (enrolment 101 "ann", employee 7 "eve", ISBN "978-0441").
  const std::string stored[] = {test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101)),
                                test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1990}, 7)),
                                test::bytesOf(test::book("Dune", "Herbert", "978-0441", 3, 9.99f))};
  struct Case {
    std::string kind, csv, err;
    std::string stored = "";  // the data file, when not the one above
  } cases[] = {
      {"books",
       bookHeader + "Caf\xE9,a,i1,1,1\r\nn,\"\x1B[2J\",i2,1,1\r\nn,a,i3\x7F,1,1\r\nn\ta,a,i4,1,1\r\n" +
           "\"two\r\nlines\",a,i5,1,1\r\n\xC3\x28,\xC0\xAF,\xED\xA0\x80,1,1\r\n\xF4\x90\x80\x80,\xE2\x82,i6,1,1\r\n" +
           "n,\xC2\x9B"
           "2J,i7,1,1\r\n",
       "in.csv:2: name: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8)\n"
       "in.csv:3: author: not plain text: it holds a control byte\n"
       "in.csv:4: isbn: not plain text: it holds a control byte\n"
       "in.csv:5: name: not plain text: it holds a control byte\n"
       "in.csv:6: name: not plain text: it holds a control byte\n"
       "in.csv:8: name: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8); "
       "author: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8); "
       "isbn: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8)\n"
       "in.csv:9: name: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8); "
       "author: not UTF-8 (a Latin-1 file converts with: iconv -f LATIN1 -t UTF-8)\n"
       "in.csv:10: author: not plain text: it holds a control byte\n"},
      {"students", studentHeader + ",b,c,1,1,1\na,,c,1,1,2\na,b,,1,1,3\n",
       "in.csv:2: name: empty: an answer is needed\n"
       "in.csv:3: username: empty: an answer is needed\n"
       "in.csv:4: password: empty: an answer is needed\n"},
      {"books", bookHeader + ",a,i,1,1\nn,,,1,1\n\"\",\"\",\"\",1,1\n",
       "in.csv:2: name: empty: an answer is needed\n"
       "in.csv:3: isbn: empty: an answer is needed\n"
       "in.csv:4: name: empty: an answer is needed; isbn: empty: an answer is needed\n"},
      // Keys repeated within the file and against the data file; a row
      // repeating both keys says both.
      {"students",
       studentHeader + "Bo,bo,pw,1,1,102\nAnn,ann,pw,1,1,103\nBo2,bo,pw,1,1,104\nCy,cy,pw,1,1,102\n" +
           "Di,di,pw,1,1,101\nBo,bo,pw,1,1,102\n",
       "in.csv:3: username \"ann\" already in stu_rec.dat as record 1\n"
       "in.csv:4: username \"bo\" also on line 2\n"
       "in.csv:5: enrollNo 102 also on line 2\n"
       "in.csv:6: enrollNo 101 already in stu_rec.dat as record 1\n"
       "in.csv:7: username \"bo\" also on line 2; enrollNo 102 also on line 2\n"},
      // A key the data file holds twice is told by its first record, as a
      // lookup by that key finds it; every row repeating it says so.
      {"students", studentHeader + "A,ann,pw,1,1,300\nB,ann,pw,1,1,301\nC,c,pw,1,1,101\nD,d,pw,1,1,101\n",
       "in.csv:2: username \"ann\" already in stu_rec.dat as record 2\n"
       "in.csv:3: username \"ann\" already in stu_rec.dat as record 2\n"
       "in.csv:4: enrollNo 101 already in stu_rec.dat as record 2\n"
       "in.csv:5: enrollNo 101 already in stu_rec.dat as record 2\n",
       test::bytesOf(std::vector{test::student("Bo", "bo", "pw", 20, 3, 100),
                                 test::student("Ann", "ann", "pw", 20, 3, 101),
                                 test::student("Ann2", "ann", "pw", 20, 3, 101)})},
      {"employees",
       employeeHeader + "Al,al,pw,1-1-2000,1\nEve,Eve,pw,1-1-2000,7\nAl,AL,pw,1-1-2000,-1\nB,eve,pw,1-1-2000,2\n",
       "in.csv:4: empId: not a whole number of 1 or more\n"
       "in.csv:3: empId 7 already in emp_rec.dat as record 1\n"
       "in.csv:5: username \"eve\" already in emp_rec.dat as record 1\n"},
      // Values the forms and the edits refuse, import refuses too.
      {"students", studentHeader + "a,a1,p,-4,1,1\na,a2,p,151,1,2\na,a3,p,20,999,3\na,a4,p,20,0,4\na,a5,p,20,1,0\n",
       "in.csv:2: age: not a whole number from 1 to 150\n"
       "in.csv:3: age: not a whole number from 1 to 150\n"
       "in.csv:4: semester: not a whole number from 1 to 20\n"
       "in.csv:5: semester: not a whole number from 1 to 20\n"
       "in.csv:6: enrollNo: not a whole number of 1 or more\n"},
      {"employees",
       employeeHeader + "a,a1,p,29-02-1900,1\na,a2,p,00-01-2000,2\na,a3,p,1990-02-30,3\na,a4,p,1-1-2000,0\n",
       "in.csv:2: dob: not a day of the calendar\n"
       "in.csv:3: dob: not a day of the calendar\n"
       "in.csv:4: dob: not a day of the calendar\n"
       "in.csv:5: empId: not a whole number of 1 or more\n"},
      {"books", bookHeader + "n,a,i1,-3,1\nn,a,i2,1,-2\nn,a,i3,1,inf\nn,a,i4,1,nan\nn,a,i5,1,-0\n",
       "in.csv:2: quantity: not a whole number of 0 or more\n"
       "in.csv:3: costPerUnit: not an amount such as 12.50\n"
       "in.csv:4: costPerUnit: not an amount such as 12.50\n"
       "in.csv:5: costPerUnit: not an amount such as 12.50\n"
       "in.csv:6: costPerUnit: not an amount such as 12.50\n"},
      {"books", bookHeader + "a,b,978-0441,1,1\na,b,'=1,1,1\na,b,=1,1,1\na,b,978-0441 ,1,1\n",
       "in.csv:2: isbn \"978-0441\" already in book_rec.dat as record 1\n"
       "in.csv:4: isbn \"=1\" also on line 3\n"
       "in.csv:5: isbn \"978-0441\" already in book_rec.dat as record 1\n"},
      {"employees",
       employeeHeader + "a,b1,c,1990-03-005,1\na,b2,c,1990--3-05,2\na,b3,c,1990/03/05,3\na,b4,c,1990-03,4\n" +
           "a,b5,c,1990-03-05T00:00,5\na,b6,c,1990-003-05,6\n",
       "in.csv:2: dob: not a date as DD-MM-YYYY\n"
       "in.csv:3: dob: not a date as DD-MM-YYYY\n"
       "in.csv:4: dob: not a date as DD-MM-YYYY\n"
       "in.csv:5: dob: not a date as DD-MM-YYYY\n"
       "in.csv:6: dob: not a date as DD-MM-YYYY\n"
       "in.csv:7: dob: not a date as DD-MM-YYYY\n"},
      {"books", bookHeader + std::string(101, 'n') + ",a,i,1,1\r\nn,\"a\0b\",i,1,1\r\n"s,
       "in.csv:2: name: too long: at most 100 characters\n"
       "in.csv:3: author: not plain text: it holds a control byte\n"},
      {"students", studentHeader + "a,b,c,2147483648,1,1\na,b,c,12x,,+5\na,b,c, 5,1,-2147483649\na,b,c,1,1,1\n",
       "in.csv:2: age: not a whole number from 1 to 150\n"
       "in.csv:3: age: not a whole number from 1 to 150; semester: not a whole number from 1 to 20; "
       "enrollNo: not a whole number of 1 or more\n"
       "in.csv:4: age: not a whole number from 1 to 150; enrollNo: not a whole number of 1 or more\n"},
      {"books",
       bookHeader + "n,a,i,1,\"9,99\"\nn,a,i,1,abc\nn,a,i,1,1e40\nn,a,i,1,1e-50\nn,a,i,1,0x1p3\n" +
           "n,a,i,1,nan(0x800000)\nn,a,i,1,\nn,a,i,1,nan(0x12\nn,a,i,1,nan(0x0)\n",
       "in.csv:2: costPerUnit: not an amount such as 12.50\n"
       "in.csv:3: costPerUnit: not an amount such as 12.50\n"
       "in.csv:4: costPerUnit: not an amount such as 12.50\n"
       "in.csv:5: costPerUnit: not an amount such as 12.50\n"
       "in.csv:6: costPerUnit: not an amount such as 12.50\n"
       "in.csv:7: costPerUnit: not an amount such as 12.50\n"
       "in.csv:8: costPerUnit: not an amount such as 12.50\n"
       "in.csv:9: costPerUnit: not an amount such as 12.50\n"
       "in.csv:10: costPerUnit: not an amount such as 12.50\n"},
      {"employees",
       employeeHeader + "a,b,c,1-2,1\na,b,c,1/2/3,1\na,b,c,1-2-3-4,1\na,b,c,1---2-3,1\na,b,c,,1\n" +
           "a,b,c,1-2-3,1\na,b,c,1-2-2147483648,1\n",
       "in.csv:2: dob: not a date as DD-MM-YYYY\n"
       "in.csv:3: dob: not a date as DD-MM-YYYY\n"
       "in.csv:4: dob: not a date as DD-MM-YYYY\n"
       "in.csv:5: dob: not a date as DD-MM-YYYY\n"
       "in.csv:6: dob: not a date as DD-MM-YYYY\n"
       "in.csv:8: dob: not a date as DD-MM-YYYY\n"},
      {"books", bookHeader + "n,a,i,1\nn,a,i,1,1,\n\nn,a,i,1,1\n",
       "in.csv:2: 4 fields, expected 5\n"
       "in.csv:3: 6 fields, expected 5\n"},
      // An export, which leaves passwords out, imported as it is.
      {"students", "name,username,age,semester,enrollNo\na,b,1,1,1\n",
       "in.csv:1: missing column \"password\" (export leaves passwords out: add the column, or move whole data files "
       "with 'library-op backup' and 'library-op restore')\n"},
      {"employees", "name,username,dob,empId\n",
       "in.csv:1: missing column \"password\" (export leaves passwords out: add the column, or move whole data files "
       "with 'library-op backup' and 'library-op restore')\n"},
      // Names are matched whatever their case: "Name" is the name column.
      {"employees", "name,username,password,dob,empId,age,Name,name\n",
       "in.csv:1: unknown column \"age\"; column \"Name\" twice; column \"name\" twice\n"},
      {"books", "", "in.csv:1: no header row\n"},
      // A bad header stops the import before any row is checked.
      {"books", "name,author,isbn,quantity,costPerUnit,extra\nn,a,i,1,1\n", "in.csv:1: unknown column \"extra\"\n"},
      {"books", bookHeader + "n,a\"b,i,1,1\n\"n\"x,a,i,1,1\nn\ra,a,i,1,1\nn,a,i,1,1\n\"n,a,i,1,1\n",
       "in.csv:2: quote inside an unquoted field\n"
       "in.csv:3: text after a closing quote\n"
       "in.csv:4: carriage return outside quotes\n"
       "in.csv:6: quoted field not closed at the end of the file\n"},
      // A row is counted by the line it begins on; quoted line breaks count.
      {"books", bookHeader + "\"two\r\nlines\",A,I,1,2\r\nbad,A,I,x,2\r\n\"three\nline\nname\",A,I,1,2\nbad,A,I,1,y",
       "in.csv:2: name: not plain text: it holds a control byte\n"
       "in.csv:4: quantity: not a whole number of 0 or more\n"
       "in.csv:5: name: not plain text: it holds a control byte\n"
       "in.csv:8: costPerUnit: not an amount such as 12.50\n"},
      {"books", bookHeader + "\"" + std::string(70000, 'n') + "\",a,i,1,1\nn,a,i,1,1\n",
       "in.csv:2: row longer than 64 KiB\n"},
      // Rows of 64 KiB and of 64 KiB + 1 byte, their line feed included.
      {"books",
       bookHeader + std::string(64 * 1024 - 9, 'n') + ",a,i,1,1\n" + std::string(64 * 1024 - 8, 'n') + ",a,i,1,1\n",
       "in.csv:2: name: too long: at most 100 characters\n"
       "in.csv:3: row longer than 64 KiB\n"},
  };
  for (const Case& c : cases) {
    const lib::interchange::Table* table = lib::interchange::tableNamed(c.kind);
    std::string existing = !c.stored.empty()       ? c.stored
                           : c.kind == "students"  ? stored[0]
                           : c.kind == "employees" ? stored[1]
                                                   : stored[2];
    test::TempDir dir;
    test::writeFile(dir.file(table->fileName), existing);
    test::writeFile(dir.file("in.csv"), c.csv);
    test::Result result = test::operation(dir, {"import", c.kind, "in.csv"});
    std::string expected;
    for (std::size_t at = 0, end; (end = c.err.find('\n', at)) != std::string::npos; at = end + 1)
      expected += "library-op: " + c.err.substr(at, end + 1 - at);
    EXPECT_EQ(result.err, expected) << c.csv;
    EXPECT_EQ(result.out, "") << c.csv;
    EXPECT_EQ(result.status, 1) << c.csv;
    EXPECT_EQ(test::readFile(dir.file(table->fileName)), existing) << c.csv;
  }
}

TEST(Import, ReportsAFileItCannotRead) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  struct Case {
    std::string file, err;
  } cases[] = {
      {"missing.csv", "library-op: could not open missing.csv: No such file or directory\n"},
      {"folder", "library-op: could not read folder: Is a directory\n"},
  };
  for (const Case& c : cases) {
    test::Result result = test::operation(dir, {"import", "books", c.file});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(test::exists(dir.file("book_rec.dat")));
  }
}

// Rows another console appends while an import waits for the writers' lock,
// its keys already checked, are checked again once the lock is held: a key
// the other console stored meanwhile refuses the import, and the file holds
// it once.
TEST(Import, KeysStoredWhileItWaitsForTheLockAreCheckedAgain) {
  if (::access(test::strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  test::TempDir dir, io;
  const std::string before = test::bytesOf(test::book("Dune", "Herbert", "978-0441", 3, 9.99f));
  test::writeFile(dir.file("book_rec.dat"), before);
  test::writeFile(dir.file("in.csv"), bookHeader + "New,A,N1,1,1\r\nKey,A,K1,1,1\r\n");
  test::writeFile(dir.file("other.csv"), bookHeader + "Other,B,K1,2,2\r\n");
  // The lock is the import's only flock: held on its way in for two seconds.
  pid_t tracer = test::startTraced(dir.path(), {"-e", "inject=flock:delay_enter=2000000:when=1"},
                                   {"import", "books", "in.csv"}, "/dev/null", io.file("out"));
  ASSERT_GT(tracer, 0);
  auto inFlock = [&] {
    pid_t program = test::tracedProgram(tracer);
    return program > 0 &&
           test::readFile("/proc/" + std::to_string(program) + "/syscall").rfind(std::to_string(SYS_flock) + " ", 0) ==
               0;
  };
  auto deadline = std::chrono::steady_clock::now() + test::hangGuard;
  while (!inFlock()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the import never reached the lock";
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  test::Result other = test::operation(dir, {"import", "books", "other.csv"});
  EXPECT_EQ(other.out, "1 record imported\n");
  ASSERT_TRUE(inFlock()) << "the other import ended only after the held one took the lock";
  bool hung = false;
  EXPECT_EQ(test::waitFor(tracer, std::chrono::steady_clock::now() + test::hangGuard, hung), 1);
  EXPECT_EQ(test::readFile(io.file("out")), "library-op: in.csv:3: isbn \"K1\" already in book_rec.dat as record 2\n");
  EXPECT_EQ(test::readFile(dir.file("book_rec.dat")), before + test::bytesOf(test::book("Other", "B", "K1", 2, 2.0f)));
}

// Random records, every number's bits that its field's rule takes and UTF-8
// text with every character
// CSV must quote or a spreadsheet would take for a formula, keys told apart
// and not empty: export, then import into a fresh folder gives the same file. The
// exports have no passwords, so they are put back as a column; issues are
// not imported, so their export is read back with the import's own columns.
TEST(RoundTrip, EveryFileKindComesBackByteForByte) {
  std::mt19937 random(2024);
  std::set<std::string> keys;
  auto text = [&](const lib::interchange::Column& column) {
    lib::interchange::Use use = column.use;
    static constexpr std::string_view pieces[] = {
        ",", "\"", " ", "a", "Z", "'", "=", "+", "-", "@", "~", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x9A"};
    for (;;) {
      std::string value;
      for (std::size_t length = random() % 20; length > 0; --length) {
        std::string_view piece = pieces[random() % std::size(pieces)];
        if (value.size() + piece.size() <= lib::TextField::maxLength) value += piece;
      }
      // The blanks around a code are not part of it.
      if (column.rule && column.rule->code) value = std::string(lib::isbn::withoutBlanks(value));
      if (use == lib::interchange::Use::plain ||
          (!value.empty() && (use != lib::interchange::Use::key || keys.insert(value).second)))
        return test::text(value);
    }
  };
  auto number = [&] { return static_cast<std::int32_t>(random()); };
  auto day = [&] { return lib::date{number(), number(), number()}; };
  // What an imported field may hold: its rule's range, a finite cost of 0 or
  // more, a day of the calendar. An exported-only file holds any bits.
  auto numberFor = [&](const lib::interchange::Column& column) {
    if (!column.rule) return number();
    auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(column.rule->most) - column.rule->least) + 1;
    return static_cast<std::int32_t>(column.rule->least + static_cast<std::int64_t>(random() % span));
  };
  auto costFor = [&](const lib::interchange::Column& column) {
    std::int32_t bits = number();
    if (column.rule) bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) % 0x7f800000u);
    return bits;
  };
  auto dayFor = [&](const lib::interchange::Column& column) {
    if (!column.rule) return day();
    return lib::date{static_cast<std::int32_t>(1 + random() % 28), static_cast<std::int32_t>(1 + random() % 12),
                     static_cast<std::int32_t>(1 + random() % 9999)};
  };

  for (std::string kind : {"students", "employees", "books", "issues"}) {
    const lib::interchange::Table* table = lib::interchange::tableNamed(kind);
    std::string bytes(table->recordSize * 300, '\0');
    std::vector<std::string> passwords;
    for (std::size_t at = 0; at < bytes.size(); at += table->recordSize) {
      for (const lib::interchange::Column& column : table->columns) {
        char* field = bytes.data() + at + column.offset;
        switch (column.kind) {
          case lib::interchange::Kind::text: {
            lib::TextField value = text(column);
            if (!column.exported) passwords.emplace_back(value.view());
            lib::codec::put(field, value);
            break;
          }
          case lib::interchange::Kind::date:
            lib::codec::put(field, dayFor(column));
            break;
          case lib::interchange::Kind::decimal:  // the bits of a float32
            lib::codec::put(field, costFor(column));
            break;
          default: {
            std::int32_t value = numberFor(column);
            while (column.use == lib::interchange::Use::key && !keys.insert(std::to_string(value)).second)
              value = numberFor(column);
            lib::codec::put(field, value);
          }
        }
      }
    }
    test::TempDir from;
    test::writeFile(from.file(table->fileName), bytes);
    test::writeFile(from.file("out.csv"), test::operation(from, {"export", kind}).out);

    // The export read back row by row; each import row gets its password back.
    int fd = ::open(from.file("out.csv").c_str(), O_RDONLY);
    lib::csv::Reader csv(fd);
    std::string csvIn, readBack(table->recordSize, '\0');
    auto add = [&](std::string_view field) {
      bool quote = lib::csv::needsQuotes(field);
      csvIn += quote ? "\"" : "";
      for (char c : field) csvIn += c == '"' ? "\"\"" : std::string(1, c);
      csvIn += quote ? "\"," : ",";
    };
    for (std::size_t row = 0; csv.next(); ++row) {
      ASSERT_EQ(csv.problem(), "") << kind << " line " << csv.line();
      std::size_t field = 0;
      for (const lib::interchange::Column& column : table->columns) {
        if (!column.exported) {
          // Written as export writes text: a quote before what looks like a formula.
          std::string password = row == 0 ? std::string(column.name) : passwords[row - 1];
          std::size_t first = password.find_first_not_of('\'');
          if (row > 0 && first != std::string::npos &&
              std::string_view("=+-@").find(password[first]) != std::string::npos)
            password = "'" + password;
          add(password);
          continue;
        }
        add(csv.fields()[field]);
        if (row > 0 && !table->importable()) {
          EXPECT_EQ(lib::interchange::parseValue(column, csv.fields()[field], readBack.data()), "");
        }
        ++field;
      }
      csvIn.back() = '\n';
      if (row > 0 && !table->importable()) {
        EXPECT_EQ(readBack, bytes.substr((row - 1) * table->recordSize, table->recordSize)) << kind << " " << row;
      }
    }
    ::close(fd);
    if (!table->importable()) continue;

    test::TempDir to;
    test::writeFile(to.file("in.csv"), csvIn);
    test::Result imported = test::operation(to, {"import", kind, "in.csv"});
    EXPECT_EQ(imported.err, "") << kind;
    EXPECT_EQ(imported.out, "300 records imported\n") << kind;
    EXPECT_EQ(test::readFile(to.file(table->fileName)), bytes) << kind;
  }
}
