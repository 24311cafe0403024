#include "console/editing.h"

#include <errno.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/process.h"
#include "console/terminal.h"

namespace lib::editing {
namespace {

// A byte that is not part of a well-formed UTF-8 character travels through
// the editor as one of these code points, which UTF-8 never decodes to, and
// comes back out as the same byte.
constexpr wchar_t escapedBase = 0xdc00;

EditLine* editor = nullptr;
HistoryW* history = nullptr;
std::wstring prompt;
std::string rest;  // the part of the last line that did not fit
std::string held;  // read too far while decoding
std::span<const std::string_view> completions;
Codes codes;
volatile sig_atomic_t resized = 0;
int readError = 0;  // of the line being edited; 0 when none

extern "C" void noteResize(int) { resized = 1; }

wchar_t* showPrompt(EditLine*) { return prompt.data(); }

// One byte of standard input: 1, 0 at its end, -1 after an error. After a
// stop or a resize the editor sets its mode again and redraws the line. The
// signals wait while that is looked at and are let in only by the wait for
// input itself, so a stop that lands between two reads (while a key is
// echoed, say) redraws at once rather than at the next key.
int readByte(EditLine* line, unsigned char& byte) {
  if (!held.empty()) {
    byte = static_cast<unsigned char>(held.front());
    held.erase(0, 1);
    return 1;
  }
  sigset_t all, before;
  ::sigfillset(&all);
  for (;;) {
    ::sigprocmask(SIG_BLOCK, &all, &before);
    // The shell put its own settings back while the program was stopped.
    const bool continued = EditorHold::takeContinued();
    const bool resize = resized;
    resized = 0;
    int ready = 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (!continued && !resize) ready = ::ppoll(&input, 1, nullptr, &before);
    const int pollError = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (continued) {
      el_set(line, EL_PREP_TERM, 0);
      el_set(line, EL_PREP_TERM, 1);
    }
    if (resize) el_resize(line);
    if (continued || resize) {
      // The redraw starts where the editor believes the cursor to be, at
      // the start of the line; a key echoed before the stop may have moved it.
      std::fputs("\r", stdout);
      el_set(line, EL_REFRESH);
      continue;
    }
    if (ready < 0) {
      if (pollError == EINTR) continue;
      readError = errno = pollError;
      return -1;
    }
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR && errno != EAGAIN) {  // EAGAIN: left non-blocking by another program
      readError = errno;
      return -1;
    }
  }
}

int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead < 0xe0) return 2;
  if (lead >= 0xe0 && lead < 0xf0) return 3;
  if (lead >= 0xf0 && lead < 0xf5) return 4;
  return 0;  // a continuation byte, or a lead no character starts with
}

// The character that `lead`, the first byte of a sequence of `length`, and
// the bytes `following` it encode; nothing unless they are one well-formed
// UTF-8 character: overlong forms, surrogates and values past Unicode are
// none.
std::optional<char32_t> characterOf(unsigned char lead, int length, std::string_view following) {
  if (length == 1) return lead;
  if (length == 0 || following.size() != static_cast<std::size_t>(length - 1)) return std::nullopt;
  char32_t value = lead & (0x7f >> length);
  for (char next : following) {
    if ((static_cast<unsigned char>(next) & 0xc0) != 0x80) return std::nullopt;
    value = value << 6 | (static_cast<unsigned char>(next) & 0x3f);
  }
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || (value >= 0xd800 && value < 0xe000) || value > 0x10ffff) return std::nullopt;
  return value;
}

// Decodes UTF-8 by hand rather than through the locale, so that no byte
// typed is ever lost or changed on its way through the editor.
int readCharacter(EditLine* line, wchar_t* character) {
  unsigned char lead;
  if (int got = readByte(line, lead); got <= 0) return got;
  int length = sequenceLength(lead);
  *character = escapedBase + lead;  // unless a whole character follows
  if (length == 1) *character = lead;
  if (length <= 1) return 1;
  std::string following;
  for (int i = 1; i < length; ++i) {
    unsigned char next;
    if (readByte(line, next) <= 0) break;
    following += static_cast<char>(next);
    if ((next & 0xc0) != 0x80) break;
  }
  if (std::optional<char32_t> value = characterOf(lead, length, following)) {
    *character = static_cast<wchar_t>(*value);
  } else {
    held.insert(0, following);  // the lead alone is escaped; the rest is read again
  }
  return 1;
}

