// Crashes at every instant of every writing operation. Each operation runs
// once under strace, which records what it does to the data folder; a
// model of storage then rebuilds, from copies of the folder as it was,
// every state a crash could leave: after any prefix of the calls, with any
// of the changes not yet flushed on storage or not, a pending write torn at
// a sector or page boundary, or its new size on storage before its data.
// After the next start has recovered a state, the operation is whole or
// absent (whole whenever its success message was shown), no earlier record
// has changed, and no record holds zeros or parts of two writes.
//
// The journal names each file it acts on by its device and inode, and the
// next start leaves alone a file that is not the one named. A crash leaves
// the same files in place; the model, which writes each state into a new
// folder, follows which file each name holds (a token per file, moved by a
// rename) and gives the journal of each state the new folder's inodes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/committed.h"
#include "journal/format.h"
#include "journal/operation.h"
#include "records/records.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;  // name in the folder -> bytes; a missing file has no entry
// Which file each name holds: a token per file, the same for the life of
// the file whatever its name.
using Tokens = std::map<std::string, std::uint64_t>;

using test::strace;

struct DataFile {
  const char* name;
  std::size_t recordSize;
};
const DataFile dataFiles[] = {{lib::student::fileName, lib::student::size},
                              {lib::employee::fileName, lib::employee::size},
                              {lib::book::fileName, lib::book::size},
                              {lib::bookStuMap::fileName, lib::bookStuMap::size},
                              {lib::bookStuReturn::fileName, lib::bookStuReturn::size},
                              {lib::hold::fileName, lib::hold::size},

                              {lib::renewal::fileName, lib::renewal::size},
                              {lib::wholeText::fileName, lib::wholeText::size}};

// ---------------------------------------------------------------------------
// The trace: the calls that touch the folder or write to standard output,
// in the order they ran.

struct Call {
  enum Kind { create, write, truncate, remove, rename, sync, syncFolder, output };
  Kind kind;
  std::string file;          // the folder's own name
  std::uint64_t offset = 0;  // where a write lands; a truncation's new size
  std::string bytes;         // a write's data; the text written to standard output
  std::string to;            // a rename's new name
  std::uint64_t token = 0;   // the file a create makes

  Call(Kind kind, std::string file = {}, std::uint64_t offset = 0, std::string bytes = {}, std::string to = {})
      : kind(kind), file(std::move(file)), offset(offset), bytes(std::move(bytes)), to(std::move(to)) {}

  bool changesStorage() const { return kind != sync && kind != syncFolder && kind != output; }
  // What flushes this change: a file's own sync for its data, the folder's
  // for its entries.
  bool flushedBy(const Call& flush) const {
    if (kind == create || kind == remove || kind == rename) return flush.kind == syncFolder;
    return flush.kind == sync && flush.file == file;
  }
};

std::string describe(const Call& call, std::size_t index) {
  std::ostringstream text;
  text << "call " << index << " (";
  switch (call.kind) {
    case Call::create:
      text << "create " << call.file;
      break;
    case Call::write:
      text << "write " << call.bytes.size() << " bytes at " << call.offset << " of " << call.file;
      break;
    case Call::truncate:
      text << "cut " << call.file << " to " << call.offset;
      break;
    case Call::remove:
      text << "remove " << call.file;
      break;
    case Call::rename:
      text << "rename " << call.file << " to " << call.to;
      break;
    case Call::sync:
      text << "flush " << call.file;
      break;
    case Call::syncFolder:
      text << "flush the folder";
      break;
    case Call::output:
      text << "write " << call.bytes.size() << " bytes of output";
      break;
  }
  return text.str() + ")";
}

int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Reads "\x41\x42" (strace -xx) at `at`, moving past it.
std::string quoted(const std::string& text, std::size_t& at) {
  std::string bytes;
  if (text[at] != '"') throw std::runtime_error("no string at: " + text.substr(at, 40));
  for (++at; text[at] != '"'; at += 4) bytes += static_cast<char>(hexDigit(text[at + 2]) * 16 + hexDigit(text[at + 3]));
  ++at;
  if (text.compare(at, 3, "...") == 0) throw std::runtime_error("a string cut short by strace");
  return bytes;
}

// The arguments of a call line as strace writes them: strings decoded,
// descriptors as "3" with their path in `paths`, the rest as written.
struct Line {
  std::string name;
  std::vector<std::string> arguments, paths;
  long result = -1;
  std::string resultPath;
};

Line parseLine(const std::string& text) {
  Line line;
  std::size_t at = text.find('(');
  line.name = text.substr(0, at);
  ++at;
  auto descriptorPath = [&](std::string& path) {
    if (text[at] != '<') return;
    ++at;
    // Paths come hex-escaped; a pipe's or socket's name as it is.
    while (text[at] != '>') {
      if (text[at] == '\\' && text[at + 1] == 'x') {
        path += static_cast<char>(hexDigit(text[at + 2]) * 16 + hexDigit(text[at + 3]));
        at += 4;
      } else {
        path += text[at++];
      }
    }
    ++at;
  };
  while (text[at] != ')') {
    std::string argument, path;
    if (text[at] == '"') {
      argument = quoted(text, at);
    } else {
      while (text[at] != ',' && text[at] != ')' && text[at] != '<') argument += text[at++];
      descriptorPath(path);
    }
    line.arguments.push_back(argument);
    line.paths.push_back(path);
    if (text[at] == ',') at += 2;
  }
  at = text.find(" = ", at) + 3;
  line.result = std::stol(text.substr(at));
  while (at < text.size() && text[at] != ' ' && text[at] != '<') ++at;
  descriptorPath(line.resultPath);
  return line;
}

