// Which folder holds the data files, chosen once at start.
//
// The folder named on the command line wins, then the environment variable
// LIBRARY_DIR when it is set and not empty, then the current directory. The
// program works inside it from then on, so every data file is named relative
// to it. A folder that cannot be entered ends the run with one line on
// standard error before anything is read or written: a typing slip must never
// leave a fresh, empty set of files in some other folder.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "io/status.h"

namespace lib {

// The folder chosen, as given; nothing when it is the current directory.
std::optional<std::string> chosenDataFolder(std::optional<std::string_view> fromCommandLine);

// `path`, typed relative to the current directory, as a path that names the
// same file from any folder: a user names files from where they stand, not
// from the data folder, through `into`. An absolute or empty path is given
// as it is. Refused when the current directory's own path cannot be found.
Status fromHere(std::string_view path, std::string& into);

// Enters the chosen folder. Refused when it cannot be entered (the run then
// ends with exit status 1); the current directory is then unchanged.
Status enterDataFolder(std::optional<std::string_view> fromCommandLine);

// Writes the absolute path of the folder in use, then a line end.
Status where();

// Called where a lookup found no record: when the folder in use holds none
// of the data files, says once on standard error which folder that is and
// how to choose another, as a run in the wrong folder would otherwise look
// like an empty library. The lookup's own message stays as it is.
void hintWhenNoDataFile();

// Whether an operation that writes `fileNames`, the writers' lock and the
// journal can: each that exists is a regular file (a link is not followed)
// that opens for writing, and where one is missing, or the operation makes
// new files (`newFiles`), the folder takes new files. Asked before the first question,
// so that no one answers a form that cannot be saved. Refused when not, in
// words that name the data folder and the reason. Creates and changes
// nothing.
Status folderWritable(std::initializer_list<const char*> fileNames, bool newFiles = false);

}  // namespace lib
