// CSV as spreadsheets and data tools write it, through import and export:
// what they write comes back as export writes it, and a second import of
// that export gives the same data file byte for byte. Also the dates import
// reads, and the duplicate check when every text key hashes alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interchange/columns.h"
#include "interchange/keys.h"
#include "support.h"

namespace {

// An export with a password column put back, each password "pw".
std::string withPasswords(const std::string& csv) {
  std::string out;
  for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
    out += csv.substr(at, end - at) + (at == 0 ? ",password\r\n" : ",pw\r\n");
  return out;
}

}  // namespace

TEST(Spreadsheet, WhatItWritesComesBackByteForByte) {
  struct Case {
    std::string what, kind, csv, exported;
  } cases[] = {
      {"a spreadsheet's save: byte order mark, CRLF, every field quoted, empty rows below", "books",
       "\xEF\xBB\xBF\"name\",\"author\",\"isbn\",\"quantity\",\"costPerUnit\"\r\n"
       "\"=1+1\",\"=SUM(1,2)\",\"978-0441\",\"3\",\"9.99\"\r\n"
       "\"Caf\xC3\xA9, \"\"Le\"\"\",\"'@home\",\"-1\",\"0\",\"0.5\"\r\n"
       ",,,,\r\n,,,,\r\n",
       "name,author,isbn,quantity,costPerUnit\r\n"
       "'=1+1,\"'=SUM(1,2)\",978-0441,3,9.99\r\n"
       "\"Caf\xC3\xA9, \"\"Le\"\"\",'@home,'-1,0,0.5\r\n"},
      {"pandas: LF, ISO dates, quoting only where needed", "employees",
       "name,username,password,dob,empId\n"
       "Eve,eve,pw,1990-03-05,1\n"
       "\"Lee, Jo\",+jo,pw,2001-12-31,2\n"
       "Bo,bo,pw,05-03-1990,3\n",
       "name,username,dob,empId\r\n"
       "Eve,eve,05-03-1990,1\r\n"
       "\"Lee, Jo\",'+jo,31-12-2001,2\r\n"
       "Bo,bo,05-03-1990,3\r\n"},
      {"a spreadsheet's save of an export: the guarding quotes kept, a row of quoted empty fields", "students",
       "name,username,password,age,semester,enrollNo\r\n"
       "'=cmd|' /C calc'!A0,ann,pw,20,3,101\r\n"
       "''-x,'-y,pw,21,1,102\r\n"
       "\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
       "name,username,age,semester,enrollNo\r\n"
       "'=cmd|' /C calc'!A0,ann,20,3,101\r\n"
       "''-x,'-y,21,1,102\r\n"},
  };
  for (const Case& c : cases) {
    const lib::interchange::Table* table = lib::interchange::tableNamed(c.kind);
    test::TempDir first, second;
    test::writeFile(first.file("in.csv"), c.csv);
    test::Result result = test::operation(first, {"import", c.kind, "in.csv"});
    ASSERT_EQ(result.err, "") << c.what;
    test::Result exported = test::operation(first, {"export", c.kind});
    EXPECT_EQ(exported.out, c.exported) << c.what;

    bool passwords = c.kind != "books";
    test::writeFile(second.file("in.csv"), passwords ? withPasswords(exported.out) : exported.out);
    result = test::operation(second, {"import", c.kind, "in.csv"});
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(test::operation(second, {"export", c.kind}).out, exported.out) << c.what;
    EXPECT_EQ(test::readFile(second.file(table->fileName)), test::readFile(first.file(table->fileName))) << c.what;
  }
}

// Either way a date must be a day of the calendar (1990-03-0005 would be day
// 1990 of March: refused, as import's refusal tests show).
TEST(Spreadsheet, DatesReadAsDayMonthYearOrIso) {
  struct Case {
    std::string text;
    lib::date date;
  } cases[] = {
      {"05-03-1990", {5, 3, 1990}}, {"5-3-1990", {5, 3, 1990}},   {"1990-03-05", {5, 3, 1990}},
      {"1990-3-5", {5, 3, 1990}},   {"0099-12-31", {31, 12, 99}}, {"29-02-2000", {29, 2, 2000}},
  };
  std::string csv = "name,username,password,dob,empId\n";
  std::vector<lib::employee> expected;
  int id = 0;
  for (const Case& c : cases) {
    std::string number = std::to_string(++id);
    csv += "e,e" + number + ",pw," + c.text + "," + number + "\n";
    expected.push_back(test::employee("e", "e" + number, "pw", c.date, id));
  }
  test::TempDir dir;
  test::writeFile(dir.file("in.csv"), csv);
  test::Result result = test::operation(dir, {"import", "employees", "in.csv"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(test::readFile(dir.file("emp_rec.dat")), test::bytesOf(expected));
}

// With every text hashing alike, every row is a suspect: only the rows
// whose texts are truly the same may be reported, each naming the first
// line or record that holds its text, and a duplicate hidden behind a
// collision is still found.
TEST(Spreadsheet, DuplicatesAreConfirmedNotGuessed) {
  // Lines 2 to 7; the CSV's own rows, as the reread gives them.
  std::vector<std::pair<std::size_t, std::string>> rows = {{2, "a"}, {3, "b"},      {4, "a"},
                                                           {5, "c"}, {6, "stored"}, {7, "b"}};
  auto encode = [](const std::string& isbn) { return test::bytesOf(test::book("n", "a", isbn, 1, 1)); };
  using Stored = lib::interchange::DuplicateCheck::Stored;
  struct Case {
    std::string what, stored, reported;
    Stored way = Stored::duplicate;
    std::string targets = "";  // "LINE:RECORD " for each row that updates a record
  } cases[] = {
      {"rows suspected against the first record, all but one collisions", encode("x") + encode("stored"),
       "4: isbn \"a\" also on line 2\n"
       "6: isbn \"stored\" already in book_rec.dat as record 2\n"
       "7: isbn \"b\" also on line 3\n"},
      {"rows suspected against the first line", "",
       "4: isbn \"a\" also on line 2\n"
       "7: isbn \"b\" also on line 3\n"},
      // An update's record is found for the first row that holds its key;
      // a later one repeats that row.
      {"an update, its rows suspected against the first record and the first line",
       encode("x") + encode("stored") + encode("a") + encode("b"),
       "4: isbn \"a\" also on line 2\n"
       "7: isbn \"b\" also on line 3\n",
       Stored::updated, "2:3 3:4 6:2 "},
  };
  const lib::interchange::Table& table = *lib::interchange::tableNamed("books");
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir.file("book_rec.dat"), c.stored);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    lib::interchange::DuplicateCheck check(
        table, [](std::uint64_t, std::string_view) { return std::uint64_t{42}; }, c.way);
    for (auto& [line, isbn] : rows) ASSERT_TRUE(check.add(line, encode(isbn).data()).ok());
    std::string reported;
    lib::Status unique = check.check(
        [&](const auto& visit) {
          for (auto& [line, isbn] : rows) visit(line, encode(isbn).data());
          return lib::Status{};
        },
        [&](std::size_t line, const std::string& what) { reported += std::to_string(line) + ": " + what + "\n"; });
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(unique.code(), lib::Status::Code::told) << c.what << ": " << unique.words();
    EXPECT_EQ(reported, c.reported) << c.what;
    std::string targets;
    for (auto& [line, isbn] : rows)
      if (std::uint32_t target = check.targetOf(line))
        targets += std::to_string(line) + ":" + std::to_string(target) + " ";
    EXPECT_EQ(targets, c.targets) << c.what;
  }
}