// How much of a write reaches storage: all of it, or its first bytes up
// to `end` (a tear; none at all when `end` is its offset), with or without
// its new size (the rest reads as zeros).
struct Part {
  std::optional<std::uint64_t> end;
  bool sizeFirst = false;
};

void apply(Files& files, Tokens& tokens, const Call& call, Part part = {}) {
  auto file = files.find(call.file);
  switch (call.kind) {
    case Call::create:
      if (files.emplace(call.file, "").second) tokens[call.file] = call.token;
      break;
    case Call::remove:
      files.erase(call.file);
      tokens.erase(call.file);
      break;
    case Call::rename:
      if (file != files.end()) {
        std::string bytes = std::move(file->second);
        files.erase(file);
        files[call.to] = std::move(bytes);
        std::uint64_t token = tokens[call.file];
        tokens.erase(call.file);
        tokens[call.to] = token;
      }
      break;
    case Call::truncate:
      if (file != files.end()) file->second.resize(call.offset, '\0');
      break;
    case Call::write:
      if (file != files.end()) {  // data written into a file whose entry is lost is lost with it
        std::uint64_t end = part.end.value_or(call.offset + call.bytes.size());
        std::uint64_t size = part.sizeFirst ? call.offset + call.bytes.size() : end;
        if (file->second.size() < size) file->second.resize(size, '\0');
        file->second.replace(call.offset, end - call.offset, call.bytes, 0, end - call.offset);
      }
      break;
    default:
      break;
  }
}

class Trace {
 public:
  Trace(const std::string& folder, const Files& initial, const Tokens& tokens)
      : folder_(folder), live_(initial), liveTokens_(tokens) {}

  void add(const std::string& text) {
    Line line = parseLine(text);
    if (line.result < 0) return;  // a failed call changed nothing
    auto inFolder = [&](const std::string& path, std::string& name) {
      std::filesystem::path p(path);
      if (p.parent_path() != folder_) return false;
      name = p.filename();
      return true;
    };
    std::string name;
    if (line.name == "openat") {
      if (!inFolder(line.resultPath, name)) return;
      int fd = static_cast<int>(line.result);
      appending_[fd] = line.arguments[2].find("O_APPEND") != std::string::npos;
      position_[fd] = 0;
      if (!live_.count(name)) {
        Call create(Call::create, name);
        create.token = nextToken_++;
        record(create);
      }
      if (line.arguments[2].find("O_TRUNC") != std::string::npos) record({Call::truncate, name, 0});
    } else if (line.name == "write" || line.name == "pwrite64") {
      int fd = std::stoi(line.arguments[0]);
      if (fd == 1) {
        calls.push_back({Call::output, "", 0, line.arguments[1].substr(0, line.result)});
        return;
      }
      if (!inFolder(line.paths[0], name)) return;
      std::uint64_t offset;
      if (line.name == "pwrite64") {
        offset = std::stoull(line.arguments[3]);
      } else if (appending_[fd]) {
        offset = live_[name].size();
      } else if (position_.count(fd)) {
        // A deletion's copy, written from the start of its new file: the
        // program seeks nowhere, or the replay below would not match.
        offset = position_[fd];
        position_[fd] += line.result;
      } else {
        throw std::runtime_error("a write at a file position this trace does not follow: " + text);
      }
      record({Call::write, name, offset, line.arguments[1].substr(0, line.result)});
    } else if (line.name == "copy_file_range") {
      // A write of the source's bytes at the target's position, which starts
      // at 0 where it was opened and moves on with each copy.
      std::string from;
      if (!inFolder(line.paths[2], name)) return;
      if (!inFolder(line.paths[0], from) || line.arguments[3] != "NULL")
        throw std::runtime_error("a copy this trace does not follow: " + text);
      int fd = std::stoi(line.arguments[2]);
      std::uint64_t at = std::stoull(line.arguments[1].substr(1));
      record({Call::write, name, position_[fd], live_[from].substr(at, line.result)});
      position_[fd] += line.result;
    } else if (line.name == "ftruncate") {
      if (inFolder(line.paths[0], name)) record({Call::truncate, name, std::stoull(line.arguments[1])});
    } else if (line.name == "fsync" || line.name == "fdatasync") {
      if (line.paths[0] == folder_) {
        calls.push_back(Call(Call::syncFolder));
      } else if (inFolder(line.paths[0], name)) {
        calls.push_back({Call::sync, name});
      }
    } else if (line.name == "unlink" || line.name == "unlinkat") {
      if (inFolder(folder_ + "/" + line.arguments[line.name == "unlink" ? 0 : 1], name)) record({Call::remove, name});
    } else if (line.name == "rename" || line.name == "renameat" || line.name == "renameat2") {
      bool at = line.name != "rename";
      std::string to;
      if (inFolder(folder_ + "/" + line.arguments[at ? 1 : 0], name) &&
          inFolder(folder_ + "/" + line.arguments[at ? 3 : 1], to))
        record({Call::rename, name, 0, "", to});
    }
  }

