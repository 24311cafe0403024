#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that exactly the programs,
# the manual pages and the completion are there, and that the installed
# programs run.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
source=$(cd "$(dirname "$0")/.." && pwd)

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
