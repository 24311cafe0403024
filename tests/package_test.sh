#!/usr/bin/env bash
# Builds the Debian packages as `make package` does, twice, in two folders with
# one SOURCE_DATE_EPOCH, and checks that the two builds are byte-identical,
# that the package holds what it should (manual pages compressed, the
# licence), that the hardening flags reached the compiler and the linker,
# that the debug symbols are in a package of their own, and that lintian
# reports no error and no warning.
#   package_test.sh VERSION
set -euo pipefail
version=$1
source=$(cd "$(dirname "$0")/.." && pwd)

for tool in dpkg-buildpackage dh readelf nm; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian: dpkg-dev, debhelper, binutils), so no package can be built"
    exit 77
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A day that is not the changelog's, so the dates show which one was used.
export SOURCE_DATE_EPOCH=1700000000
# A build that fails keeps its folder, build.log in it, and says where.
for folder in first second/elsewhere; do
  if ! "$source/tools/build-deb.sh" "$out/$folder" >/dev/null; then
    trap - EXIT
    echo "FAIL: the package did not build; its folder is kept: $out/$folder/deb-build"
    exit 1
  fi
done

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
deb=$out/first/library_${version}_$arch.deb
dbgsym=$out/first/library-dbgsym_${version}_$arch.deb
for package in "$deb" "$dbgsym"; do
  if [[ ! -f $package ]]; then
    fail "no $(basename "$package"); the build made: $(cd "$out/first" && ls ./*.deb)"
    exit 1
  fi
  if ! cmp "$package" "$out/second/elsewhere/$(basename "$package")"; then
    fail "two builds with one SOURCE_DATE_EPOCH made different $(basename "$package")"
  fi
done

field() {
  local name=$1 pattern=$2 value
  value=$(dpkg-deb -f "$deb" "$name")
  if ! grep -Eqx -- "$pattern" <<<"$value"; then
    fail "$name is \"$value\", expected it to match $pattern"
  fi
}
field Package library
field Version "$version"
field Depends '.*libc6 \(>= [^)]*\).*' # worked out by dpkg-shlibdeps
field Depends '.*libedit2 .*'             # line editing is never left out
field Depends '.*libutf8proc2 .*'         # the searches' folding
field Recommends 'bash-completion'        # without it the completion does nothing
field Maintainer '.+ <.+@.+>'

expected='./usr/bin/library
./usr/bin/library-op
./usr/share/bash-completion/completions/library-op
./usr/share/doc/library/changelog.gz
./usr/share/doc/library/copyright
./usr/share/lintian/overrides/library
./usr/share/man/man1/library-op.1.gz
./usr/share/man/man1/library.1.gz'
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [[ $contents != "$expected" ]]; then
  fail "$(printf 'the package holds\n%s\nexpected\n%s' "$contents" "$expected")"
fi
# Every file is dated SOURCE_DATE_EPOCH (or earlier), not the day of the build.
newer=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time |
  awk -v limit="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" '$4 " " $5 > limit')
[[ -z $newer ]] || fail "files dated after SOURCE_DATE_EPOCH: $newer"

root=$out/root
dpkg-deb -x "$deb" "$root"
for page in library library-op; do
  if ! gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$source/man/$page.1"; then
    fail "usr/share/man/man1/$page.1.gz is not man/$page.1 compressed"
  fi
done
# debian/copyright names the MIT (Expat) licence in the words of LICENSE.
words() { tr -s ' \n' '\n\n' | grep -vx '\.' | grep -v '^$'; }
copyright=$root/usr/share/doc/library/copyright
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat licence"
if ! diff <(sed -n '/^Permission/,$p' "$source/LICENSE" | words) \
  <(sed -n '/^License: Expat$/,$p' "$copyright" | sed -n '/Permission/,$p' | words) >/dev/null; then
  fail "the licence in the copyright file is not the text of LICENSE"
fi

# Listings are read whole before they are searched: a grep that stops at its
# first match would end the writer with SIGPIPE, a failure under pipefail.
debug_files=$(dpkg-deb --fsys-tarfile "$dbgsym" | tar -t)
for program in library library-op; do
  binary=$root/usr/bin/$program
  segments=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  symbols=$(nm -D "$binary")
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$program is not linked with BIND_NOW"
  grep -q ' U __stack_chk_fail@' <<<"$symbols" || fail "$program is built without the stack protector"
  grep -q 'NEEDED.*libstdc++' <<<"$dynamic" || fail "$program does not load the system's libstdc++, which its updates reach"
  fortified=$(grep -E ' U __[a-z0-9_]+_chk@' <<<"$symbols" | grep -v __stack_chk_fail || true)
  if [[ $program == library-op && -z $fortified ]]; then
    # Its copies checked against the size of their destination
    # (__memcpy_chk, ...) show that _FORTIFY_SOURCE reached the compiler.
    fail "library-op calls no fortified function: _FORTIFY_SOURCE did not reach the compiler"
  fi
  if grep -Eq ' \.(symtab|debug_info) ' <<<"$(readelf -SW "$binary")"; then
    fail "$program is not stripped"
  fi
  # Its debug symbols are in the debug package, found by its build ID.
  id=$(readelf -nW "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  if [[ -z $id ]] || ! grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$debug_files"; then
    fail "library-dbgsym holds no debug symbols for $program (build ID \"$id\")"
  fi
done
[[ $(dpkg-deb -f "$dbgsym" Depends) == "library (= $version)" ]] ||
  fail "library-dbgsym does not depend on library (= $version)"

if ((failures > 0)); then
  exit 1
fi
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (Debian: lintian); everything else passed"
  exit 77
fi
# lintian leaves its index files (mldbm-elf-*) in TMPDIR: here, the test's own.
mkdir "$out/lintian-tmp"
if ! report=$(TMPDIR=$out/lintian-tmp lintian --fail-on error,warning "$deb" "$dbgsym" 2>&1); then
  printf 'FAIL: lintian reports errors or warnings:\n%s\n' "$report"
  exit 1
fi