  // What the folder holds when every change so far is on storage.
  const Files& live() const { return live_; }
  const Tokens& liveTokens() const { return liveTokens_; }

  std::vector<Call> calls;

 private:
  void record(const Call& call) {
    apply(live_, liveTokens_, call);
    calls.push_back(call);
  }

 private:
  std::string folder_;
  Files live_;
  Tokens liveTokens_;
  std::uint64_t nextToken_ = 1000;
  std::map<int, bool> appending_;
  std::map<int, std::uint64_t> position_;
};

// ---------------------------------------------------------------------------
// The crash states of a trace.

struct State {
  Files files;
  Tokens tokens;
  std::size_t prefix;  // calls done before the crash
  std::string how;     // which pending changes reached storage, for a failure message
};

// Every subset of `count` pending changes, or, past `most` of them, none,
// all, each alone and all but each.
std::vector<std::vector<bool>> subsets(std::size_t count, std::size_t most) {
  std::vector<std::vector<bool>> all;
  if (count <= most) {
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
      std::vector<bool> chosen(count);
      for (std::size_t i = 0; i < count; ++i) chosen[i] = (mask >> i) & 1;
      all.push_back(chosen);
    }
    return all;
  }
  all.push_back(std::vector<bool>(count, false));
  all.push_back(std::vector<bool>(count, true));
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<bool> one(count, false), allBut(count, true);
    one[i] = true;
    allBut[i] = false;
    all.push_back(one);
    all.push_back(allBut);
  }
  return all;
}

// A key index or the rebuild that replaces it: a cache that no state
// replayed in a new folder may use (its stamp names the old folder's
// inodes), never flushed, so that its writes, left pending to the end,
// would multiply the states by thousands and test nothing. Its own crashes
// are the killed writer's test below.
bool onKeyIndex(const Call& call) {
  for (const lib::DataFile& file : lib::dataFiles)
    if (file.keyed())
      for (const char* name : {file.indexName, file.indexNewName})
        if (call.file == name || call.to == name) return true;
  return false;
}

std::vector<State> crashStates(const Files& initial, const Tokens& initialTokens, const std::vector<Call>& calls) {
  std::vector<State> states;
  for (std::size_t prefix = 0; prefix <= calls.size(); ++prefix) {
    std::vector<std::size_t> changes, pending;
    for (std::size_t i = 0; i < prefix; ++i) {
      if (!calls[i].changesStorage() || onKeyIndex(calls[i])) continue;
      changes.push_back(i);
      bool flushed = false;
      for (std::size_t j = i + 1; j < prefix && !flushed; ++j) flushed = calls[i].flushedBy(calls[j]);
      if (!flushed) pending.push_back(i);
    }
    // `chosen` says which pending changes reached storage; `torn` (an index
    // into `pending`) the one that reached it only in `part`.
    auto build = [&](const std::vector<bool>& chosen, std::optional<std::size_t> torn, Part part) {
      State state{initial, initialTokens, prefix, ""};
      std::size_t p = 0;
      for (std::size_t i : changes) {
        bool isPending = p < pending.size() && pending[p] == i;
        if (!isPending) {
          apply(state.files, state.tokens, calls[i]);
          continue;
        }
        std::string call = "\n  " + describe(calls[i], i);
        if (torn == p) {
          apply(state.files, state.tokens, calls[i], part);
          if (*part.end == calls[i].offset) {
            state.how += call + ": its new size only, zeros";
          } else {
            state.how += call + ": its bytes up to " + std::to_string(*part.end) +
                         (part.sizeFirst ? ", zeros after" : "");
          }
        } else if (chosen[p]) {
          apply(state.files, state.tokens, calls[i]);
          state.how += call;
        }
        ++p;
      }
      if (state.how.empty()) state.how = " none";
      states.push_back(std::move(state));
    };
    for (const std::vector<bool>& chosen : subsets(pending.size(), 10)) build(chosen, std::nullopt, {});
    for (std::size_t t = 0; t < pending.size(); ++t) {
      const Call& write = calls[pending[t]];
      if (write.kind != Call::write) continue;
      std::vector<Part> parts{{write.offset, true}};
      std::uint64_t end = write.offset + write.bytes.size();
      for (std::uint64_t boundary = (write.offset / 512 + 1) * 512; boundary < end; boundary += 512) {
        parts.push_back({boundary, false});
        parts.push_back({boundary, true});
      }
      for (const Part& part : parts)
        for (std::vector<bool> chosen : subsets(pending.size() - 1, 6)) {
          chosen.insert(chosen.begin() + static_cast<std::ptrdiff_t>(t), false);
          build(chosen, t, part);
        }
    }
  }
  return states;
}

// ---------------------------------------------------------------------------
// The checks after the next start.

std::string bytesOr(const Files& files, const std::string& name) {
  auto found = files.find(name);
  return found == files.end() ? std::string() : found->second;
}

std::string wholeRecords(const std::string& bytes, std::size_t size) {
  return bytes.substr(0, bytes.size() / size * size);
}

