// The field rules as a user meets them: one table of refused answers, each
// run at a terminal (the reason, the same question again, then the right
// record) and from a pipe (exit status 1, the input line named, the data
// files as the records before it left them); the book issue and return
// refusing what cannot be lent or given back; `check` on the loans of
// records deleted since; and the rules themselves.
#include "fields/fields.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pty.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// The order is the order of the dialogue, with the question for another record last. The tests
// find the prompt of answer i as i % 7 here, and take the record's last own question as size() -
// 2, so a new question must go in before that final entry.
const std::vector<std::string> studentPrompts = {"Enter student name : ",
                                                 "Enter student user name : ",
                                                 "Enter student password : ",
                                                 "Enter student age : ",
                                                 "Enter student semester : ",
                                                 "Enter student enroll no : ",
                                                 "Do you want to register more ? [y/N] "};
// The id is asked before the date of birth, the other way round from the arguments of
// test::employee, so the answers in the rows follow this list and not the helper.
const std::vector<std::string> employeePrompts = {"Enter employee name : ",
                                                  "Enter employee user name : ",
                                                  "Enter employee password : ",
                                                  "Enter employee id : ",
                                                  "Enter dob : ",
                                                  "Do you want to register more ? [y/N] "};
const std::vector<std::string> bookPrompts = {
    "Enter book name : ", "Enter author : ",        "Enter isbn : ",
    "Enter quatity : ",   "Enter cost per unit : ", "Do you want to save more ? [y/N] "};

// Any name but the two tested here falls through to the book prompts, so a new form needs its own
// branch, here and in fileOf. The reference returned is to a constant that lives as long as the
// program, which lets callers hold on to it.
const std::vector<std::string>& promptsOf(const std::string& form) {
  return form == "registerstu" ? studentPrompts : form == "registeremp" ? employeePrompts : bookPrompts;
}
// The name is relative. Callers put it under the temporary directory of the row they are running.
std::string fileOf(const std::string& form) {
  return form == "registerstu" ? "stu_rec.dat" : form == "registeremp" ? "emp_rec.dat" : "book_rec.dat";
}

// One record as the bytes of its file, so a file of several records is expected simply as a
// concatenation, such as ann + bo. The user name "ann" and the number 101 are the keys that the
// "taken" rows type again.
const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
// User name "eve" and id 7 serve as taken keys. The menu test also logs in with this record's user
// name and password.
const std::string eve = test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1990}, 7));
// ISBN "111" is the taken key of the book rows, and the loans of the check tests refer to it as
// the book that still exists.
const std::string dune = test::bytesOf(test::book("Dune", "Herbert", "111", 3, 9.5f));

// Rows fill this by position, and most members are strings, so two values swapped by mistake still
// compile. Keep the order of the members and of the rows in step.
struct Refusal {
  std::string what, form;
  Files before;                      // the data files at the start
  std::vector<std::string> answers;  // one line each, a whole right dialogue
  std::size_t at;                    // the refused line comes before answers[at]
  // An empty string here means an empty line typed, not a row without a refusal.
  std::string refused;
  std::string err;     // from a pipe, after "library-op: line N "
  std::string said;    // at a terminal, before ". Please try again .."
  // This is the whole file, records from before included: a row that starts with ann and then
  // registers Bo expects ann + bo.
  std::string stored;  // the form's file at the end, at a terminal
  // Differs from the state before when an earlier record of the same batch was already saved, as
  // with Cy in the batch rows.
  std::string kept;    // the form's file after the refusal, from a pipe
};

// Gives the seven lines of one student record in the order of studentPrompts. The password is
// fixed to "pw", matching the expected records, and "y" as the last answer makes the form go on to
// another record.
std::vector<std::string> student(const std::string& name, const std::string& user, const std::string& age,
                                 const std::string& semester, const std::string& enrollNo, const std::string& more) {
  return {name, user, "pw", age, semester, enrollNo, more};
}
// Joins the answers of two records into one batch. The left side is taken by value, so the vector
// the caller passed keeps its content; two student records give 14 lines, with the second record
// starting at index 7.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These endings follow "is " in the message from a pipe. The terminal form begins with a capital
// and is spelled out in each row, so a change of wording has to be made in both places.
const std::string notAge = "not a whole number from 1 to 150";
const std::string notDate = "not a date as DD-MM-YYYY";
const std::string noDay = "not a day of the calendar";

