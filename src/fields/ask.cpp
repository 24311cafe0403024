#include "fields/ask.h"

#include <type_traits>

#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "console/text.h"
#include "io/io.h"

namespace lib::fields {
namespace {

Read readInto(std::int32_t& value) { return readInt(value); }
Read readInto(float& value) { return readFloat(value); }
Read readInto(date& value) { return readDate(value); }

// The text typed, without the line break and blanks that end it.
std::string withoutTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return text;
}

template <class V> Asked readAny(const Rule& rule, std::string_view prompt, V& into, bool numbersAhead, Typed& typed) {
  out::text(prompt);
  V value{};
  TypedAnswer answer;
  Read read = readInto(value);
  if (read == Read::endOfInput) return Asked::ended;
  typed.line = inputLine();
  std::string reason;
  if (read == Read::noValue || !answerEnds(numbersAhead)) {
    reason = notA(rule, value);
  } else {
    reason = typedRefusal(rule, value);
    typed.text = answer.text();
    if (reason.empty()) {
      into = value;
      return Asked::given;
    }
  }
  // What was not a value is quoted with the rest of its line.
  takePendingInput();
  if (typed.text.empty()) typed.text = withoutTrailingSpace(answer.text());
  return refuse(rule, typed, reason);
}

}  // namespace

std::string asSentence(std::string_view reason) {
  std::string said(reason.starts_with("is ") ? reason.substr(3) : reason);
  if (!said.empty() && said[0] >= 'a' && said[0] <= 'z') said[0] = static_cast<char>(said[0] - 'a' + 'A');
  return said;
}

Asked refuse(const Rule& rule, const Typed& typed, std::string_view reason, bool secret) {
  if (atTerminal()) {
    out::text(asSentence(reason) + ". Please try again ..\n");
    return Asked::again;
  }
  std::string message = "line " + std::to_string(typed.line) + " (" + std::string(rule.name) + "): ";
  message += secret ? std::string("the answer") : quoted(typed.text, asAnswer);
  message += ' ';
  message += reason;
  // The line is the question's own, said as it is refused; the exit status
  // comes from the told the caller ends its operation in.
  reportNotice(message);
  stopReading();  // a menu around the operation ends too
  return Asked::refused;
}

Asked readText(const Rule& rule, std::string_view prompt, bool secret, TextField& into, Typed& typed) {
  typed.line = inputLine();
  std::optional<Line> line;
  if (secret) {
    line = readPassword(prompt);
  } else {
    out::text(prompt);
    line = readLine();
  }
  if (!line) return Asked::ended;
  typed.text = line->typed;
  // What is kept of a longer line may end in blanks that were not its end:
  // such a line is too long, whatever blanks a code may drop.
  Rule whole = rule;
  whole.code = whole.code && line->typed.size() < Line::kept;
  if (std::string reason = refusal(whole, std::string_view(line->typed)); !reason.empty())
    return refuse(rule, typed, reason, secret);
  // The rule took it, so what it stores fits; a whole title or name is in
  // `typed`, and the field keeps its start.
  into = lib::text::toField(storedText(rule, line->typed));
  return Asked::given;
}

Asked readValue(const Rule& rule, std::string_view prompt, std::int32_t& into, bool numbersAhead, Typed& typed) {
  return readAny(rule, prompt, into, numbersAhead, typed);
}
Asked readValue(const Rule& rule, std::string_view prompt, float& into, bool numbersAhead, Typed& typed) {
  return readAny(rule, prompt, into, numbersAhead, typed);
}
Asked readValue(const Rule& rule, std::string_view prompt, date& into, bool numbersAhead, Typed& typed) {
  return readAny(rule, prompt, into, numbersAhead, typed);
}

Asked checkKey(const Rule& rule, const char* record, off_t except, const Typed& typed, Status& failure) {
  if (!rule.taken) return Asked::given;
  bool taken = false;
  if (Status status = rule.taken(record, except, taken); !status.ok()) {
    // "could not read FILE: REASON", said at the edge; a file not found is
    // said in the same words.
    failure = couldNot(status, "read", status.file());
    return Asked::failed;
  }
  return taken ? refuse(rule, typed, takenRefusal(rule)) : Asked::given;
}

}  // namespace lib::fields