// Per ISBN, the copies on the shelf plus those on loan.
std::map<std::string, long> stockPlusLoans(const Files& files) {
  std::map<std::string, long> count;
  auto each = [&](const char* name, std::size_t size, auto visit) {
    std::string bytes = wholeRecords(bytesOr(files, name), size);
    for (std::size_t at = 0; at < bytes.size(); at += size) visit(bytes.data() + at);
  };
  each(lib::book::fileName, lib::book::size, [&](const char* record) {
    lib::book b = lib::decode<lib::book>(record);
    count[std::string(b.isbn.view())] += b.quantity;
  });
  each(lib::bookStuMap::fileName, lib::bookStuMap::size,
       [&](const char* record) { ++count[std::string(lib::decode<lib::bookStuMap>(record).isbn.view())]; });
  each(lib::bookStuReturn::fileName, lib::bookStuReturn::size,
       [&](const char* record) { --count[std::string(lib::decode<lib::bookStuReturn>(record).isbn.view())]; });
  return count;
}

struct Recovered {
  Files files;
  test::Result result;
};

// The journal `bytes` with each file it names by inode given the id that
// `moved` has for that inode, or one that no file has; a rename's target
// also the ctime that `changedAt` has for its new inode, as a file left in
// place by a crash keeps its own.
std::string rebound(const std::string& bytes, const std::map<std::uint64_t, lib::FileId>& moved,
                    const std::map<std::uint64_t, std::uint64_t>& changedAt = {}) {
  lib::JournalContents contents = lib::decodeJournal({bytes.data(), bytes.size()});
  if (contents.kind != lib::JournalContents::pending && contents.kind != lib::JournalContents::done) return bytes;
  auto move = [&](lib::FileId& id) {
    if (id.none()) return;
    auto found = moved.find(id.inode);
    id = found != moved.end() ? found->second : lib::FileId{id.device, ~std::uint64_t{0}, id.birth};
  };
  for (auto& append : contents.intent.appends) move(append.id);
  for (auto& change : contents.intent.changes) move(change.id);
  for (auto& rename : contents.intent.renames) {
    move(rename.fromId);
    move(rename.toId);
    if (auto changed = changedAt.find(rename.toId.inode); !rename.toId.none() && changed != changedAt.end())
      rename.toChanged = changed->second;
  }
  std::string page = lib::encodeJournal(contents.intent, contents.header.generation).value();
  if (contents.kind == lib::JournalContents::done)
    std::fill_n(page.begin() + lib::JournalHeader::stateOffset, sizeof lib::JournalHeader::doneMark, '\0');
  std::string out = bytes;
  std::size_t used = lib::JournalHeader::size + contents.header.length;
  out.replace(0, used, page, 0, used);
  return out;
}

// The next start in a folder holding `files`, each the file of its token in
// `tokens`, whose ids in the traced run `tokenIds` gives; and what it leaves.
Recovered nextStart(const Files& files, const Tokens& tokens, const std::map<std::uint64_t, lib::FileId>& tokenIds) {
  test::TempDir dir;
  for (const auto& [name, bytes] : files) test::writeFile(dir.file(name), bytes);
  std::map<std::uint64_t, lib::FileId> moved;
  std::map<std::uint64_t, std::uint64_t> changedAt;
  for (const auto& [name, token] : tokens) {
    if (!files.count(name) || !tokenIds.count(token)) continue;
    lib::FileStatus now;
    EXPECT_TRUE(lib::statusOf(dir.file(name).c_str(), now).ok()) << name;
    moved[tokenIds.at(token).inode] = now.id;
    changedAt[now.id.inode] = now.changed;
  }
  if (auto journal = files.find(lib::journalFileName); journal != files.end())
    test::writeFile(dir.file(journal->first), rebound(journal->second, moved, changedAt));
  Recovered recovered;
  recovered.result = test::operation(dir, {"showallbooks"});
  for (const DataFile& file : dataFiles)
    if (test::exists(dir.file(file.name))) recovered.files[file.name] = test::readFile(dir.file(file.name));
  return recovered;
}

// What is wrong with the folder after recovery; empty when nothing is.
std::string problemsAfter(const Files& before, const Files& after, const Recovered& recovered, bool shown,
                          bool countsStock) {
  std::ostringstream problems;
  if (recovered.result.status != 0 || !recovered.result.err.empty())
    problems << "the next start: status " << recovered.result.status << ", stderr \"" << recovered.result.err << "\"\n";
  bool asBefore = true, asAfter = true;
  std::ostringstream sides;
  for (const DataFile& file : dataFiles) {
    std::string bytes = bytesOr(recovered.files, file.name), old = bytesOr(before, file.name);
    std::string records = wholeRecords(bytes, file.recordSize);
    if (bytes.size() != records.size() && old.size() == wholeRecords(old, file.recordSize).size())
      problems << file.name << ": a piece of " << bytes.size() - records.size() << " bytes at its end\n";
    for (std::size_t at = 0; at < records.size(); at += file.recordSize)
      if (records.find_first_not_of('\0', at) >= at + file.recordSize)
        problems << file.name << ": record " << at / file.recordSize + 1 << " is all zeros\n";
    bool sameBefore = records == wholeRecords(old, file.recordSize);
    bool sameAfter = records == wholeRecords(bytesOr(after, file.name), file.recordSize);
    asBefore = asBefore && sameBefore;
    asAfter = asAfter && sameAfter;
    if (!sameBefore || !sameAfter)
      sides << " " << file.name << " "
            << (sameBefore  ? "as before"
                : sameAfter ? "as after"
                            : "like neither")
            << " (" << records.size() / file.recordSize << " records)";
  }
  if (!asBefore && !asAfter) problems << "half an operation:" << sides.str() << "\n";
  if (shown && !asAfter) problems << "its success message was shown, but the operation is not stored\n";
  if (countsStock) {
    std::map<std::string, long> was = stockPlusLoans(before), is = stockPlusLoans(recovered.files);
    if (was != is)
      for (const auto& [isbn, count] : was)
        if (is[isbn] != count)
          problems << "ISBN " << isbn << ": stock plus loans " << is[isbn] << ", was " << count << "\n";
  }
  return problems.str();
}

