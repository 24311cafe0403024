// Line editing at a terminal, through libedit.
//
// When standard input and standard output are both terminals, each line is
// read through the editor: Left, Right, Home, End, Backspace and Delete edit
// it, Up and Down recall the lines read so far in this run. The text that the
// program wrote before it asks is the editor's prompt, so that a redrawn line
// shows it. The bytes typed reach the program exactly as they were typed,
// whatever the locale says of them. Elsewhere the editor is never used, nor
// in a build without libedit (editing_absent.cpp), where `active` is false.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace lib::editing {

// Whether lines are read through the editor; decided once, at the first call.
bool active();

// As read(2) of standard input: bytes of an edited line (ended by '\n'),
// shown after `prompt`; 0 when input has ended, -1 with errno set after an
// error (the part of the line typed before it is dropped). A line
// that does not fit in `room` is handed out over the next calls, which then
// show no prompt and wait for nothing.
ssize_t read(char* into, std::size_t room, std::string_view prompt);

// From now on Tab completes the first word of the line from `words`, which
// must outlive the run: a word that only one of them starts with is
// finished (a blank after it); with several, the part they share is added,
// and a second Tab with nothing to add lists them. Before, and without it,
// Tab is typed into the line as any key is.
void completeFirstWordFrom(std::span<const std::string_view> words);

// The codes Tab completes beside those words: asked at each Tab, it gives
// the codes known then, sorted and each once (it may read them first). Only
// the range of them that starts with the word typed is looked at, so that a
// Tab stays quick among millions; a list of more than a screenful shows its
// first ones and how many there are in all.
using Codes = std::function<std::span<const std::string_view>()>;
void completeCodesFrom(Codes codes);

}  // namespace lib::editing