// Builds the table anew for each caller. The right answers use keys that none of the starting
// files holds (102 against 101, id 8 against 7, ISBN 222 or 333 against 111), so in a row the
// refused line is the one thing that can stop the form.
std::vector<Refusal> refusals() {
  const std::string bo = test::bytesOf(test::student("Bo", "bo", "pw", 20, 3, 102));
  const std::string al = test::bytesOf(test::employee("Al", "al", "pw", {1, 1, 2000}, 8));
  const std::string emma = test::bytesOf(test::book("Emma", "Austen", "222", 2, 5.0f));
  const auto boAnswers = student("Bo", "bo", "20", "3", "102", "n");
  // Id 8 comes before the date here, and the date typed as 01-01-2000 must be stored as {1, 1,
  // 2000} for the record to match al.
  const std::vector<std::string> alAnswers = {"Al", "al", "pw", "8", "01-01-2000", "n"};
  const std::vector<std::string> emmaAnswers = {"Emma", "Austen", "222", "2", "5", "n"};
  // The letters are written as UTF-8 bytes, and the file must hold those same bytes. Where a digit
  // follows such an escape, as in the C1 rows, the literal is split in two, because a hex escape
  // would otherwise take the 2 of "2J" as one more hex digit.
  const std::string accented = test::bytesOf(test::book("\xc3\x89mile \xe2\x82\xac", "Zo\xc3\xa9", "333", 2, 5.0f));
  const std::vector<std::string> accentAnswers = {"\xc3\x89mile \xe2\x82\xac", "Zo\xc3\xa9", "333", "2", "5", "n"};
  // Numeric rows sit just outside the limits: 0 and 151 for an age of 1 to 150, 21 for a semester
  // of 1 to 20, 2147483648 for an int32 that ends at 2147483647. 29-02-1900 fails because 1900
  // divides by 100 but not by 400. The title of 101 characters is quoted as its first 40 and
  // "...". With the same user name twice, index 8 is the second record's user name, and the file
  // from a pipe keeps Cy, saved before that record was asked for.
  return {
      {"student name empty",
       "registerstu",
       {},
       boAnswers,
       0,
       "",
       "1 (student name): \"\" is empty: an answer is needed",
       "Empty: an answer is needed",
       bo,
       ""},
      {"student user name taken",
       "registerstu",
       {{"stu_rec.dat", ann}},
       boAnswers,
       1,
       "ann",
       "2 (student user name): \"ann\" is taken: another student has this user name",
       "Taken: another student has this user name",
       ann + bo,
       ann},
      {"student user name too long",
       "registerstu",
       {},
       boAnswers,
       1,
       std::string(20, 'u'),
       "2 (student user name): \"" + std::string(20, 'u') + "\" is too long: at most 19 characters",
       "Too long: at most 19 characters",
       bo,
       ""},
      // Ten characters, but twenty bytes: the limit said is the field's.
      {"student user name of 10 characters in 20 bytes",
       "registerstu",
       {},
       boAnswers,
       1,
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "2 (student user name): \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\" is too long: at most "
       "19 bytes",
       "Too long: at most 19 bytes",
       bo,
       ""},
      {"student password empty",
       "registerstu",
       {},
       boAnswers,
       2,
       "",
       "3 (student password): the answer is empty: an answer is needed",
       "Empty: an answer is needed",
       bo,
       ""},
      {"student password with a control byte",
       "registerstu",
       {},
       boAnswers,
       2,
       "p\x01w",
       "3 (student password): the answer is not plain text: it holds a control byte",
       "Not plain text: it holds a control byte",
       bo,
       ""},
      // C1 controls, as UTF-8 and as the raw bytes an 8-bit terminal
      // takes, and bytes that are no UTF-8, as import refuses them. (At a
      // terminal the line editor itself refuses to insert a C1 character:
      // a password, read without it, takes one.)
      {"student password with a C1 control in UTF-8",
       "registerstu",
       {},
       boAnswers,
       2,
       "p\xc2\x9b"
       "2J",
       "3 (student password): the answer is not plain text: it holds a control byte",
       "Not plain text: it holds a control byte",
       bo,
       ""},
      {"student user name with a raw C1 byte",
       "registerstu",
       {},
       boAnswers,
       1,
       "b\x9b"
       "2J",
       "2 (student user name): \"b?2J\" is not UTF-8",
       "Not UTF-8",
       bo,
       ""},
      {"student password with a surrogate",
       "registerstu",
       {},
       boAnswers,
       2,
       "p\xed\xa0\x80",
       "3 (student password): the answer is not UTF-8",
       "Not UTF-8",
       bo,
       ""},
      {"student age in words",
       "registerstu",
       {},
       boAnswers,
       3,
       "twenty",
       "4 (student age): \"twenty\" is " + notAge,
       "Not a whole number from 1 to 150",
       bo,
       ""},
      {"student age with words after it",
       "registerstu",
       {},
       boAnswers,
       3,
       "20 years",
       "4 (student age): \"20 years\" is " + notAge,
       "Not a whole number from 1 to 150",
       bo,
       ""},
      {"student age 0",
       "registerstu",
       {},
       boAnswers,
       3,
       "0",
       "4 (student age): \"0\" is " + notAge,
       "Not a whole number from 1 to 150",
       bo,
       ""},
      {"student age 151",
       "registerstu",
       {},
       boAnswers,
       3,
       "151",
       "4 (student age): \"151\" is " + notAge,
       "Not a whole number from 1 to 150",
       bo,
       ""},
      {"student semester 21",
       "registerstu",
       {},
       boAnswers,
       4,
       "21",
       "5 (student semester): \"21\" is not a whole number from 1 to 20",
       "Not a whole number from 1 to 20",
       bo,
       ""},
      {"student enrolment number 0",
       "registerstu",
       {},
       boAnswers,
       5,
       "0",
       "6 (student enrolment number): \"0\" is not a whole number of 1 or more",
       "Not a whole number of 1 or more",
       bo,
       ""},
      {"student enrolment number past int32",
       "registerstu",
       {},
       boAnswers,
       5,
       "2147483648",
       "6 (student enrolment number): \"2147483648\" is not a whole number of 1 or more",
       "Not a whole number of 1 or more",
       bo,
       ""},
      {"student enrolment number taken",
       "registerstu",
       {{"stu_rec.dat", ann}},
       boAnswers,
       5,
       "101",
       "6 (student enrolment number): \"101\" is taken: another student has this enrolment number",
       "Taken: another student has this enrolment number",
       ann + bo,
       ann},
      {"a refusal in the second record of a batch",
       "registerstu",
       {},
       student("Cy", "cy", "21", "4", "103", "y") + boAnswers,
       10,
       "200",
       "11 (student age): \"200\" is " + notAge,
       "Not a whole number from 1 to 150",
       test::bytesOf(test::student("Cy", "cy", "pw", 21, 4, 103)) + bo,
       test::bytesOf(test::student("Cy", "cy", "pw", 21, 4, 103))},
      {"the same user name twice in a batch",
       "registerstu",
       {},
       student("Cy", "bo", "21", "4", "103", "y") + boAnswers,
       8,
       "bo",
       "9 (student user name): \"bo\" is taken: another student has this user name",
       "Taken: another student has this user name",
       test::bytesOf(test::student("Cy", "bo", "pw", 21, 4, 103)) +
           test::bytesOf(test::student("Bo", "bo2", "pw", 20, 3, 102)),
       test::bytesOf(test::student("Cy", "bo", "pw", 21, 4, 103))},
      {"employee id with a letter",
       "registeremp",
       {},
       alAnswers,
       3,
       "E7",
       "4 (employee id): \"E7\" is not a whole number of 1 or more",
       "Not a whole number of 1 or more",
       al,
       ""},
      {"employee id taken",
       "registeremp",
       {{"emp_rec.dat", eve}},
       alAnswers,
       3,
       "7",
       "4 (employee id): \"7\" is taken: another employee has this id",
       "Taken: another employee has this id",
       eve + al,
       eve},
      {"employee user name taken",
       "registeremp",
       {{"emp_rec.dat", eve}},
       alAnswers,
       1,
       "eve",
       "2 (employee user name): \"eve\" is taken: another employee has this user name",
       "Taken: another employee has this user name",
       eve + al,
       eve},
      {"date of birth in words",
       "registeremp",
       {},
       alAnswers,
       4,
       "tomorrow",
       "5 (employee date of birth): \"tomorrow\" is " + notDate,
       "Not a date as DD-MM-YYYY",
       al,
       ""},
      {"date of birth not in the calendar",
       "registeremp",
       {},
       alAnswers,
       4,
       "29-02-1900",
       "5 (employee date of birth): \"29-02-1900\" is " + noDay,
       "Not a day of the calendar",
       al,
       ""},
      {"date of birth on day 0",
       "registeremp",
       {},
       alAnswers,
       4,
       "00-01-2000",
       "5 (employee date of birth): \"00-01-2000\" is " + noDay,
       "Not a day of the calendar",
       al,
       ""},
      {"date of birth in month 13",
       "registeremp",
       {},
       alAnswers,
       4,
       "45-13-2026",
       "5 (employee date of birth): \"45-13-2026\" is " + noDay,
       "Not a day of the calendar",
       al,
       ""},
      {"date of birth with a two-digit year",
       "registeremp",
       {},
       alAnswers,
       4,
       "8-1-27",
       "5 (employee date of birth): \"8-1-27\" has the year 27: write the year in full: 2027",
       "Has the year 27: write the year in full: 2027",
       al,
       ""},
      {"date of birth on a day February has not",
       "registeremp",
       {},
       alAnswers,
       4,
       "31-02-1990",
       "5 (employee date of birth): \"31-02-1990\" is " + noDay,
       "Not a day of the calendar",
       al,
       ""},
      {"employee password empty",
       "registeremp",
       {},
       alAnswers,
       2,
       "",
       "3 (employee password): the answer is empty: an answer is needed",
       "Empty: an answer is needed",
       al,
       ""},
      // Piped, a title over its limit no longer shifts the author into the
      // title, the ISBN into the author and the quantity into the ISBN.
      {"book title of 101 characters",
       "bookEntry",
       {},
       emmaAnswers,
       0,
       std::string(101, 'P'),
       "1 (book name): \"" + std::string(40, 'P') + "...\" is too long: at most 100 characters",
       "Too long: at most 100 characters",
       emma,
       ""},
      {"book author with an overlong form",
       "bookEntry",
       {},
       emmaAnswers,
       1,
       "\xc0\xaf",
       "2 (book author): \"??\" is not UTF-8",
       "Not UTF-8",
       emma,
       ""},
      {"book title cut in a character",
       "bookEntry",
       {},
       emmaAnswers,
       0,
       "Emm\xc3",
       "1 (book name): \"Emm?\" is not UTF-8",
       "Not UTF-8",
       emma,
       ""},
      // Accented text is text: the answer after the refusal is stored.
      {"book author with a raw C1 byte before an accented one",
       "bookEntry",
       {},
       accentAnswers,
       1,
       "Zo\x85",
       "2 (book author): \"Zo?\" is not UTF-8",
       "Not UTF-8",
       accented,
       ""},
      {"ISBN empty",
       "bookEntry",
       {},
       emmaAnswers,
       2,
       "",
       "3 (book ISBN): \"\" is empty: an answer is needed",
       "Empty: an answer is needed",
       emma,
       ""},
      {"ISBN taken",
       "bookEntry",
       {{"book_rec.dat", dune}},
       emmaAnswers,
       2,
       "111",
       "3 (book ISBN): \"111\" is taken: another book has this ISBN",
       "Taken: another book has this ISBN",
       dune + emma,
       dune},
      {"quantity in words",
       "bookEntry",
       {},
       emmaAnswers,
       3,
       "three",
       "4 (book quantity): \"three\" is not a whole number of 0 or more",
       "Not a whole number of 0 or more",
       emma,
       ""},
      {"quantity below 0",
       "bookEntry",
       {},
       emmaAnswers,
       3,
       "-3",
       "4 (book quantity): \"-3\" is not a whole number of 0 or more",
       "Not a whole number of 0 or more",
       emma,
       ""},
      {"quantity with a decimal point",
       "bookEntry",
       {},
       emmaAnswers,
       3,
       "2.0",
       "4 (book quantity): \"2.0\" is not a whole number of 0 or more",
       "Not a whole number of 0 or more",
       emma,
       ""},
      {"cost with a decimal comma",
       "bookEntry",
       {},
       emmaAnswers,
       4,
       "14,99",
       "5 (book cost per unit): \"14,99\" is not an amount such as 12.50",
       "Not an amount such as 12.50",
       emma,
       ""},
      {"cost below 0",
       "bookEntry",
       {},
       emmaAnswers,
       4,
       "-2",
       "5 (book cost per unit): \"-2\" is not an amount such as 12.50",
       "Not an amount such as 12.50",
       emma,
       ""},
      {"cost beyond a float",
       "bookEntry",
       {},
       emmaAnswers,
       4,
       "1e50",
       "5 (book cost per unit): \"1e50\" is not an amount such as 12.50",
       "Not an amount such as 12.50",
       emma,
       ""},
  };
}

