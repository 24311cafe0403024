// The three entry forms driven through library-op over pipes: the whole
// dialogue and the appended records byte for byte, each prompt shown before
// the form waits, end of input at every kind of point, over-long answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty.h"
#include "support.h"

namespace {

// library-op on two pipes, typed into a line at a time. Standard error goes
// to the same pipe as standard output, so anything written there shows up in
// the dialogue too. Reading gives up after a few seconds so that a form that
// waits without showing its prompt, or never ends, fails the test instead of
// hanging it.
class PipeSession {
 public:
  PipeSession(const std::vector<std::string>& arguments, const std::string& directory) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) || ::pipe(out)) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
      test::defaultSignals();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(LIBRARY_OP_EXE)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(LIBRARY_OP_EXE, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~PipeSession() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    endInput();
    ::close(output_);
  }

  // Everything written from now until `text` has appeared, `text` included.
  std::string readUntil(const std::string& text) {
    std::size_t at;
    while ((at = pending_.find(text)) == std::string::npos) {
      if (!more()) throw std::runtime_error("the form never showed \"" + text + "\"; it showed \"" + pending_ + "\"");
    }
    std::string shown = pending_.substr(0, at + text.size());
    pending_.erase(0, at + text.size());
    return shown;
  }

  // Everything written until the program closes its output.
  std::string readToEnd() {
    while (more()) {
      if (pending_.size() > 1000000) throw std::runtime_error("the form keeps writing without input");
    }
    if (!closed_) throw std::runtime_error("the form did not end; it showed \"" + pending_ + "\"");
    std::string shown;
    shown.swap(pending_);
    return shown;
  }

  void type(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t wrote = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (wrote <= 0) return;  // the program has stopped reading
      done += static_cast<std::size_t>(wrote);
    }
  }

  void endInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // Reads what is there; false at the end of output or after a quiet spell.
  bool more() {
    if (closed_) return false;
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) return false;
    char chunk[4096];
    ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// Types the whole of `input`, ends it, and collects the dialogue.
test::Result runForm(const test::TempDir& dir, const std::string& form, const std::string& input) {
  PipeSession session({form}, dir.path());
  session.type(input);
  session.endInput();
  test::Result result;
  result.out = session.readToEnd();
  result.status = session.wait();
  return result;
}

std::string fileOf(const std::string& form) {
  if (form == "registerstu") return "stu_rec.dat";
  if (form == "registeremp") return "emp_rec.dat";
  return "book_rec.dat";
}

std::string visible(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) shown += c == '\n' ? std::string{"\\n"} : std::string(1, c);
  return shown.size() > 200 ? shown.substr(0, 200) + "..." : shown;
}

const std::string stuPrompts =
    "Enter student name : Enter student user name : Enter student password : Enter student age : "
    "Enter student semester : Enter student enroll no : ";
const std::string stuSaved = "Student registered successfully...\nDo you want to register more ? [y/N] ";
const std::string stuPass = stuPrompts + stuSaved;
const std::string empPrompts =
    "Enter employee name : Enter employee user name : Enter employee password : Enter employee id : Enter dob : ";
const std::string empSaved = "Employee registered successfully...\nDo you want to register more ? [y/N] ";
const std::string empPass = empPrompts + empSaved;
const std::string bookPrompts = "Enter book name : Enter author : Enter isbn : Enter quatity : Enter cost per unit : ";
const std::string bookSaved = "Book details saved successfully...\nDo you want to save more ? [y/N] ";
const std::string bookPass = bookPrompts + bookSaved;
const std::string tooLong = "Too long: at most 19 bytes. Please try again ..\n";

struct Dialogue {
  std::string form;
  std::string input;
  std::string shown;  // standard output, exactly
  std::string file;   // the form's file afterwards, exactly
};

void check(const std::vector<Dialogue>& dialogues) {
  for (const Dialogue& d : dialogues) {
    test::TempDir dir;
    test::Result result = runForm(dir, d.form, d.input);
    EXPECT_EQ(result.out, d.shown) << d.form << " typed \"" << visible(d.input) << "\"";
    EXPECT_EQ(result.status, 0) << d.form << " typed \"" << visible(d.input) << "\"";
    EXPECT_EQ(test::readFile(dir.file(fileOf(d.form))), d.file) << d.form << " typed \"" << visible(d.input) << "\"";
  }
}

struct Step {
  std::string typed;
  std::string shown;  // what the form writes before it waits again
};

}  // namespace