// ---------------------------------------------------------------------------
// The operations.

const std::string ann = test::bytesOf(test::student("Ann", "ann", "pw", 20, 3, 101));
const std::string books = test::bytesOf(
    std::vector{test::book("Emma", "Austen", "222", 4, 2.0f), test::book("Dune", "Herbert", "111", 5, 9.5f)});
const std::string oneIssue = test::bytesOf(test::issue("222", 101, {1, 1, 2020}, {2, 2, 2020}));
const std::string registerBob = "Bob\nbob\npb\n21 4 102\nn\n";
// Eve, who logs in at the desk.
const std::string eve = test::bytesOf(test::employee("Eve", "eve", "ep", {1, 2, 1980}, 1));
// Odes (333) is all out, and Bob (102) waits for Emma (222). (A deletion's
// copy is made by copy_file_range, which this model does not replay: the
// test of every call in faults_test.cpp takes the deletion that ends holds.)
const std::string bob = test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102));
const std::string allOut = books + test::bytesOf(test::book("Odes", "Keats", "333", 0, 1.0f));
std::string holdOf(const char* isbn, int enrollNo) {
  lib::hold h;
  h.isbn = test::text(isbn);
  h.enrollNo = enrollNo;
  h.event = lib::hold::placed;
  h.day = h.recorded = {1, 1, 2020};
  return test::bytesOf(h);
}

// A book and a student whose title and name their fields hold the start of.
const std::string duneWhole =
    test::bytesOf(test::wholeText(lib::wholeText::bookName, 0, "111", "Dune: The Sacred Book"));
const std::string booksWithWhole = test::bytesOf(std::vector{
    test::book("Emma", "Austen", "222", 4, 2.0f), test::book("Dune: The Sacred Bo", "Herbert", "111", 5, 9.5f)});
const std::string bobWhole =
    test::bytesOf(test::wholeText(lib::wholeText::studentName, 102, "", "Robert Louis Stevenson-Balfour"));
const std::string annAndBob = ann + test::bytesOf(test::student("Robert Louis Steven", "bob", "pb", 21, 4, 102));
const std::string issueDune = "101\n111\n01-02-2024\n15-02-2024\n";

// Ten rows: 680 bytes, so that the append crosses a sector boundary.
std::string tenBooks() {
  std::string csv = "name,author,isbn,quantity,costPerUnit\n";
  for (int i = 0; i < 10; ++i) csv += "Book " + std::to_string(i) + ",Author,9" + std::to_string(i) + ",3,1.5\n";
  return csv;
}

// Ten students (720 bytes), each with a password: the append's checksum
// of every byte is in the private journal, the journal's leaves them out.
std::string tenStudents() {
  std::string csv = "name,username,password,age,semester,enrollNo\n";
  for (int i = 0; i < 10; ++i)
    csv += "Student " + std::to_string(i) + ",s" + std::to_string(i) + ",secret" + std::to_string(i) + ",20,3,90" +
           std::to_string(i) + "\n";
  return csv;
}

// What ran in the folder before the operation: nothing, or the issue of
// Dune, whose journal the operation then finds; with its done mark lost,
// as a crash right after it may leave it.
enum class Earlier { nothing, issue, issueMarkLost };

struct Case {
  const char* name;
  // Of library-op; "CSV", "STUDENTS", "BOOKUPDATE", "STUDENTUPDATE" and
  // "WHOLE" stand for the imported files.
  std::vector<std::string> arguments;
  Files files;
  std::string input;
  const char* shown;  // the success message
  bool countsStock;
  Earlier earlier = Earlier::nothing;
};

