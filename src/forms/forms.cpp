#include "forms/forms.h"

#include <span>
#include <string_view>
#include <variant>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "records/file.h"

namespace lib {
namespace {

enum class Echo { shown, hidden };
enum class Discard { no, yes };

// One prompt of a form: what to ask, which field the answer fills (its type
// chooses the read), and whether the rest of the line is thrown away after.
template <class R> struct Question {
  std::string_view prompt;
  std::variant<TextField R::*, std::int32_t R::*, float R::*, date R::*> field;
  Discard discard;
  Echo echo = Echo::shown;
};

template <class R> struct Form {
  std::span<const Question<R>> questions;
  std::string_view saved;    // the success message
  std::string_view askMore;  // asked after each record
};

enum class Answer { given, again, ended };

// Writes the question's prompt and reads its field.
template <class R> Answer askOnce(const Question<R>& question, R& record) {
  return std::visit(
      [&](auto field) {
        using Field = std::remove_cvref_t<decltype(record.*field)>;
        if constexpr (std::is_same_v<Field, TextField>) {
          std::optional<Line> line;
          if (question.echo == Echo::hidden) {
            line = readPassword(question.prompt);
          } else {
            out::text(question.prompt);
            line = readLine();
          }
          if (!line) return Answer::ended;
          if (line->tooLong) {
            out::text("Too long: at most 19 bytes. Please try again ..\n");
            return Answer::again;
          }
          record.*field = line->text;
          return Answer::given;
        } else {
          out::text(question.prompt);
          Read read = Read::endOfInput;
          if constexpr (std::is_same_v<Field, std::int32_t>) {
            read = readInt(record.*field);
          } else if constexpr (std::is_same_v<Field, float>) {
            read = readFloat(record.*field);
          } else {
            static_assert(std::is_same_v<Field, date>, "a field with no read");
            read = readDate(record.*field);
          }
          return read == Read::endOfInput ? Answer::ended : Answer::given;
        }
      },
      question.field);
}

// Asks one question until it has an answer; false when input ended first.
template <class R> bool ask(const Question<R>& question, R& record) {
  Answer answer;
  while ((answer = askOnce(question, record)) == Answer::again) {
  }
  if (answer == Answer::ended) return false;
  if (question.discard == Discard::yes) discardPendingInput();
  return true;
}

template <class R> void run(const Form<R>& form) {
  Appender<R> file;
  bool more = true;
  while (more) {
    R record{};  // every pass starts from zeros: nothing leaks from the last record
    for (const Question<R>& question : form.questions) {
      if (!ask(question, record)) return;  // input ended: this record is not saved
    }
    Status status = file.append(record, [&] {
      out::text(form.saved);
      out::text("\n");
      out::flush();
    });
    if (!status.ok()) {
      reportFailure(status.message("save the record to", R::fileName));
      return;
    }
    out::text(form.askMore);
    more = readAnswer();
    discardPendingInput();
  }
}

constexpr Question<student> studentQuestions[] = {
    {"Enter student name : ", &student::name, Discard::yes},
    {"Enter student user name : ", &student::username, Discard::no},
    {"Enter student password : ", &student::password, Discard::yes, Echo::hidden},
    {"Enter student age : ", &student::age, Discard::no},
    {"Enter student semester : ", &student::semester, Discard::no},
    {"Enter student enroll no : ", &student::enrollNo, Discard::yes},
};

constexpr Question<employee> employeeQuestions[] = {
    {"Enter employee name : ", &employee::name, Discard::yes},
    {"Enter employee user name : ", &employee::username, Discard::no},
    {"Enter employee password : ", &employee::password, Discard::yes, Echo::hidden},
    {"Enter employee id : ", &employee::empId, Discard::yes},
    {"Enter dob : ", &employee::dob, Discard::yes},
};

constexpr Question<book> bookQuestions[] = {
    {"Enter book name : ", &book::name, Discard::yes},
    {"Enter author : ", &book::author, Discard::no},
    {"Enter isbn : ", &book::isbn, Discard::yes},
    {"Enter quatity : ", &book::quantity, Discard::yes},
    {"Enter cost per unit : ", &book::costPerUnit, Discard::yes},
};

}  // namespace

void registerstu() {
  run<student>({studentQuestions, "Student registered successfully...", "Do you want to register more ? [y/N] "});
}

void registeremp() {
  run<employee>({employeeQuestions, "Employee registered successfully...", "Do you want to register more ? [y/N] "});
}

void bookEntry() {
  run<book>({bookQuestions, "Book details saved successfully...", "Do you want to save more ? [y/N] "});
}

}  // namespace lib
