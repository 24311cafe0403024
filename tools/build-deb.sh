#!/usr/bin/env bash
# Builds the Debian packages, the programs and their debug symbols, with
# dpkg-buildpackage in a clean copy of the source tree, and leaves the two
# .deb files in OUT_DIR. Set SOURCE_DATE_EPOCH to fix the dates in them; by
# default it is the date of the last entry of debian/changelog.
#   build-deb.sh OUT_DIR
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

for tool in dpkg-buildpackage dh cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-deb.sh: $tool is not installed (Debian: dpkg-dev, debhelper, cmake)" >&2
    exit 1
  fi
done

# dpkg-buildpackage writes its results beside the tree it builds, so the copy
# gets a folder of its own. Only the project's files go in: no build tree,
# no data files left by a run.
work=$out/deb-build
rm -rf "$work"
mkdir -p "$work/library"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -C "$work/library" -xf -
else
  tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='*.dat' -cf - . |
    tar -C "$work/library" -xf -
fi

# As many jobs as JOBS says (set by make, as for its other builds), or one a
# core; a parallel= of the caller's own is kept.
jobs=${JOBS:-$(nproc)}
DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-nocheck}
[[ " $DEB_BUILD_OPTIONS " == *" parallel="* ]] || DEB_BUILD_OPTIONS+=" parallel=$jobs"
export DEB_BUILD_OPTIONS
if ! (cd "$work/library" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "build-deb.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
fi
find "$work" -maxdepth 1 -name '*.deb' -exec cp {} "$out" \;
find "$work" -maxdepth 1 -name '*.deb' -printf "$out/%f\n"