// The bytes of an edited line: each character in UTF-8, each escaped byte as
// itself.
void appendBytes(std::string& bytes, const wchar_t* text, int count) {
  for (int i = 0; i < count; ++i) {
    auto c = static_cast<char32_t>(text[i]);
    if (c >= escapedBase + 0x80 && c <= escapedBase + 0xff) {
      bytes += static_cast<char>(c - escapedBase);
    } else if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xc0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xe0 | c >> 12);
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      bytes += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      bytes += static_cast<char>(0xf0 | c >> 18);
      bytes += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      bytes += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
}

// The prompt as the editor shows and measures it, in characters: the
// program's own text and stored text masked as the console shows it
// ("Name [Chloé]: "), decoded from UTF-8. A byte that is no part of a
// character shows as '?', as a masked text shows it.
std::wstring widened(std::string_view text) {
  std::wstring wide;
  for (std::size_t at = 0; at < text.size();) {
    auto lead = static_cast<unsigned char>(text[at]);
    int length = sequenceLength(lead);
    std::string_view following = text.substr(at + 1, length > 1 ? static_cast<std::size_t>(length - 1) : 0);
    std::optional<char32_t> character = characterOf(lead, length, following);
    wide += character ? static_cast<wchar_t>(*character) : L'?';
    at += character ? static_cast<std::size_t>(length) : 1;
  }
  return wide;
}

// What Tab may finish the first word typed before the cursor as: the words
// of `completions` it begins, then the range of the codes it begins; none
// once the cursor is past the first word.
struct Candidates {
  std::string typed;
  std::vector<std::string_view> words;
  std::span<const std::string_view> codes;
  std::size_t count() const { return words.size() + codes.size(); }
};

Candidates candidates(EditLine* line) {
  Candidates found;
  const LineInfoW* info = el_wline(line);
  appendBytes(found.typed, info->buffer, static_cast<int>(info->cursor - info->buffer));
  if (found.typed.find_first_of(" \t") != std::string::npos) return found;
  for (std::string_view word : completions)
    if (word.starts_with(found.typed)) found.words.push_back(word);
  if (!codes) return found;
  std::span<const std::string_view> known = codes();
  auto from = std::lower_bound(known.begin(), known.end(), std::string_view(found.typed));
  auto to = std::partition_point(from, known.end(), [&](std::string_view c) { return c.starts_with(found.typed); });
  found.codes = {from, to};
  return found;
}

std::string_view sharedStart(std::string_view a, std::string_view b) {
  std::size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
  return a.substr(0, same);
}

// The start that every candidate shares: in a sorted range, the first and
// the last share what all of them do.
std::string_view sharedStart(const Candidates& found) {
  std::string_view shared = found.words.empty() ? found.codes.front() : found.words.front();
  for (std::string_view word : found.words) shared = sharedStart(shared, word);
  if (!found.codes.empty()) shared = sharedStart(sharedStart(shared, found.codes.front()), found.codes.back());
  return shared;
}

// More than fit a screen are not all listed.
constexpr std::size_t mostListed = 40;

// The candidates on lines of their own below the line typed. The editor has
// the terminal in its own mode, where a line feed only moves down.
void list(const Candidates& found) {
  std::vector<std::string_view> shown(found.words);
  for (std::size_t i = 0; i < found.codes.size() && shown.size() < mostListed; ++i) shown.push_back(found.codes[i]);
  std::string listed = "\r\n";
  for (std::size_t i = 0; i < shown.size(); ++i) listed.append(shown[i]).append(i + 1 == shown.size() ? "\r\n" : "  ");
  if (shown.size() < found.count()) listed.append("(").append(std::to_string(found.count())).append(" in all)\r\n");
  std::fputs(listed.c_str(), stdout);
}

unsigned char complete(EditLine* line, int) {
  Candidates found = candidates(line);
  if (found.count() == 0) return CC_ERROR;
  std::string added(sharedStart(found).substr(found.typed.size()));
  if (found.count() == 1) added += ' ';
  if (added.empty()) {
    list(found);
    return CC_REDISPLAY;
  }
  el_winsertstr(line, widened(added).c_str());
  return CC_REFRESH;
}

void bindCompletion() {
  el_wset(editor, EL_ADDFN, L"library-complete", L"complete the first word", complete);
  el_wset(editor, EL_BIND, L"^I", L"library-complete", nullptr);
}

void start() {
  // The locale says how characters are shown, never what is stored. In a
  // locale of single bytes (C, POSIX) the editor would refuse the letters
  // past ASCII that the UTF-8 decoding above hands it: those take UTF-8's.
  std::setlocale(LC_CTYPE, "");
  if (std::string_view(::nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  editor = el_init_fd(std::string(programName()).c_str(), stdin, stdout, stderr, STDIN_FILENO, STDOUT_FILENO,
                      STDERR_FILENO);
  if (!editor) return;
  history = history_winit();
  HistEventW event;
  history_w(history, &event, H_SETSIZE, 500);
  history_w(history, &event, H_SETUNIQUE, 1);
  el_wset(editor, EL_HIST, history_w, history);
  el_wset(editor, EL_EDITOR, L"emacs");
  el_wset(editor, EL_PROMPT, showPrompt);
  el_wset(editor, EL_GETCFN, readCharacter);
  // Typed ahead in the editor's mode, a line feed must stay one: a password
  // read after it reads by whole lines, and a carriage return ends none.
  el_wset(editor, EL_SETTY, L"-d", L"-inlcr", nullptr);
  // Home, End and Delete as the usual terminals send them, whatever TERM
  // says: a wrong TERM must not turn them into data.
  const wchar_t* keys[][2] = {
      {L"\\e[H", L"ed-move-to-beg"},  {L"\\eOH", L"ed-move-to-beg"},  {L"\\e[1~", L"ed-move-to-beg"},
      {L"\\e[7~", L"ed-move-to-beg"}, {L"\\e[F", L"ed-move-to-end"},  {L"\\eOF", L"ed-move-to-end"},
      {L"\\e[4~", L"ed-move-to-end"}, {L"\\e[8~", L"ed-move-to-end"}, {L"\\e[3~", L"ed-delete-next-char"}};
  for (const auto& key : keys) el_wset(editor, EL_BIND, key[0], key[1], nullptr);
  if (!completions.empty() || codes) bindCompletion();
}

}  // namespace

bool active() {
  static const bool atTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  return atTerminal;
}

ssize_t read(char* into, std::size_t room, std::string_view promptText) {
  if (rest.empty()) {
    EditorHold hold;
    if (!editor) start();
    if (!editor) return -1;
    prompt = widened(promptText);
    struct sigaction onResize {
    }, previous;
    onResize.sa_handler = noteResize;  // no restart: the read stops to redraw
    ::sigaction(SIGWINCH, &onResize, &previous);
    int count = 0;
    readError = 0;
    const wchar_t* line = el_wgets(editor, &count);
    ::sigaction(SIGWINCH, &previous, nullptr);
    // A line a failed read cut short is no line, whatever the editor makes
    // of it.
    if (readError != 0) {
      errno = readError;
      return -1;
    }
    if (!line || count <= 0) return count < 0 ? -1 : 0;
    appendBytes(rest, line, count);
    std::wstring entry(line, static_cast<std::size_t>(count));
    while (!entry.empty() && entry.back() == L'\n') entry.pop_back();
    HistEventW event;
    if (!entry.empty()) history_w(history, &event, H_ENTER, entry.c_str());
  }
  std::size_t size = std::min(room, rest.size());
  std::memcpy(into, rest.data(), size);
  rest.erase(0, size);
  return static_cast<ssize_t>(size);
}

void completeFirstWordFrom(std::span<const std::string_view> words) {
  completions = words;
  if (editor && !completions.empty()) bindCompletion();
}

void completeCodesFrom(Codes given) {
  codes = std::move(given);
  if (editor && codes) bindCompletion();
}

}  // namespace lib::editing
