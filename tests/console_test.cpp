// Console reads, one table per kind of read: what each read gives for the
// bytes typed, and what it leaves for the read after it. The reads run in
// console_probe, on that process's real standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct Case {
  std::string typed;               // the whole standard input
  std::vector<std::string> reads;  // the probe's command line
  std::vector<std::string> shown;  // one line per read, targets starting at 42
};

std::string visible(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) shown += c == '\n' ? std::string{"\\n"} : std::string(1, c);
  return shown;
}

void check(const std::vector<Case>& cases) {
  test::TempDir dir;
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& line : c.shown) expected += line + "\n";
    test::Result result = test::run(CONSOLE_PROBE_EXE, c.reads, dir.path(), c.typed);
    EXPECT_EQ(result.out, expected) << "typed \"" << visible(c.typed) << "\"";
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

}  // namespace

TEST(ConsoleReads, IntegersSkipBlankLinesAndLeaveTheRestPending) {
  check({
      // The student form's age, semester and enrolment number after "12abc":
      // the letters stop both later reads without a wait, the discard removes them.
      {"12abc\n20\n",
       {"int", "int", "int", "discard", "int"},
       {"int value 12", "int none 42", "int none 42", "int value 20"}},
      {"12abc\n", {"int", "line"}, {"int value 12", "line \"abc\""}},
      {"20 3 101\n", {"int", "int", "int", "line"}, {"int value 20", "int value 3", "int value 101", "line \"\""}},
      {"20\n3\n101\nrest\n",
       {"int", "int", "int", "discard", "line"},
       {"int value 20", "int value 3", "int value 101", "line \"rest\""}},
      {"\n\n  \n\t\n 7 \n", {"int", "line"}, {"int value 7", "line \" \""}},
      {"\r\n \r\n\f\n\v 7\n", {"int"}, {"int value 7"}},
      {"\n   \nx7\n", {"int", "line"}, {"int none 42", "line \"x7\""}},
      {"+7 -0\n", {"int", "int"}, {"int value 7", "int value 0"}},
      {"-x\n", {"int", "line"}, {"int none 42", "line \"x\""}},
      {"12", {"int", "line"}, {"int value 12", "line end"}},
      {"", {"int"}, {"int end 42"}},
      {"  \n\n", {"int"}, {"int end 42"}},
  });
}

TEST(ConsoleReads, IntegersOutsideInt32AreNoNumberAndTheirDigitsAreTaken) {
  check({
      {"2147483647\n", {"int"}, {"int value 2147483647"}},
      {"-2147483648\n", {"int"}, {"int value -2147483648"}},
      {"2147483648\n", {"int", "line"}, {"int none 42", "line \"\""}},
      {"-2147483649\n", {"int", "line"}, {"int none 42", "line \"\""}},
      {"4294967297\n", {"int", "line"}, {"int none 42", "line \"\""}},
      {"99999999999999999999999x\n", {"int", "line"}, {"int none 42", "line \"x\""}},
  });
}

TEST(ConsoleReads, DatesFollowDayMonthYearWidthsTwoTwoFour) {
  check({
      {"5-3-99\n", {"date", "line"}, {"date value 5 3 99", "line \"\""}},
      {"05-03-99\n", {"date", "line"}, {"date value 5 3 99", "line \"\""}},
      {"\n \n5-3-99\n", {"date"}, {"date value 5 3 99"}},
      {"5/3/99\n", {"date", "line"}, {"date none 5 42 42", "line \"/3/99\""}},
      {"5-123-99\n", {"date", "line"}, {"date none 5 12 42", "line \"3-99\""}},
      {"5- 3- 99\n", {"date", "line"}, {"date value 5 3 99", "line \"\""}},
      {"5-\n3-99\n", {"date", "line"}, {"date value 5 3 99", "line \"\""}},
      {"5 -3-99\n", {"date", "line"}, {"date none 5 42 42", "line \" -3-99\""}},
      {"123-4-99\n", {"date", "line"}, {"date none 12 42 42", "line \"3-4-99\""}},
      {"5-3-19999\nnext\n", {"date", "line", "line"}, {"date value 5 3 1999", "line \"9\"", "line \"next\""}},
      {"5-3-19999\nnext\n", {"date", "discard", "line"}, {"date value 5 3 1999", "line \"next\""}},
      // The sign is one of the characters a width allows.
      {"-5-3-99\n", {"date", "line"}, {"date value -5 3 99", "line \"\""}},
      {"-15-3-99\n", {"date", "line"}, {"date none -1 42 42", "line \"5-3-99\""}},
      {"5--3--1999\n", {"date", "line"}, {"date value 5 -3 -199", "line \"9\""}},
      {"5-3\n", {"date", "line"}, {"date none 5 3 42", "line \"\""}},
      {"x\n", {"date", "line"}, {"date none 42 42 42", "line \"x\""}},
      {"", {"date"}, {"date end 42 42 42"}},
  });
}