// Each line gets its newline, the last one too, so the program reads no half line at the end of
// the input.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The refused line replaces the right answer and the rest of the dialogue still follows it in the
// pipe. A form that asked again instead of ending would therefore take those lines as answers and
// save a wrong record, which the comparison of the file would show.
TEST(FieldRules, RefusedFromAPipeEndsTheFormNamingTheLine) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.what);
    // A new directory for each row, since Bo saved by one row would make the user name and number
    // of the next one taken.
    test::TempDir dir;
    for (const auto& [name, bytes] : r.before) test::writeFile(dir.file(name), bytes);
    // As a script would type it: the refused answer in its place.
    std::vector<std::string> lines = r.answers;
    lines[r.at] = r.refused;
    test::Result result = test::operation(dir, {r.form}, joined(lines));
    // The whole of the error output is compared, so a second message after the first fails the
    // test as well.
    EXPECT_EQ(result.err, "library-op: line " + r.err + "\n");
    EXPECT_EQ(result.status, 1);
    // The file must hold exactly the records finished before the refusal, with no part of the
    // refused one.
    EXPECT_EQ(test::readFile(dir.file(fileOf(r.form))), r.kept);
    // Nothing was asked after the refused question; a key is looked for
    // when its record is saved, after the record's last question.
    const std::vector<std::string>& prompts = promptsOf(r.form);
    // An age refused at index 10 of a batch gives 10 % 7 = 3, the age prompt. A taken user name at
    // index 1 gives 7 - 2 = 5, the enrolment number, because the key is looked up once the record
    // is complete. For the employee and book forms the same sum gives 4, the date of birth and the
    // cost.
    std::size_t last = r.err.find("is taken") == std::string::npos ? r.at % prompts.size() : prompts.size() - 2;
    // The prompt has to be the very end of the output, which proves that no later question was
    // printed.
    EXPECT_TRUE(result.out.ends_with(prompts[last])) << result.out;
  }
}