// One line typed at a time: each prompt must be on the pipe before the form
// waits, and a line that holds several answers runs the prompts it fills
// without waiting.
TEST(EntryForms, ShowEachPromptBeforeWaitingForItsAnswer) {
  struct Case {
    std::string form;
    std::vector<Step> steps;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"registerstu",
       {{"", "Enter student name : "},
        {"Ann\n", "Enter student user name : "},
        {"ann\n", "Enter student password : "},
        {"pw\n", "Enter student age : "},
        {"12\n", "Enter student semester : "},
        {"1 7\n", "Enter student enroll no : " + stuSaved},
        {"y\n", "Enter student name : "},
        {"Bob\n", "Enter student user name : "},
        {"bob\n", "Enter student password : "},
        {"secret\n", "Enter student age : "},
        {"20 3 101\n", "Enter student semester : Enter student enroll no : " + stuSaved},
        {"n\n", ""}},
       test::bytesOf(std::vector{test::student("Ann", "ann", "pw", 12, 1, 7),
                                 test::student("Bob", "bob", "secret", 20, 3, 101)})},
      {"registeremp",
       {{"", "Enter employee name : "},
        {"Eve\n", "Enter employee user name : "},
        {"eve\n", "Enter employee password : "},
        {"pw\n", "Enter employee id : "},
        {"7 \n", "Enter dob : "},
        {"5-3-1999\n", empSaved},
        {"n\n", ""}},
       test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1999}, 7))},
      {"bookEntry",
       {{"", "Enter book name : "},
        {"C++\n", "Enter author : "},
        {"Bjarne\n", "Enter isbn : "},
        {"978-0\n", "Enter quatity : "},
        {"0\n", "Enter cost per unit : "},
        {"12.5\n", bookSaved},
        {"n\n", ""}},
       test::bytesOf(test::book("C++", "Bjarne", "978-0", 0, 12.5f))},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    PipeSession session({c.form}, dir.path());
    for (const Step& step : c.steps) {
      session.type(step.typed);
      if (!step.shown.empty()) {
        EXPECT_EQ(session.readUntil(step.shown), step.shown) << c.form << " after \"" << visible(step.typed) << "\"";
      }
    }
    session.endInput();
    EXPECT_EQ(session.readToEnd(), "") << c.form;
    EXPECT_EQ(session.wait(), 0) << c.form;
    EXPECT_EQ(test::readFile(dir.file(fileOf(c.form))), c.file) << c.form;
  }
}

TEST(EntryForms, BookQuantityAndCostAreStoredAsLittleEndianBytes) {
  test::TempDir dir;
  runForm(dir, "bookEntry", "C++\nBjarne\n978-0\n0\n12.5\nn\n");
  std::string stored = test::readFile(dir.file("book_rec.dat"));
  ASSERT_EQ(stored.size(), 68u);
  EXPECT_EQ(stored.substr(60), std::string("\x00\x00\x00\x00\x00\x00\x48\x41", 8));
}

TEST(EntryForms, SaveWhatWasTyped) {
  check({
      {"registerstu", "Ann\nann\npw\n20 3 101\ny\nBob\nbob\nsecret\n21\n4\n102\nn\n", stuPass + stuPass,
       test::bytesOf(std::vector{test::student("Ann", "ann", "pw", 20, 3, 101),
                                 test::student("Bob", "bob", "secret", 21, 4, 102)})},
      // Texts are kept as typed, blanks included; blank lines before a
      // number are passed over, blanks after it too.
      {"registerstu", "Ann Lee\n  ann \n p \n\n  \n+1\t \n+2 3 \r\nn\n", stuPass,
       test::bytesOf(test::student("Ann Lee", "  ann ", " p ", 1, 2, 3))},
      // Date variants: blanks after a hyphen, leading zeros, a leap day.
      // " y" ends the form.
      {"registeremp", "A\na\np\n7\n5- 3- 1999\nyes\nB\nb\nq\n8\n05-03-2020\ny\nC\nc\nr\n9\n29-2-2000\n y\nD\n",
       empPass + empPass + empPass,
       test::bytesOf(std::vector{test::employee("A", "a", "p", {5, 3, 1999}, 7),
                                 test::employee("B", "b", "q", {5, 3, 2020}, 8),
                                 test::employee("C", "c", "r", {29, 2, 2000}, 9)})},
      {"bookEntry", "T\nA\nI\n0\n0\nYes\nU\n\nJ\n3\n1e2\n\n", bookPass + bookPass,
       test::bytesOf(std::vector{test::book("T", "A", "I", 0, 0.0f), test::book("U", "", "J", 3, 100.0f)})},
  });
}

