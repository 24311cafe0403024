#!/usr/bin/env bash
# Builds the Debian package from the build tree, as `make package` does, and
# checks its name, version, dependencies and contents.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian: dpkg-dev, file), so no package can be built"
    exit 77
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(find "$out" -maxdepth 1 -name '*.deb')
if [[ $(basename "$deb") != library_${version}_$(dpkg --print-architecture).deb ]]; then
  echo "FAIL: cpack made \"$deb\""
  exit 1
fi

failures=0
field() {
  local name=$1 pattern=$2 value
  value=$(dpkg-deb -f "$deb" "$name")
  if ! grep -Eqx -- "$pattern" <<<"$value"; then
    echo "FAIL: $name is \"$value\", expected it to match $pattern"
    failures=$((failures + 1))
  fi
}
field Package library
field Version "$version"
field Depends '.*libc6 \(>= [^)]*\).*'  # worked out by dpkg-shlibdeps
field Maintainer '.+ <.+@.+>'
field Description '[^ ].*'  # one line

expected='./usr/bin/library
./usr/bin/library-op
./usr/share/bash-completion/completions/library-op
./usr/share/man/man1/library-op.1
./usr/share/man/man1/library.1'
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [[ $contents != "$expected" ]]; then
  printf 'FAIL: the package holds\n%s\nexpected\n%s\n' "$contents" "$expected"
  failures=$((failures + 1))
fi
exit $((failures > 0))