// Here the refused line is typed in addition to the right one, so the dialogue has one line more
// than answers, and the form must still end with status 0 and the full file.
TEST(FieldRules, RefusedAtATerminalIsAskedAgain) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : r.before) test::writeFile(dir.file(name), bytes);
    const std::vector<std::string>& prompts = promptsOf(r.form);
    // A copy, because one row needs a different second answer. The refused "bo" is also that row's
    // right answer on paper, and typing it again would be refused again.
    std::vector<std::string> answers = r.answers;
    // The second user name of the batch row is typed free the second time.
    if (r.what == "the same user name twice in a batch") answers[r.at] = "bo2";
    test::PtySession session(LIBRARY_OP_EXE, {r.form}, dir.path());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The remainder starts the prompts over for each record of a batch: answer 7 of a student
      // batch belongs to the name prompt again.
      const std::string& prompt = prompts[i % prompts.size()];
      // Waiting for the prompt before typing ties each answer to its question, so a question
      // skipped or asked out of order stops the dialogue here.
      session.readUntil(prompt);
      // The reason is expected straight after the refused line, for a taken key too. At a terminal
      // the key is looked up at its own question, unlike the pipe, where the form first runs to
      // the record's last question.
      if (i == r.at) {
        session.type(r.refused + "\n");
        // The terminal turns the program's newline into carriage return and newline, hence \r\n
        // here and \n in the pipe tests.
        session.readUntil(r.said + ". Please try again ..\r\n");
        // Seeing the same prompt a second time shows that the form stayed on the question and did
        // not move on or start the record over.
        session.readUntil(prompt);
      }
      session.type(answers[i] + "\n");
    }
    // The output is read to its end before the status is asked for. The status is 0 because a
    // refusal that was put right at a terminal does not count as a failure.
    session.readToEnd();
    EXPECT_EQ(session.wait(), 0);
    EXPECT_EQ(test::readFile(dir.file(fileOf(r.form))), r.stored);
  }
}

// The type-ahead of numbers still answers several questions from one line,
// and only numbers may follow a number on its line.
TEST(FieldRules, NumbersTypedAheadAnswerTheNextQuestions) {
  // The one line "20 3 102" answers age, semester and enrolment number, and the record must equal
  // the one that three separate lines would give.
  test::TempDir dir;
  test::Result result = test::operation(dir, {"registerstu"}, "Bo\nbo\npw\n20 3 102\nn\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")), test::bytesOf(test::student("Bo", "bo", "pw", 20, 3, 102)));
  // A second directory, since the first already holds Bo and the second run would meet a taken
  // user name.
  test::TempDir other;
  result = test::operation(other, {"registerstu"}, "Bo\nbo\npw\n20 3 102 7\nn\n");
  EXPECT_EQ(result.err,
            "library-op: line 4 (student enrolment number): \"102 7\" is not a whole number of 1 or more\n");
  EXPECT_EQ(result.status, 1);
  // The file may be missing or may exist with no content. What fails the test is a record in it.
  EXPECT_FALSE(test::exists(other.file("stu_rec.dat")) && !test::readFile(other.file("stu_rec.dat")).empty());
}