// Input that ends mid-record appends nothing of that record and keeps the
// earlier ones; at the question it means no; a last line without a line
// break is still an answer. The form always ends.
TEST(EntryForms, EndOfInputSavesOnlyCompleteRecords) {
  const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
  check({
      {"registerstu", "", "Enter student name : ", ""},
      {"registerstu", "Ann\nann\n", "Enter student name : Enter student user name : Enter student password : ", ""},
      {"registerstu", "Ann\nann\npw\n\n  \n",
       "Enter student name : Enter student user name : Enter student password : Enter student age : ", ""},
      {"registerstu", "Ann\nann\npw\n20 3 101\ny\nBob\nbob\npw2\n22\n",
       stuPass + "Enter student name : Enter student user name : Enter student password : Enter student age : "
                 "Enter student semester : ",
       ann},
      {"registerstu", "Ann\nann\npw\n20 3 101\n", stuPass, ann},
      {"registerstu", "Ann\nann\npw\n20 3 101", stuPass, ann},
      {"registerstu", "Ann\nann\npw\n20 3 101\ny", stuPass + "Enter student name : ", ann},
      {"registeremp", "Eve\neve\npw\n7\n", empPrompts, ""},
      {"registeremp", "Eve\neve\npw\n7\n5-3-1999", empPass,
       test::bytesOf(test::employee("Eve", "eve", "pw", {5, 3, 1999}, 7))},
      {"bookEntry", "T\nA", "Enter book name : Enter author : Enter isbn : ", ""},
      {"bookEntry", "T\nA\nI\n3\n", bookPrompts, ""},
      {"bookEntry", "T\nA\nI\n3\n2.5", bookPass, test::bytesOf(test::book("T", "A", "I", 3, 2.5f))},
  });
}

// A text answer of 20 characters or more is refused where its field holds
// no more; 19 fit. From a pipe the
// refusal ends the form, however long the line, and asks nothing more: the
// later lines are never taken for later questions.
TEST(EntryForms, OverLongAnswersEndTheFormFromAPipe) {
  const std::string name19 = "ABCDEFGHIJKLMNOPQRS";
  const struct {
    std::string form, input, shown, err;
  } cases[] = {
      {"registerstu", name19 + "\n" + std::string(100000, 'v') + "\nu\np\n1 2 3\nn\n",
       "Enter student name : Enter student user name : ",
       "library-op: line 2 (student user name): \"" + std::string(40, 'v') +
           "...\" is too long: at most 19 characters\n"},
      {"bookEntry", "T\nA\n" + std::string(21, 'i') + "\n" + name19 + "\n4\n1\nn\n",
       "Enter book name : Enter author : Enter isbn : ",
       "library-op: line 3 (book ISBN): \"" + std::string(21, 'i') + "\" is too long: at most 19 characters\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::Result result = test::operation(dir, {c.form}, c.input);
    EXPECT_EQ(result.out, c.shown) << c.form;
    EXPECT_EQ(result.err, c.err) << c.form;
    EXPECT_EQ(result.status, 1) << c.form;
    EXPECT_EQ(test::readFile(dir.file(fileOf(c.form))), "") << c.form;
  }
}

// A record that cannot be saved is never asked for: the form says so on
// standard error before its first question, and ends. A directory in the
// file's place cannot be written, whoever runs the test.
TEST(EntryForms, RecordThatCannotBeSavedIsNotAskedFor) {
  for (std::string form : {"registerstu", "registeremp", "bookEntry"}) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file(fileOf(form)));
    test::Result result = test::operation(dir, {form}, "Ann\n");
    EXPECT_EQ(result.out, "") << form;
    EXPECT_EQ(result.err, "library-op: cannot write in the data folder " +
                              std::filesystem::canonical(dir.path()).string() + ": " + fileOf(form) +
                              " is not a regular file\n")
        << form;
    EXPECT_EQ(result.status, 1) << form;
  }
}

// A form holds no lock while it waits for answers: a second console's form
// saves at once while the first one, which has saved a record already, is
// halfway through the next.
TEST(EntryForms, SecondConsoleIsNotKeptWaitingByAnOpenForm) {
  test::TempDir dir;
  test::PtySession first(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  first.readUntil("Enter student name : ");
  first.type("Cid\ncid\npc\n22 5 103\n");
  first.readUntil("Student registered successfully...");
  first.type("y\n");
  first.readUntil("Enter student name : ");
  first.type("Ann\nann\n");
  first.readUntil("Enter student password : ");
  test::PtySession second(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  second.readUntil("Enter student name : ");
  second.type("Bob\nbob\npb\n21 4 102\nn\n");
  second.readToEnd();
  EXPECT_EQ(second.wait(), 0);
  first.type("pa\n20 3 101\nn\n");
  first.readToEnd();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")),
            test::bytesOf(std::vector{test::student("Cid", "cid", "pc", 22, 5, 103),
                                      test::student("Bob", "bob", "pb", 21, 4, 102),
                                      test::student("Ann", "ann", "pa", 20, 3, 101)}));
}
