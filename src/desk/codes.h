// The codes the desk knows, for Tab to complete at a terminal: every
// student's enrolment number and every book's ISBN as the catalogue stores
// it. They are read when first asked for and kept, and brought up to date
// from the files' marks at each later asking: the records appended since
// are read, and a file put in the place of the one read is read again. No
// edit changes a key in place, so a mark that stays the same keeps them
// right. They only suggest: a completed code is a line like any typed one,
// looked up afresh when the step runs.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/committed.h"

namespace lib {

class KnownCodes {
 public:
  // Sorted, each once; as the files are now, or as last read when one cannot
  // be read (a suggestion is not worth an error at a Tab). Valid until the
  // next call.
  std::span<const std::string_view> now();

  // One file's codes and the mark they were read up to.
  struct OfFile {
    FileMark mark;
    std::deque<std::string> texts;        // the codes of each read, end to end
    std::vector<std::string_view> codes;  // into `texts`, sorted, each once
  };

 private:
  OfFile students_, books_;
  std::vector<std::string_view> all_;  // both files' merged
};

}  // namespace lib