// ---------------------------------------------------------------------------
// The book issue and the return.

const std::string askEnroll = "Enter student enrollment no: ";
const std::string askIsbn = "Enter book ISBN: ";
const std::string askIssue = "Enter date of issue [dd-mm-yyyy] : ";
// Asked by both operations: the issue takes the end of the loan from it, the return the day the
// book came back.
const std::string askReturn = "Enter date of return [dd-mm-yyyy] : ";

// The counterpart of Refusal for the desk. These dialogues ask each question once, with no batch,
// so a row carries its own prompts and the same index serves for answers and prompts without a
// remainder.
struct Desk {
  std::string what, operation;
  Files before;
  std::vector<std::string> answers;  // a right dialogue, one line each
  std::vector<std::string> prompts;  // the prompt before each answer
  std::size_t at;
  std::string refused, err, said;
  // The bytes the dialogue adds, not the whole file as in Refusal. The test puts what was there
  // before in front of them.
  std::string file, stored;  // the file written, as the right dialogue leaves it
};

// Two starting states serve the rows: a shelf with nothing lent, for issues, and the same shelf
// with one open loan, for returns.
std::vector<Desk> deskRows() {
  // Ann and Dune make an issue possible. "Gone" exists with a quantity of 0, so its ISBN is
  // refused for having no copy and not for being unknown.
  const Files shelf = {{"stu_rec.dat", ann},
                       {"book_rec.dat", test::bytesOf(std::vector{test::book("Dune", "Herbert", "111", 3, 9.5f),
                                                                  test::book("Gone", "G", "000", 0, 1.0f)})}};
  // Adds the loan of ISBN 111 to student 101 from 10-03-2024. The return dialogue needs an open
  // loan to find, and its date of issue is the lower limit for the day given back.
  Files lent = shelf;
  lent["book_stu_map_rec.dat"] = test::bytesOf(test::issue("111", 101, {10, 3, 2024}, {24, 3, 2024}));
  const std::vector<std::string> issuePrompts = {askEnroll, askIsbn, askIssue, askReturn};
  // Neither date is the one an empty answer takes: a default taken after a
  // refusal, with no new answer waited for, would show in the record.
  const std::vector<std::string> issueAnswers = {"101", "111", "10-03-2024", "25-03-2024"};
  // Ends on the 25th, while the loan in lent ends on the 24th; the two records are otherwise the
  // same.
  const std::string issued = test::bytesOf(test::issue("111", 101, {10, 3, 2024}, {25, 3, 2024}));
  const std::vector<std::string> returnPrompts = {askEnroll, askIsbn, askReturn};
  const std::vector<std::string> returnAnswers = {"101", "111", "20-03-2024"};
  // Braces set each member to zero first, so any byte not assigned below has a known value when
  // the record is compared with the file.
  lib::bookStuReturn back{};
  back.isbn = test::text("111");
  back.enrollNo = 101;
  // Not typed in the return dialogue, which asks for number, ISBN and day of return. This date
  // must be carried over from the open loan.
  back.doi = {10, 3, 2024};
  back.dor = {20, 3, 2024};
  const std::string returned = test::bytesOf(back);
  // The text in err gets "library-op: line " in front once, so the second line of the first row
  // has to spell out its own "library-op: ". The two rows with 09-03-2024 lie one day before the
  // issue of 10-03-2024, the nearest date that must be refused.
  return {
      // The line after says what is on loan (circulation_test.cpp has its rows).
      {"no copy on the shelf", "bookRelease", shelf, issueAnswers, issuePrompts, 1, "000",
       "2 (ISBN): \"000\" is out: no copy of this book is on the shelf\n"
       "library-op: no copy is on loan: the library has none of this book",
       "Out: no copy of this book is on the shelf", "book_stu_map_rec.dat", issued},
      {"issue date with a two-digit year", "bookRelease", shelf, issueAnswers, issuePrompts, 2, "8-1-27",
       "3 (date of issue): \"8-1-27\" has the year 27: write the year in full: 2027",
       "Has the year 27: write the year in full: 2027", "book_stu_map_rec.dat", issued},
      {"return date with a two-digit year", "bookRelease", shelf, issueAnswers, issuePrompts, 3, "24-03-24",
       "4 (date of return): \"24-03-24\" has the year 24: write the year in full: 2024",
       "Has the year 24: write the year in full: 2024", "book_stu_map_rec.dat", issued},
      {"given back with a two-digit year", "bookReturn", lent, returnAnswers, returnPrompts, 2, "20-3-24",
       "3 (date of return): \"20-3-24\" has the year 24: write the year in full: 2024",
       "Has the year 24: write the year in full: 2024", "book_return_rec.dat", returned},
      {"issue date in words", "bookRelease", shelf, issueAnswers, issuePrompts, 2, "tomorrow",
       "3 (date of issue): \"tomorrow\" is " + notDate, "Not a date as DD-MM-YYYY", "book_stu_map_rec.dat", issued},
      {"issue date not in the calendar", "bookRelease", shelf, issueAnswers, issuePrompts, 2, "31-02-2024",
       "3 (date of issue): \"31-02-2024\" is " + noDay, "Not a day of the calendar", "book_stu_map_rec.dat", issued},
      {"return date in month 13", "bookRelease", shelf, issueAnswers, issuePrompts, 3, "45-13-2026",
       "4 (date of return): \"45-13-2026\" is " + noDay, "Not a day of the calendar", "book_stu_map_rec.dat", issued},
      {"return date before the issue", "bookRelease", shelf, issueAnswers, issuePrompts, 3, "09-03-2024",
       "4 (date of return): \"09-03-2024\" is before the date of issue, 10-03-2024",
       "Before the date of issue, 10-03-2024", "book_stu_map_rec.dat", issued},
      {"given back before it was lent", "bookReturn", lent, returnAnswers, returnPrompts, 2, "09-03-2024",
       "3 (date of return): \"09-03-2024\" is before the date of issue, 10-03-2024",
       "Before the date of issue, 10-03-2024", "book_return_rec.dat", returned},
      {"given back on no day", "bookReturn", lent, returnAnswers, returnPrompts, 2, "00-00-0",
       "3 (date of return): \"00-00-0\" is " + noDay, "Not a day of the calendar", "book_return_rec.dat", returned},
  };
}

