#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that exactly the programs,
# the manual pages and the completion are there, and that the installed
# programs run.
#   install_test.sh BUILD_DIR VERSION
# With "without-line-editing" after them, it builds the programs again where
# pkg-config finds no libedit, as on a machine with only CMake, make, g++
# and utf8proc, and checks that configure says so once, naming the package
# to install, and that a form works through a pipe and at a terminal.
#   install_test.sh BUILD_DIR VERSION without-line-editing
set -euo pipefail
build=$1
version=$2
source=$(cd "$(dirname "$0")/.." && pwd)

if [[ ${3-} == without-line-editing ]]; then
  if ! command -v script >/dev/null; then
    echo "SKIP: script is not installed (Debian: bsdutils), so no program can be run at a terminal"
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/no-packages" "$work/pipe" "$work/terminal" "$work/with-editing"
  # utf8proc is needed whatever else is missing: pkg-config finds it alone.
  cp "$(pkg-config --variable=pcfiledir libutf8proc)/libutf8proc.pc" "$work/no-packages/"
  configure() {
    PKG_CONFIG_LIBDIR=$work/no-packages PKG_CONFIG_PATH='' \
      cmake --log-level=NOTICE -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF 2>&1
  }
  said=$(configure)
  notice="Line editing is off: libedit was not found through pkg-config. To have it: apt-get install pkg-config libedit-dev"
  if [[ $(grep -cxF "$notice" <<<"$said") != 1 ]]; then
    printf 'FAIL: configure without libedit did not say once that line editing is off; it said:\n%s\n' "$said"
    exit 1
  fi
  if grep -qF "Line editing" <<<"$(configure)"; then
    echo "FAIL: configure said again that line editing is off, in a build tree that was told"
    exit 1
  fi
  cmake --build "$work/build" -j "${JOBS:-2}" --target library library-op >/dev/null
  if grep -q libedit <<<"$(readelf -d "$work/build/library-op" 2>/dev/null || ldd "$work/build/library-op")"; then
    echo "FAIL: library-op built without libedit still needs it"
    exit 1
  fi

  typed=$'Ann\nann\npw\n20\n3\n101\nn\n'
  prompts='Enter student name : Enter student user name : Enter student password : Enter student age : '
  prompts+='Enter student semester : Enter student enroll no : Student registered successfully...'
  prompts+=$'\nDo you want to register more ? [y/N] '
  (cd "$work/with-editing" && "$build/library-op" registerstu <<<"$typed" >/dev/null)
  got=$(cd "$work/pipe" && "$work/build/library-op" registerstu <<<"$typed"; echo .)
  if [[ ${got%.} != "$prompts" ]]; then
    printf 'FAIL: the form through a pipe wrote\n%s\nexpected\n%s\n' "${got%.}" "$prompts"
    exit 1
  fi
  # At a terminal the lines are read as the terminal hands them over.
  (cd "$work/terminal" && printf '%s' "$typed" |
    script -qec "'$work/build/library-op' registerstu" /dev/null >/dev/null)
  for way in pipe terminal; do
    if ! cmp -s "$work/with-editing/stu_rec.dat" "$work/$way/stu_rec.dat"; then
      echo "FAIL: the form through a $way stored other bytes than the build with line editing"
      exit 1
    fi
  done
  listed=$("$work/build/library" -C "$work/pipe")
  [[ $listed == *$'\nAnn\t20\t3 \t 101\tann\t********'* ]] || { echo "FAIL: library listed: $listed"; exit 1; }
  exit 0
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected='bin/library
bin/library-op
share/bash-completion/completions/library-op
share/man/man1/library-op.1
share/man/man1/library.1'
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [[ $installed != "$expected" ]]; then
  printf 'FAIL: installed files differ from the expected ones\n--- expected\n%s\n--- installed\n%s\n' \
    "$expected" "$installed"
  exit 1
fi
cmp "$source/man/library.1" "$prefix/share/man/man1/library.1"
cmp "$source/man/library-op.1" "$prefix/share/man/man1/library-op.1"
cmp "$source/completions/library-op" "$prefix/share/bash-completion/completions/library-op"

# The shared libraries each installed program loads: the listing program
# asks nothing, so it loads no line editing; with the C++ runtime linked in
# (the default where the compiler has it static, but for the sanitized
# build) neither loads libstdc++.
loads() { readelf -d "$1" 2>/dev/null || ldd "$1"; }
if grep -q libedit <<<"$(loads "$prefix/bin/library")"; then
  echo "FAIL: the installed library loads libedit, though it asks nothing"
  exit 1
fi
if grep -qx 'CXX_RUNTIME_LINKED_IN:INTERNAL=ON' "$build/CMakeCache.txt"; then
  for program in library library-op; do
    if grep -q 'libstdc++' <<<"$(loads "$prefix/bin/$program")"; then
      echo "FAIL: the installed $program loads libstdc++, though the build links the C++ runtime in"
      exit 1
    fi
  done
fi

got=$("$prefix/bin/library-op" --version)
if [[ $got != "library-op $version (MIT licence)" ]]; then
  echo "FAIL: installed library-op --version printed \"$got\", expected \"library-op $version (MIT licence)\""
  exit 1
fi
# The installed library lists an empty directory and creates nothing there.
mkdir "$prefix/empty"
(cd "$prefix/empty" && "$prefix/bin/library" >/dev/null)
if [[ -n $(ls -A "$prefix/empty") ]]; then
  echo "FAIL: the installed library created files in an empty directory"
  exit 1
fi
