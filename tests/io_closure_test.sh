#!/usr/bin/env bash
# io_closure_test.sh SOURCE_DIR: every call on the data folder goes through
# src/io/ (io/io.h says so), so that how a file is opened, made, flushed,
# renamed, removed or locked is decided in one room. Fails, naming each
# FILE:LINE, when a source file outside src/io/ makes such a call itself.
#
# What it looks for: the system's own calls on files and folders, written
# as the code writes every system call, `::name(`, and the C and C++
# libraries' own file access. Not counted, since none of them reaches the
# data folder:
#   - a call on a standard descriptor (STDIN_FILENO, STDOUT_FILENO,
#     STDERR_FILENO) or on /dev/null: the console's reads and writes, and
#     the start's reopening of descriptors 0 to 2;
#   - an anonymous mapping (MAP_ANONYMOUS): memory, not a file;
#   - close(2), which can neither make, change nor remove a file: data files
#     are closed by io::Descriptor;
#   - fcntl(2), used on the standard descriptors only (the pipe's size, an
#     open descriptor's check), never to lock.
# Tests and benchmarks are not checked: they make the files they test.
# The source writes every system call as `::name(`, which is what is looked
# for; a call written otherwise would pass unseen.
set -euo pipefail
cd "${1:?usage: io_closure_test.sh SOURCE_DIR}"
[[ -d src/io ]] || { echo "io_closure_test.sh: no src/io/ in $(pwd)" >&2; exit 1; }

calls='open|openat|openat2|creat|read|readv|pread|pread64|preadv|write|writev|pwrite|pwrite64|pwritev'
calls+='|stat|fstat|lstat|fstatat|newfstatat|statx|truncate|ftruncate|fallocate|posix_fallocate'
calls+='|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|remove'
calls+='|mkdir|mkdirat|rmdir|mknod|mknodat|mkfifo|mkstemp|mkdtemp|tmpfile'
calls+='|fsync|fdatasync|sync_file_range|syncfs|flock|lockf'
calls+='|chmod|fchmod|fchmodat|chown|fchown|fchownat|lchown|utimensat|futimens'
calls+='|opendir|fdopendir|readdir|closedir|scandir|dup|dup2|dup3'
calls+='|copy_file_range|sendfile|splice|access|faccessat|chdir|fchdir|getcwd|realpath'
calls+='|mmap|fopen|freopen|fdopen'

found=$(find src \( -name '*.cpp' -o -name '*.h' \) -not -path 'src/io/*' -print0 | sort -z |
  xargs -0 awk -v calls="$calls" '
    BEGIN {
      system_call = "(^|[^A-Za-z0-9_])::(" calls ")[ \t]*\\("
      library = "std::(fopen|freopen|tmpfile|remove|rename|filesystem|ifstream|ofstream|fstream|filebuf)([^A-Za-z0-9_]|$)"
      exempt = "STDIN_FILENO|STDOUT_FILENO|STDERR_FILENO|\"/dev/null\"|MAP_ANONYMOUS"
    }
    {
      code = $0
      sub(/\/\/.*/, "", code)  # a comment names calls, it makes none
      if ((code ~ system_call || code ~ library) && code !~ exempt) {
        match(code, system_call)
        if (RSTART == 0) match(code, library)
        call = substr(code, RSTART, RLENGTH)
        sub(/^[^:s]*/, "", call)
        sub(/[^A-Za-z0-9_(]$/, "", call)
        printf "%s:%d: %s outside src/io/: %s\n", FILENAME, FNR, call, $0
      }
    }')

if [[ -n "$found" ]]; then
  echo "$found"
  echo "io_closure_test.sh: $(wc -l <<<"$found") calls on files outside src/io/; make each through io/io.h" >&2
  exit 1
fi