const Case cases[] = {
    {"a form on an existing file",
     {"registerstu"},
     {{"stu_rec.dat", ann}},
     registerBob,
     "registered successfully",
     false},
    {"a form on a missing file", {"registerstu"}, {}, registerBob, "registered successfully", false},
    {"a form on a file with a torn tail",
     {"registerstu"},
     {{"stu_rec.dat", ann + "torn"}},
     registerBob,
     "registered successfully",
     false},
    {"the book issue",
     {"bookRelease"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     issueDune,
     "Book issued successfully",
     true},
    {"the first issue",
     {"bookRelease"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}},
     issueDune,
     "Book issued successfully",
     true},
    {"the return",
     {"bookReturn"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "101\n222\n03-03-2020\n",
     "Book returned successfully",
     true},
    {"an import", {"import", "books", "CSV"}, {{"book_rec.dat", books}}, "", "10 records imported", false},
    {"an import of students",
     {"import", "students", "STUDENTS"},
     {{"stu_rec.dat", ann}},
     "",
     "10 records imported",
     false},
    // The file is born in the operation: its birth is in the journal.
    {"a form of passwords on a missing file",
     {"registeremp"},
     {},
     "Eve\neve\npw\n1\n5-3-1990\nn\n",
     "Employee registered successfully",
     false},
    // Its bytes, passwords and all, go to the private journal, not the
    // journal.
    {"an edit of a student's password",
     {"editStudent", "101"},
     {{"stu_rec.dat", ann + test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102))}},
     "\n\nnewpass\n\n\n",
     "Student updated",
     false},
    {"the return of an issue whose done mark was lost",
     {"bookReturn"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "101\n111\n03-03-2024\n",
     "Book returned successfully",
     true,
     Earlier::issueMarkLost},
    {"a renewal",
     {"renew", "101", "222", "01-06-2020"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "",
     "Renewed: due 01-06-2020",
     true},
    // Copies bought: the count changes, so the stock is not counted.
    {"a restock",
     {"restock", "222", "2"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "",
     "Restocked: ",
     false},
    {"a student's own change of name and password",
     {"stulogin"},
     {{"stu_rec.dat", ann + test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102))}},
     "ann\npw\n2\npw\nAnnie\nnew\nnew\n3\n",
     "Details saved successfully",
     false},
    // The file's other records copied beside it, renamed over it.
    {"a deletion",
     {"deleteBook", "111"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "y\n",
     "Book deleted",
     false},
    {"the year's end",
     {"promote"},
     {{"stu_rec.dat", ann + test::bytesOf(test::student("Bob", "bob", "pb", 21, 12, 102))},
      {"book_rec.dat", books},
      {"book_stu_map_rec.dat", oneIssue}},
     "y\n",
     "2 students moved up a semester",
     false},
    // A copy of the file with the rows written into it, renamed over it: a
    // book updated in its place and one appended.
    {"an update of books",
     {"import", "--update", "books", "BOOKUPDATE"},
     {{"book_rec.dat", books}},
     "",
     "2 records imported (1 added, 1 updated)",
     false},
    // The copy holds the passwords kept from the file.
    {"an update of students without passwords",
     {"import", "--update", "students", "STUDENTUPDATE"},
     {{"stu_rec.dat", ann + test::bytesOf(test::student("Bob", "bob", "pb", 21, 4, 102))}},
     "",
     "1 record imported (0 added, 1 updated)",
     false},
    // The return, its count and the hold it catches: all or none.
    {"a return that catches a hold",
     {"bookReturn"},
     {{"stu_rec.dat", ann + bob},
      {"book_rec.dat", books},
      {"book_stu_map_rec.dat", oneIssue},
      {"hold_rec.dat", holdOf("222", 102)}},
     "101\n222\n03-03-2020\n",
     "Hold: keep for Bob (102)",
     true},
    // The same recording from a desk session: a check-out, and a check-in
    // that a hold catches.
    {"a check-out at the desk",
     {"desk"},
     {{"emp_rec.dat", eve}, {"stu_rec.dat", ann}, {"book_rec.dat", books}, {"book_stu_map_rec.dat", oneIssue}},
     "eve\nep\n101\n111\nquit\n",
     "Lent: Dune (111) to Ann",
     true},
    {"a check-in at the desk that catches a hold",
     {"desk"},
     {{"emp_rec.dat", eve},
      {"stu_rec.dat", ann + bob},
      {"book_rec.dat", books},
      {"book_stu_map_rec.dat", oneIssue},
      {"hold_rec.dat", holdOf("222", 102)}},
     "eve\nep\n222\nquit\n",
     "Hold: keep for Bob (102)",
     true},
    {"a hold placed",
     {"hold", "101", "333"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", allOut}, {"hold_rec.dat", holdOf("333", 102)}},
     "",
     "Hold placed for Ann (101)",
     false},
    // The book's records copied without it, and its holds ended, in one change.
    {"a deletion that ends holds",
     {"deleteBook", "333"},
     {{"stu_rec.dat", ann + bob}, {"book_rec.dat", allOut}, {"hold_rec.dat", holdOf("333", 102)}},
     "y\n",
     "Book deleted",
     false},
    // The record's change and its whole text's append in one operation.
    {"an edit of a book's whole title",
     {"editBook", "111"},
     {{"book_rec.dat", booksWithWhole}, {lib::wholeText::fileName, duneWhole}},
     "Dune Messiah of the Golden Path\n\n\n\n",
     "Book updated",
     false},
    // A rename of the student file beside the whole text's append.
    {"a deletion of a student with a whole name",
     {"deleteStudent", "102"},
     {{"stu_rec.dat", annAndBob}, {lib::wholeText::fileName, bobWhole}},
     "y\n",
     "Student deleted",
     false},
    {"a form with a whole title on a missing whole-text file",
     {"bookEntry"},
     {{"book_rec.dat", books}},
     "The Left Hand of Darkness\nUrsula K. Le Guin\n333\n2\n7.5\nn\n",
     "Book details saved successfully",
     false},
    // The streamed append of the records beside the append of their whole
    // titles.
    {"an import with whole titles",
     {"import", "books", "WHOLE"},
     {{"book_rec.dat", books}},
     "",
     "3 records imported",
     false},
    {"an import over an earlier operation's journal",
     {"import", "books", "CSV"},
     {{"stu_rec.dat", ann}, {"book_rec.dat", books}},
     "",
     "10 records imported",
     false,
     Earlier::issue},
};

// The folder holding `files` once `earlier` has run in it, journal included;
// `inodes` gets the inode of each file there, which its journal names.
Files afterEarlier(const Files& files, Earlier earlier, std::map<std::string, std::uint64_t>& inodes) {
  if (earlier == Earlier::nothing) return files;
  test::TempDir dir;
  for (const auto& [name, bytes] : files) test::writeFile(dir.file(name), bytes);
  test::Result issued = test::operation(dir, {"bookRelease"}, issueDune);
  EXPECT_NE(issued.out.find("Book issued successfully"), std::string::npos) << issued.out << issued.err;
  Files after;
  for (const DataFile& file : dataFiles) {
    if (!test::exists(dir.file(file.name))) continue;
    after[file.name] = test::readFile(dir.file(file.name));
    inodes[file.name] = test::idOf(dir.file(file.name)).inode;
  }
  std::string journal = test::readFile(dir.file(lib::journalFileName));
  if (earlier == Earlier::issueMarkLost) journal[8] = 1;  // the state field: pending
  after[lib::journalFileName] = journal;
  return after;
}

// The program's own output and the index of the call that wrote `message`
// to standard output; the number of calls when it was never written.
std::size_t whereShown(const std::vector<Call>& calls, const std::string& message) {
  std::string output;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != Call::output) continue;
    output += calls[i].bytes;
    if (output.find(message) != std::string::npos) return i;
  }
  return calls.size();
}