// Each row runs twice from the same starting files: first from a pipe, where nothing may change,
// then at a terminal, where the corrected dialogue must be stored.
TEST(FieldRules, DeskRefusesFromAPipeAndAsksAgainAtATerminal) {
  for (const Desk& d : deskRows()) {
    SCOPED_TRACE(d.what);
    {
      // The inner block gives the pipe run a directory of its own, so nothing it leaves behind can
      // reach the terminal run below.
      test::TempDir dir;
      for (const auto& [name, bytes] : d.before) test::writeFile(dir.file(name), bytes);
      std::vector<std::string> lines = d.answers;
      lines[d.at] = d.refused;
      test::Result result = test::operation(dir, {d.operation}, joined(lines));
      EXPECT_EQ(result.err, "library-op: line " + d.err + "\n");
      EXPECT_EQ(result.status, 1);
      // Every starting file is compared, not just the one the operation writes, so a changed book
      // quantity or loan would show as well.
      for (const auto& [name, bytes] : d.before) {
        EXPECT_EQ(test::readFile(dir.file(name)), bytes) << name;
      }
      // A file that was there at the start has been compared in the loop above. One that was not
      // must not have been created, not even empty.
      if (!d.before.contains(d.file)) {
        EXPECT_FALSE(test::exists(dir.file(d.file)));
      }
    }
    test::TempDir dir;
    for (const auto& [name, bytes] : d.before) test::writeFile(dir.file(name), bytes);
    test::PtySession session(LIBRARY_OP_EXE, {d.operation}, dir.path());
    for (std::size_t i = 0; i < d.answers.size(); ++i) {
      session.readUntil(d.prompts[i]);
      if (i == d.at) {
        session.type(d.refused + "\n");
        session.readUntil(d.said + ". Please try again ..\r\n");
        session.readUntil(d.prompts[i]);
      }
      session.type(d.answers[i] + "\n");
    }
    session.readToEnd();
    EXPECT_EQ(session.wait(), 0);
    // The map is const, which rules out operator[], hence at() behind the test with contains.
    std::string before = d.before.contains(d.file) ? d.before.at(d.file) : "";
    EXPECT_EQ(test::readFile(dir.file(d.file)), before + d.stored);
  }
}

// From a pipe inside a menu, a refusal ends the menu too: the lines after
// it are never taken for menu choices.
TEST(FieldRules, RefusalInsideAMenuEndsTheMenu) {
  test::TempDir dir;
  test::writeFile(dir.file("emp_rec.dat"), eve);
  test::Result result = test::operation(dir, {"emplogin"}, "eve\npw\n1\nT\nA\nI\nthree\n1\nU\nB\nJ\n1\n1\nn\n3\n");
  EXPECT_EQ(result.err, "library-op: line 7 (book quantity): \"three\" is not a whole number of 0 or more\n");
  EXPECT_EQ(result.status, 1);
  // The first and the last place of the prompt are the same, so the book form was not opened a
  // second time.
  EXPECT_EQ(result.out.find("Enter book name : "), result.out.rfind("Enter book name : ")) << result.out;
  EXPECT_FALSE(test::exists(dir.file("book_rec.dat")) && !test::readFile(dir.file("book_rec.dat")).empty());
}

// ---------------------------------------------------------------------------
// check: a returned loan is history, whatever was deleted since.

TEST(FieldRules, CheckTakesReturnedLoansOfDeletedRecordsForHistory) {
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"), ann);
  test::writeFile(dir.file("book_rec.dat"), dune);
  // Issued to 101 and to a student since deleted (102), of Dune and of a
  // book since deleted (999); all returned but the last.
  test::writeFile(dir.file("book_stu_map_rec.dat"),
                  test::bytesOf(std::vector{test::issue("999", 101, {1, 1, 2024}, {2, 2, 2024}),
                                            test::issue("111", 102, {1, 1, 2024}, {2, 2, 2024}),
                                            test::issue("999", 101, {3, 3, 2024}, {4, 4, 2024})}));
  // Only the first two loans are returned. The third has the same ISBN and student as the first
  // and differs in its dates, so a match that ignored the date of issue would take it for returned
  // and miss the problem.
  test::writeFile(dir.file("book_return_rec.dat"),
                  test::bytesOf(std::vector{test::issue("999", 101, {1, 1, 2024}, {5, 1, 2024}),
                                            test::issue("111", 102, {1, 1, 2024}, {5, 1, 2024})}));
  test::Result result = test::operation(dir, {"check"});
  // Student 102 is gone too, but that loan is returned and draws no complaint. The open loan of
  // 999 is the single one reported, and a problem found makes the status 1.
  EXPECT_EQ(result.out, "book_stu_map_rec.dat: record 3: no book has ISBN \"999\"\n1 problem found\n");
  EXPECT_EQ(result.status, 1);

  // With a return dated 03-03-2024 for the third loan no open loan is left. The count is 1
  // student, 1 book, 3 loans and 3 returns, so 8 records.
  test::writeFile(dir.file("book_return_rec.dat"),
                  test::bytesOf(std::vector{test::issue("999", 101, {1, 1, 2024}, {5, 1, 2024}),
                                            test::issue("111", 102, {1, 1, 2024}, {5, 1, 2024}),
                                            test::issue("999", 101, {3, 3, 2024}, {5, 4, 2024})}));
  result = test::operation(dir, {"check"});
  EXPECT_EQ(result.out, "8 records checked, no problems found\n");
  EXPECT_EQ(result.status, 0);
}

