#include "forms/forms.h"

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "fields/ask.h"
#include "files/scanner.h"
#include "folder/folder.h"
#include "journal/operation.h"
#include "texts/texts.h"

namespace lib {
namespace {

enum class Echo { shown, hidden };
enum class Discard { no, yes };

// One prompt of a form: what to ask, which field the answer fills (its type
// chooses the read, its rule what the read takes), and whether the rest of
// the line is thrown away after.
template <class R> struct Question {
  std::string_view prompt;
  std::variant<TextField R::*, std::int32_t R::*, float R::*, date R::*> field;
  const fields::Rule* rule;
  Discard discard;
  Echo echo = Echo::shown;
  std::int32_t whole = 0;  // the whole text the answer is, if it has one (texts/texts.h)
};

template <auto member, class R = typename MemberOf<member>::record>
constexpr Question<R> question(std::string_view prompt, Discard discard, Echo echo = Echo::shown) {
  return {prompt, member, &fields::ruleOf<member>, discard, echo, texts::wholeOf<member>};
}

template <class R> struct Form {
  std::span<const Question<R>> questions;
  std::string_view saved;    // the success message
  std::string_view askMore;  // asked after each record
};

// Asks one question until the rule takes its answer (ok); otherwise what
// the form ends in: not found (nothing to say) when input ended, told when
// an answer was refused from a pipe (said), or why a file could not be
// read. At a terminal a key already taken is asked again at once; from a pipe it is
// refused when the record is saved, where it is looked for anyway.
template <class R> Status ask(const Question<R>& question, R& record, fields::Typed& typed) {
  Status failure;
  fields::Asked asked;
  do {
    asked = std::visit(
        [&](auto field) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record.*field)>, TextField>) {
            return fields::readText(*question.rule, question.prompt, question.echo == Echo::hidden, record.*field,
                                    typed);
          } else {
            // Only a number read that no discard follows leaves the numbers
            // typed ahead to the next question.
            return fields::readValue(*question.rule, question.prompt, record.*field, question.discard == Discard::no,
                                     typed);
          }
        },
        question.field);
    if (asked == fields::Asked::given && atTerminal()) {
      char bytes[R::size];
      encode(record, bytes);
      asked = fields::checkKey(*question.rule, bytes, -1, typed, failure);
    }
  } while (asked == fields::Asked::again);
  if (asked == fields::Asked::ended) return Status::ended();
  if (asked == fields::Asked::refused) return Status::told();
  if (asked == fields::Asked::failed) return failure;
  if (question.discard == Discard::yes) discardPendingInput();
  return {};
}

// Appends the record, unless one of its keys is taken. The keys are looked
// for under the writers' lock, so that two consoles never both store one:
// from a pipe always, at a terminal when another console has written since
// `checked` (the questions found them free before). Ok when stored.
template <class R>
Status save(const Form<R>& form, const R& record, std::span<const fields::Typed> typed, const FileMark& checked) {
  char bytes[R::size];
  encode(record, bytes);
  Operation operation;
  Status status = operation.status();
  if (status.ok() && (!atTerminal() || markOf(R::fileName) != checked)) {
    for (std::size_t i = 0; i < form.questions.size(); ++i) {
      const fields::Rule& rule = *form.questions[i].rule;
      if (!rule.taken) continue;
      bool taken = false;
      status = rule.taken(bytes, -1, taken);
      if (!status.ok()) break;
      if (!taken) continue;
      if (atTerminal())
        return Status::refusal("the " + std::string(rule.name) +
                               " was given to another record at another console meanwhile: nothing was saved");
      // From a pipe the refusal is the question's own, said there.
      fields::refuse(rule, typed[i], fields::takenRefusal(rule));
      return Status::told();
    }
    if (!status.ok()) return couldNot(std::move(status), "read", R::fileName);
  }
  // The whole titles and names the record's fields keep only the start of.
  texts::WholeTextChanges wholes;
  for (std::size_t i = 0; status.ok() && i < form.questions.size(); ++i)
    if (form.questions[i].whole) status = wholes.set(record, form.questions[i].whole, typed[i].text);
  if (status.ok()) {
    operation.append(R::fileName, R::size, R::fileMode, {bytes, R::size});
    wholes.planInto(operation);
    status = operation.commit([&] {
      out::text(form.saved);
      out::text("\n");
      out::flush();
    });
  }
  return couldNot(std::move(status), "save the record to", R::fileName);
}

template <class R> Status run(const Form<R>& form) {
  if (Status status = folderWritable({R::fileName, wholeText::fileName}); !status.ok()) return status;
  Appender<R> file;  // the file exists from the moment the form opens
  bool more = true;
  while (more) {
    R record{};  // every pass starts from zeros: nothing leaks from the last record
    std::vector<fields::Typed> typed(form.questions.size());
    const FileMark checked = markOf(R::fileName);
    for (std::size_t i = 0; i < form.questions.size(); ++i) {
      if (Status asked = ask(form.questions[i], record, typed[i]); !asked.ok())
        return asked;  // this record is not saved
    }
    if (Status saved = save(form, record, typed, checked); !saved.ok()) return saved;
    out::text(form.askMore);
    more = readAnswer();
    discardPendingInput();
  }
  return {};
}

constexpr Question<student> studentQuestions[] = {
    question<&student::name>("Enter student name : ", Discard::yes),
    question<&student::username>("Enter student user name : ", Discard::no),
    question<&student::password>("Enter student password : ", Discard::yes, Echo::hidden),
    question<&student::age>("Enter student age : ", Discard::no),
    question<&student::semester>("Enter student semester : ", Discard::no),
    question<&student::enrollNo>("Enter student enroll no : ", Discard::yes),
};

constexpr Question<employee> employeeQuestions[] = {
    question<&employee::name>("Enter employee name : ", Discard::yes),
    question<&employee::username>("Enter employee user name : ", Discard::no),
    question<&employee::password>("Enter employee password : ", Discard::yes, Echo::hidden),
    question<&employee::empId>("Enter employee id : ", Discard::yes),
    question<&employee::dob>("Enter dob : ", Discard::yes),
};

constexpr Question<book> bookQuestions[] = {
    question<&book::name>("Enter book name : ", Discard::yes),
    question<&book::author>("Enter author : ", Discard::no),
    question<&book::isbn>("Enter isbn : ", Discard::yes),
    question<&book::quantity>("Enter quatity : ", Discard::yes),
    question<&book::costPerUnit>("Enter cost per unit : ", Discard::yes),
};

}  // namespace

Status registerstu() {
  return run<student>(
      {studentQuestions, "Student registered successfully...", "Do you want to register more ? [y/N] "});
}

Status registeremp() {
  return run<employee>(
      {employeeQuestions, "Employee registered successfully...", "Do you want to register more ? [y/N] "});
}

Status bookEntry() {
  return run<book>({bookQuestions, "Book details saved successfully...", "Do you want to save more ? [y/N] "});
}

}  // namespace lib