TEST(ConsoleReads, FloatsTakeOnlyTheirPatternAndRoundOnceToFloat32) {
  // Shown as the float32 bits; 42 is 42280000.
  check({
      {"12.5\n", {"float", "line"}, {"float value 41480000", "line \"\""}},
      {".5\n", {"float"}, {"float value 3f000000"}},
      {"5.\n", {"float", "line"}, {"float value 40a00000", "line \"\""}},
      {"-.5\n", {"float"}, {"float value bf000000"}},
      {"1e3\n", {"float", "line"}, {"float value 447a0000", "line \"\""}},
      {"2E-1\n", {"float"}, {"float value 3e4ccccd"}},
      {"1e\n", {"float", "line"}, {"float value 3f800000", "line \"e\""}},
      {"1e+x\n", {"float", "line"}, {"float value 3f800000", "line \"e+x\""}},
      {"1.5.5\n", {"float", "line"}, {"float value 3fc00000", "line \".5\""}},
      {"0x10\n", {"float", "line"}, {"float value 00000000", "line \"x10\""}},
      {"1.115\n", {"float"}, {"float value 3f8eb852"}},
      // Just above the midpoint of 1 and the next float32: rounding through a
      // double lands on the midpoint and then on 1.
      {"1.0000000596046447753906251\n", {"float"}, {"float value 3f800001"}},
      // Past the digits kept, only whether one is not zero tells: the
      // midpoint itself rounds to even, anything above it up.
      {"1.000000059604644775390625" + std::string(300, '0') + "\n", {"float"}, {"float value 3f800000"}},
      {"1.000000059604644775390625" + std::string(300, '0') + "1\n", {"float"}, {"float value 3f800001"}},
      {"0." + std::string(5000, '0') + "1e5001\n", {"float"}, {"float value 3f800000"}},
      {"1" + std::string(5000, '0') + "e-5000\n", {"float"}, {"float value 3f800000"}},
      {"1e99999999999999999999999\n", {"float"}, {"float value 7f800000"}},
      {"1e-99999999999999999999999\n", {"float"}, {"float value 00000000"}},
      // Exponents just past what 64 bits hold.
      {"1e10000000000000000000\n", {"float"}, {"float value 7f800000"}},
      {"1e-10000000000000000000\n", {"float"}, {"float value 00000000"}},
      {"-0\n", {"float"}, {"float value 80000000"}},
      {"  \n\n 7\n", {"float"}, {"float value 40e00000"}},
      {"abc\n", {"float", "line"}, {"float none 42280000", "line \"abc\""}},
      {"inf\n", {"float", "line"}, {"float none 42280000", "line \"inf\""}},
      {"", {"float"}, {"float end 42280000"}},
  });
}

TEST(ConsoleReads, AnswersTakeOneCharacterWithNothingSkipped) {
  check({
      {"Yes\nnext\n", {"answer", "line"}, {"answer yes", "line \"es\""}},
      {"Yes\nnext\n", {"answer", "discard", "line"}, {"answer yes", "line \"next\""}},
      {"yes\nnext\n", {"answer", "discard", "line"}, {"answer yes", "line \"next\""}},
      {"y\nnext\n", {"answer", "discard", "line"}, {"answer yes", "line \"next\""}},
      {"Y\nnext\n", {"answer", "discard", "line"}, {"answer yes", "line \"next\""}},
      {"n\nnext\n", {"answer", "discard", "line"}, {"answer no", "line \"next\""}},
      // The empty answer took the whole line: the discard must not take the next.
      {"\nnext\n", {"answer", "discard", "line"}, {"answer no", "line \"next\""}},
      {" y\nnext\n", {"answer", "line"}, {"answer no", "line \"y\""}},
      {"", {"answer", "discard", "line"}, {"answer no", "line end"}},
  });
}

TEST(ConsoleReads, LinesAndTheDiscard) {
  const std::string nineteen = "1234567890123456789";
  check({
      {"abc\nxyz\n", {"line", "discard", "line"}, {"line \"abc\"", "line \"xyz\""}},
      {"\n", {"line", "line"}, {"line \"\"", "line end"}},
      {"last", {"line", "line"}, {"line \"last\"", "line end"}},
      {"", {"line"}, {"line end"}},
      {nineteen + "\n", {"line"}, {"line \"" + nineteen + "\""}},
      {nineteen + "0\nnext\n", {"line", "line"}, {"line too long", "line \"next\""}},
      {std::string(100000, 'x') + "\nnext\n", {"line", "line"}, {"line too long", "line \"next\""}},
      {"5\nabc\n", {"int", "discard", "line"}, {"int value 5", "line \"abc\""}},
      {"\n\nab\ncd\n", {"int", "discard", "line"}, {"int none 42", "line \"cd\""}},
      {"ab", {"int", "discard", "line"}, {"int none 42", "line end"}},
  });
}
