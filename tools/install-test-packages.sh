#!/usr/bin/env bash
# Installs the Debian packages that `make test` needs and this machine lacks:
# those that build the programs and the tests, the tools that some tests run,
# and what the package build needs (debian/control's Build-Depends, and
# build-essential, which dpkg-buildpackage checks for). Run by `make test`
# and by .ci/run. As root it installs them; otherwise through sudo, saying
# what it installs. Without either, or away from Debian, it says in one line
# what to install and leaves the rest to the tests, which skip what they
# cannot run and say why.
set -uo pipefail
cd "$(dirname "$0")/.."

# The package build's own list, versions left to apt; debhelper-compat is
# debhelper's.
build_depends=$(awk '/^Build-Depends:/ { sub(/^Build-Depends:/, ""); on = 1; print; next }
                     on && /^[ \t]/ { print; next } { on = 0 }' debian/control |
  tr ',' '\n' | sed 's/[(<[].*//; s/|.*//; s/[[:space:]]//g; s/^debhelper-compat$/debhelper/' | xargs)
needed=(
  # the programs and the tests
  make cmake g++ pkg-config libedit-dev libgtest-dev
  # the package build
  build-essential $build_depends dpkg-dev debhelper
  # the manual pages (groff), the package check (readelf and nm from
  # binutils, lintian), the fault tests (strace), the layout (clang-format)
  groff-base binutils lintian strace clang-format
  # the reports' SVG chart, read by a real XML parser (xmllint)
  libxml2-utils
  # make fuzz: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
)
# With --programs, only what the two programs are built with (make run,
# make install): the libraries they link and pkg-config, which finds them.
for_what="every test to run"
if [[ ${1-} == --programs ]]; then
  needed=(pkg-config libedit-dev libutf8proc-dev libtomlplusplus-dev)
  for_what="the programs to build"
fi

if ! command -v dpkg-query >/dev/null; then
  echo "install-test-packages.sh: not a Debian system; for ${for_what}, install the equivalents of: ${needed[*]}"
  exit 0
fi
missing=()
for package in $(printf '%s\n' "${needed[@]}" | awk '!seen[$0]++'); do
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if (($(id -u) == 0)); then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-test-packages.sh: not root and no sudo; for ${for_what}: apt-get install ${missing[*]}"
  exit 0
fi
echo "install-test-packages.sh: installing what is needed for ${for_what}: ${missing[*]}"
if ! "${sudo[@]}" apt-get update -q || ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"; then
  echo "install-test-packages.sh: could not install them; for ${for_what}: apt-get install ${missing[*]}"
fi
exit 0