TEST(Crash, EveryCrashStateOfEveryWritingOperationRecoversWholeOrAbsent) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (!test::programsUnwatchable().empty()) GTEST_SKIP() << test::programsUnwatchable();
  std::vector<std::string> environment{test::leaksUnchecked()};
  test::TempDir outside;  // the trace and the imported file, away from the data folder
  test::writeFile(outside.file("books.csv"), tenBooks());
  test::writeFile(outside.file("students.csv"), tenStudents());
  test::writeFile(outside.file("bookupdate.csv"),
                  "name,author,isbn,quantity,costPerUnit\nDune,Herbert,111,7,9.5\n"
                  "Emma 2,Austen,333,1,2\n");
  test::writeFile(outside.file("studentupdate.csv"), "enrollNo,name,username,age,semester\n102,Bobby,bob,22,5\n");
  test::writeFile(outside.file("whole.csv"),
                  "name,author,isbn,quantity,costPerUnit\nThe Left Hand of Darkness,Ursula K. Le Guin,901,1,1\n"
                  "Short,Author,902,1,1\nA Wizard of Earthsea and The Tombs of Atuan,Ursula Kroeber Le Guin,903,1,1\n");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::uint64_t> earlierInodes;
    Files initial = afterEarlier(c.files, c.earlier, earlierInodes);
    test::TempDir dir;
    Tokens tokens;
    std::map<std::uint64_t, lib::FileId> tokenIds, moved;
    for (const auto& [name, bytes] : initial) {
      test::writeFile(dir.file(name), bytes);
      tokens[name] = tokens.size() + 1;
      tokenIds[tokens[name]] = test::idOf(dir.file(name));
      if (earlierInodes.count(name)) moved[earlierInodes[name]] = tokenIds[tokens[name]];
    }
    // The earlier operation's journal names the files it ran on: these.
    if (initial.count(lib::journalFileName)) {
      initial[lib::journalFileName] = rebound(initial[lib::journalFileName], moved);
      test::writeFile(dir.file(lib::journalFileName), initial[lib::journalFileName]);
    }
    std::string folder = std::filesystem::canonical(dir.path());
    std::vector<std::string> arguments = {
        "-f",
        "-qq",
        "-yy",
        "-xx",
        "-s",
        "1048576",
        "-o",
        outside.file("trace"),
        "-e",
        "trace=openat,write,pwrite64,copy_file_range,ftruncate,fsync,fdatasync,rename,renameat,renameat2,unlink,"
        "unlinkat",
        LIBRARY_OP_EXE};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "CSV"             ? outside.file("books.csv")
                          : argument == "STUDENTS"      ? outside.file("students.csv")
                          : argument == "BOOKUPDATE"    ? outside.file("bookupdate.csv")
                          : argument == "STUDENTUPDATE" ? outside.file("studentupdate.csv")
                          : argument == "WHOLE"         ? outside.file("whole.csv")
                                                        : argument);
    test::Result run = test::run(strace, arguments, dir.path(), c.input, environment);
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.out.find(c.shown), std::string::npos) << run.out;

    Trace trace(folder, initial, tokens);
    std::istringstream lines(test::readFile(outside.file("trace")));
    std::map<std::string, std::string> unfinished;  // by process id
    for (std::string line; std::getline(lines, line);) {
      std::string pid;
      if (std::isdigit(static_cast<unsigned char>(line[0]))) {
        pid = line.substr(0, line.find(' '));
        line = line.substr(line.find_first_not_of(' ', pid.size()));
      }
      if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
      if (std::size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
        unfinished[pid] = line.substr(0, cut);
        continue;
      }
      if (line.rfind("<... ", 0) == 0) line = unfinished[pid] + line.substr(line.find("resumed>") + 8);
      trace.add(line);
    }
    Files after;
    for (const DataFile& file : dataFiles)
      if (test::exists(dir.file(file.name))) after[file.name] = test::readFile(dir.file(file.name));
    // The model replays the run exactly, or its states mean nothing.
    Files real = after;
    for (const char* own : {lib::journalFileName, lib::lockFileName})
      if (test::exists(dir.file(own))) real[own] = test::readFile(dir.file(own));
    for (const DataFile& file : dataFiles) {
      const std::string index = std::string(file.name) + ".idx";
      if (test::exists(dir.file(index))) real[index] = test::readFile(dir.file(index));
    }
    ASSERT_EQ(trace.live(), real) << "the replayed calls do not give the folder the run left";

    std::size_t shownAt = whereShown(trace.calls, c.shown);
    ASSERT_LT(shownAt, trace.calls.size()) << "no call wrote \"" << c.shown << "\"";
    for (const auto& [name, token] : trace.liveTokens())
      if (!tokenIds.count(token)) tokenIds[token] = test::idOf(dir.file(name));
    std::vector<State> states = crashStates(initial, tokens, trace.calls);
    std::map<std::pair<Files, Tokens>, Recovered> recoveries;  // many states hold the same bytes
    int failures = 0;
    for (const State& state : states) {
      std::pair<Files, Tokens> key{state.files, state.tokens};
      auto found = recoveries.find(key);
      if (found == recoveries.end())
        found = recoveries.emplace(key, nextStart(state.files, state.tokens, tokenIds)).first;
      std::string problems = problemsAfter(initial, after, found->second, state.prefix > shownAt, c.countsStock);
      if (!problems.empty() && ++failures <= 5)
        ADD_FAILURE() << "crash after " << state.prefix << " of " << trace.calls.size() << " calls"
                      << (state.prefix ? ", the last " + describe(trace.calls[state.prefix - 1], state.prefix - 1) : "")
                      << "; of the changes not flushed, on storage:" << state.how << "\n"
                      << problems;
    }
    std::printf("[ crash    ] %s: %zu calls, %zu crash states, %zu distinct, checked\n", c.name, trace.calls.size(),
                states.size(), recoveries.size());
    std::fflush(stdout);
  }
}

}  // namespace

// The model above writes each crash state into a new folder, where every
// key index has another file's stamp and is ignored by construction. Here
// the writer is killed in its own folder, at each write, rename and flush
// in turn, the indexes there: whatever it left, each lookup, before and
// after the next start, answers as a scan of the same files does.
TEST(Crash, AWriterKilledAtAnyCallLeavesNoLookupAnsweringFromAStaleIndex) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const Files files{
      {lib::studentFileName, test::bytesOf(std::vector<lib::student>{test::student("Ann", "ann", "pw", 20, 3, 101),
                                                                     test::student("Bob", "bob", "pb", 21, 4, 102),
                                                                     test::student("Cy", "cy", "pc", 22, 5, 103)})},
      {lib::bookFileName, test::bytesOf(std::vector<lib::book>{test::book("Dune", "Herbert", "111", 3, 9.5f),
                                                               test::book("Emma", "Austen", "222", 2, 2)})},
      {lib::issueFileName,
       test::bytesOf(std::vector<lib::bookStuMap>{test::issue("111", 102, {1, 2, 2024}, {15, 2, 2024}),
                                                  test::issue("222", 101, {1, 2, 2024}, {15, 2, 2024})})},
      {lib::lockFileName, ""}};
  const std::vector<std::vector<std::string>> lookups{
      {"showIssuedBooks", "101"}, {"showHistory", "102"}, {"showBorrowers", "111"}, {"showLoans", "103"}};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } writers[] = {
      {"a book issue", {"bookRelease"}, issueDune},
      {"a deletion", {"deleteStudent", "103"}, "y\n"},
      {"a return", {"bookReturn"}, "102\n111\n10-02-2024\n"},
  };
  auto answers = [&](const test::TempDir& dir) {
    std::string all;
    for (const auto& lookup : lookups) all += test::operation(dir, lookup).out;
    all += test::operation(dir, {"stulogin"}, "cy\npc\n3\n").out;
    return all;
  };
  // The same files read whole: the indexes moved aside for it, every other
  // file left as it is (the journal names them by inode).
  auto scanned = [&](const test::TempDir& dir) {
    std::vector<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().extension() == ".idx") moved.push_back(entry.path());
    for (const std::string& index : moved) std::filesystem::rename(index, index + ".aside");
    std::string all = answers(dir);
    for (const std::string& index : moved) std::filesystem::rename(index + ".aside", index);
    return all;
  };
  for (const auto& w : writers) {
    for (const char* call : {"pwrite64", "write", "rename", "fdatasync", "ftruncate"}) {
      for (int when = 1;; ++when) {
        SCOPED_TRACE(std::string(w.name) + ", killed at " + call + " " + std::to_string(when));
        test::TempDir dir;
        for (const auto& [name, bytes] : files) test::writeFile(dir.file(name), bytes);
        ASSERT_EQ(test::operation(dir, {"check"}).status, 0);
        std::vector<std::string> arguments{
            "-f",
            "-o",
            "/dev/null",
            "-e",
            std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(when),
            LIBRARY_OP_EXE};
        arguments.insert(arguments.end(), w.arguments.begin(), w.arguments.end());
        test::Result killed = test::run(strace, arguments, dir.path(), w.input, {test::leaksUnchecked()});
        EXPECT_EQ(answers(dir), scanned(dir)) << "before the next start";
        (void)test::operation(dir, {"recover"});
        EXPECT_EQ(answers(dir), scanned(dir)) << "after the next start";
        if (killed.status != 128 + SIGKILL) break;  // it got past its last such call
      }
    }
  }
}
