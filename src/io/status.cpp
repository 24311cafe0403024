/*
 * Makes statuses, adds context as they pass up through callers, and turns them into one line of
 * text. `in` and `doing` fill only empty fields, so the step nearest the failure decides what is
 * named. `words` chooses whether anything is said, `message` builds the sentence and `reason`
 * supplies its end.
 */
#include "io/status.h"

#include <errno.h>

#include <cstring>

namespace lib {

Status Status::fromErrno(int error, std::string file) {
  Status status(error == ENOENT ? Code::notFound : Code::systemError, std::move(file));
  // Kept for ENOENT too, so `reason` can give the system's text instead of plain "not found".
  status.error_ = error;
  return status;
}

Status Status::in(std::string_view file) && {
  if (!ok() && file_.empty()) file_ = file;
  return std::move(*this);
}

Status Status::doing(std::string_view doing, std::string_view target) && {
  // `doing_` alone guards both fields, so an action is never paired with another call's target.
  if (!ok() && doing_.empty()) {
    doing_ = doing;
    target_ = target;
  }
  return std::move(*this);
}

std::string Status::words() const {
  switch (code_) {
    case Code::ok:
    case Code::notFound:
    case Code::told:
    case Code::ended:
      return {};
    case Code::refused:
      return words_;
    default:
      if (doing_.empty()) return message("read", file_);
      return message(doing_, target_);
  }
}

std::string Status::reason() const {
  switch (code_) {
    case Code::ok:
      return "no error";
    case Code::notFound:
      return error_ ? std::strerror(error_) : "not found";
    case Code::systemError:
      return std::strerror(error_);
    case Code::notRegularFile:
      return "not a regular file";
    case Code::changedWhileRead:
      return "it changed while it was read";
    case Code::manyLinks:
      return "another name is linked to it";
    case Code::unusableJournal:
      return "it holds an unfinished change that cannot be applied (see 'library-op recover')";
    case Code::outOfMemory:
      return "not enough memory";
    case Code::refused:
      return words_;
    case Code::told:
      return "said above";
    case Code::ended:
      return "the input ended";
  }
  return {};
}

std::string Status::message(std::string_view doing, std::string_view fileName) const {
  if (code_ == Code::outOfMemory) return "not enough memory to " + std::string(doing) + " " + std::string(fileName);
  std::string text = "could not ";
  text += doing;
  text += ' ';
  text += fileName;
  text += ": ";
  // With target "a" and `file_` "b" this gives "could not DOING a: b: REASON"; equal names are
  // said once.
  if (!file_.empty() && file_ != fileName) {
    text += file_;
    text += ": ";
  }
  text += reason();
  if (maybeStored_) text += " (the change may be stored: the next start will finish or undo it)";
  return text;
}

Status couldNot(Status status, std::string_view doing, std::string_view target) {
  // `words` is empty for not found, so the sentence is built now, while the errno and file are
  // still there, and carried as a refusal.
  if (status.isNotFound()) return Status::refusal(status.message(doing, target));
  return std::move(status).doing(doing, target);
}

}  // namespace lib