// check: a stored text that the rules would refuse is named with its record,
// masked; a password is named, never shown.
TEST(FieldRules, CheckNamesStoredTextsTheRulesWouldRefuse) {
  // The files are written directly, because the forms would refuse these texts and could not
  // produce such records.
  test::TempDir dir;
  test::writeFile(dir.file("stu_rec.dat"),
                  ann + test::bytesOf(test::student("A\x1b[2J", "u\xc2\x9b", "p\tw", 20, 3, 102)));
  // The password ends in \xc3, the first byte of a two-byte character without its second, so it
  // counts as broken UTF-8 and not as a control byte.
  test::writeFile(dir.file("emp_rec.dat"), test::bytesOf(test::employee("E\x07", "e", "p\xc3", {5, 3, 1990}, 7)));
  test::writeFile(dir.file("book_rec.dat"), dune + test::bytesOf(test::book("B", "W\x9d", "333", 1, 1.0f)));
  // A loan between a student and a book that both exist. It must add nothing to the list of
  // problems.
  test::writeFile(dir.file("book_stu_map_rec.dat"), test::bytesOf(test::issue("111", 101, {1, 1, 2024}, {2, 2, 2024})));
  test::Result result = test::operation(dir, {"check"});
  // Records count from 1 within each file, and one record can give several lines: 3 + 2 + 1 = 6.
  // The user name ends in the two bytes \xc2\x9b, which form one control character and so show as
  // one question mark.
  EXPECT_EQ(result.out,
            "stu_rec.dat: record 2: student name \"A?[2J\" is not plain text: it holds a control byte\n"
            "stu_rec.dat: record 2: student user name \"u?\" is not plain text: it holds a control byte\n"
            "stu_rec.dat: record 2: student password is not plain text: it holds a control byte\n"
            "emp_rec.dat: record 1: employee name \"E?\" is not plain text: it holds a control byte\n"
            "emp_rec.dat: record 1: employee password is not UTF-8\n"
            "book_rec.dat: record 2: book author \"W?\" is not UTF-8\n"
            "6 problems found\n");
  // Problems found are the result of check and go to its normal output; the error output stays
  // empty.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

// ---------------------------------------------------------------------------
// The rules themselves.

TEST(FieldRules, DaysOfTheCalendar) {
  // 2000 divides by 400 and has a 29 February, 1900 divides by 100 alone and has none. The years
  // run from 1 to 9999, with both ends and the first value beyond each end in the table, and a day
  // below 1 is refused whatever the month.
  const struct {
    lib::date day;
    bool real;
  } cases[] = {
      {{29, 2, 2000}, true},  {{29, 2, 1900}, false}, {{29, 2, 2024}, true}, {{29, 2, 2023}, false},
      {{31, 4, 2024}, false}, {{0, 1, 2000}, false},  {{1, 0, 2000}, false}, {{1, 1, 0}, false},
      {{31, 12, 9999}, true}, {{1, 1, 10000}, false}, {{1, 1, 1}, true},     {{-1, 1, 2000}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib::fields::isDay(c.day), c.real) << c.day.day << "-" << c.day.month << "-" << c.day.year;
}

// A batch of forms reads the key file once and then only what was appended
// since; a file rewritten in place meanwhile, as a copy put back by hand
// is, no shorter and on the same inode, is read again whole.
TEST(FieldRules, AKeyFileRewrittenInPlaceDuringABatchIsReadAgain) {
  // Gives the bytes of count books with ISBNs made of the prefix and a number: "A" and 4 give A1
  // to A4. Title and author are the same in each, since the key is what matters here.
  auto booksOf = [](const char* prefix, int count) {
    std::vector<lib::book> books;
    for (int i = 1; i <= count; ++i)
      books.push_back(test::book("T", "A", (prefix + std::to_string(i)).c_str(), 1, 1.0f));
    return test::bytesOf(books);
  };
  test::TempDir dir;
  const std::string bookFile = dir.file("book_rec.dat");
  test::writeFile(bookFile, booksOf("A", 4));
  std::string input = dir.file("input");
  // A named pipe lets the test send one record, stop while it changes the file, and then send the
  // next. Input handed over in one piece would leave no such moment.
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  // The child becomes the program. Its paths all end in exec or _exit, because a child that
  // returned from here would run the remaining tests a second time.
  pid_t child = ::fork();
  if (child == 0) {
    test::defaultSignals();
    ::freopen(input.c_str(), "r", stdin);
    ::freopen(dir.file("output").c_str(), "w", stdout);
    ::freopen(dir.file("errors").c_str(), "w", stderr);
    // 126 and 127 mark a failed start, so it cannot be mistaken for the status 1 expected from the
    // refusal.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(LIBRARY_OP_EXE, LIBRARY_OP_EXE, "bookEntry", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Opening a named pipe for writing waits until a reader opens it, and the child's open for
  // reading waits for a writer, so both sides meet here.
  FILE* answers = std::fopen(input.c_str(), "w");
  ASSERT_NE(answers, nullptr);
  std::fputs("N\nA\nN1\n1\n1\ny\n", answers);
  // Without the flush the lines could stay in this process's buffer, and the child would wait for
  // them while the loop below waits for the child.
  std::fflush(answers);
  // Waits up to 500 times 10 ms, about 5 seconds, until the file holds the four first books and
  // N1. Rewriting it earlier would miss the case, since the program has to have read the old keys
  // and saved its own record first.
  for (int i = 0; i < 500 && test::readFile(bookFile).size() != 5 * lib::book::size; ++i) ::usleep(10000);
  // Six other books over the five, through the same inode.
  const std::string putBack = booksOf("B", 6);
  // Six records replace five, so the size alone looks like one record appended. A program that
  // read just the part past the fifth would see B6 and accept B2, which lies among the first five.
  test::writeFile(bookFile, putBack);
  std::fputs("M\nA\nB2\n1\n1\nn\n", answers);
  std::fclose(answers);
  bool hung = false;
  // The deadline ends the wait for a child that does not finish, so a hang fails the test and does
  // not stop the whole run.
  int status = test::waitFor(child, std::chrono::steady_clock::now() + test::hangGuard, hung);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::readFile(dir.file("errors")),
            "library-op: line 9 (book ISBN): \"B2\" is taken: another book has this ISBN\n");
  // The restored file must be untouched: neither the refused book nor any of the old keys may be
  // written back into it.
  EXPECT_EQ(test::readFile(bookFile), putBack);
}

// Texts are UTF-8 without control characters, C0, DEL and C1, whichever
// way they come in; accented letters, symbols and the characters just past
// C1 are text.
TEST(FieldRules, TextsAreUtf8WithoutControlCharacters) {
  const std::string control = "is not plain text: it holds a control byte", notUtf8 = "is not UTF-8";
  // The text is a std::string so that it can hold a zero byte; the case "p\0w" gives its length of
  // 3, as the literal would otherwise end at the zero. An empty refusal means accepted. The
  // overlong \xc0\x9b carries the value 0x1B in two bytes where one is enough, and
  // \xf4\x90\x80\x80 works out as 0x110000, the first value past the last code point.
  const struct {
    std::string text, refusal;
  } cases[] = {
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", ""},  // two, three and four bytes
      {"Zo\xc3\xab \xc3\x89mile", ""},
      {"\xc2\xa0\xc2\xbf", ""},  // no-break space, inverted question mark: past C1
      {"A\x1b[2J", control},
      {"p\tw", control},
      {std::string("p\0w", 3), control},
      {"\x7f", control},
      {"\xc2\x80", control},  // C1 in UTF-8, first and last
      {"\xc2\x9f", control},
      {"a\x80", notUtf8},  // raw C1, first and last
      {"a\x9f", notUtf8},
      {"\xc0\x9b", notUtf8},  // overlong forms of ESC and of CSI
      {"\xe0\x82\x9b", notUtf8},
      {"\xed\xa0\x80", notUtf8},      // a surrogate
      {"\xf4\x90\x80\x80", notUtf8},  // past U+10FFFF
      {"Caf\xc3", notUtf8},           // cut short
      {"\xe9t\xe9", notUtf8},         // Latin-1
  };
  // Each text goes through the rule of a field and through the bare check of bytes, and both must
  // give the same words. The texts are short, so the length limit of the author cannot answer in
  // place of the check under test.
  for (const auto& c : cases) {
    EXPECT_EQ(lib::fields::refusal(lib::fields::ruleOf<&lib::book::author>, c.text), c.refusal)
        << testing::PrintToString(c.text);
    EXPECT_EQ(lib::fields::bytesRefusal(c.text), c.refusal) << testing::PrintToString(c.text);
  }
}

// Blanks around a whole number and one sign are accepted, but the rest of the text must be used
// up: "7x" gives no value at all, not 7. No value is distinct from 0, which is a valid quantity.
TEST(FieldRules, AnswersOnALineOfTheirOwn) {
  EXPECT_EQ(lib::fields::parseWhole(" +7 "), 7);
  EXPECT_EQ(lib::fields::parseWhole("-7"), -7);
  EXPECT_EQ(lib::fields::parseWhole("7x"), std::nullopt);
  EXPECT_EQ(lib::fields::parseWhole("+-7"), std::nullopt);
  EXPECT_EQ(lib::fields::parseAmount("12.5"), 12.5f);
  EXPECT_EQ(lib::fields::parseAmount(".5"), 0.5f);
  EXPECT_EQ(lib::fields::parseAmount("1e2"), 100.0f);
  // The C library's own conversion to float takes "inf", "nan" and hexadecimal forms such as
  // "0x1p3", and stops quietly at the second point of "12.5.0". The parser must refuse all of
  // these, as well as an exponent without digits.
  for (const char* text : {"inf", "nan", "0x1p3", "12.5.0", "", "e5", "1e"})
    EXPECT_EQ(lib::fields::parseAmount(text), std::nullopt) << text;
  // Minus zero compares equal to zero, so a test for "less than 0" lets it pass; the rule has to
  // look at the sign itself. Plain zero, checked next, is a valid cost.
  EXPECT_EQ(lib::fields::refusal(lib::fields::ruleOf<&lib::book::costPerUnit>, -0.0f),
            "is not an amount such as 12.50");
  EXPECT_EQ(lib::fields::refusal(lib::fields::ruleOf<&lib::book::costPerUnit>, 0.0f), "");
}

}  // namespace
