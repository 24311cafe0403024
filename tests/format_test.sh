#!/usr/bin/env bash
# format_test.sh SOURCE_DIR: the code is laid out as .clang-format says, so
# that formatting the tree with it changes nothing. Exits 77 (skipped) when
# clang-format is not installed.
set -euo pipefail
cd "${1:?usage: format_test.sh SOURCE_DIR}"
command -v clang-format >/dev/null || { echo "SKIP: clang-format is not installed (Debian: clang-format)"; exit 77; }
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror
