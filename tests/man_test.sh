#!/usr/bin/env bash
# The manual pages format without a warning, and library-op.1 describes every
# operation that library-op --help lists.
#   man_test.sh LIBRARY_OP
set -uo pipefail
library_op=$1
man=$(cd "$(dirname "$0")/../man" && pwd)

if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed (Debian: groff-base), so the manual pages cannot be checked"
  exit 77
fi

failures=0
for page in "$man/library.1" "$man/library-op.1"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  status=$?
  if ((status != 0)) || [[ -n $warnings ]]; then
    printf 'FAIL: groff -man -ww -z %s exited %d and said:\n%s\n' "$page" "$status" "$warnings"
    failures=$((failures + 1))
  fi
done

# Each operation is the tag of an entry (.B NAME or .BI "NAME ARGUMENT")
# under OPERATIONS.
operations=$(sed -n '/^\.SH OPERATIONS/,/^\.SH /p' "$man/library-op.1")
names=$("$library_op" --help | sed -n '/^operations:$/,$s/^  \([^ ]*\).*/\1/p')
if [[ -z $names ]]; then
  echo "FAIL: library-op --help lists no operations"
  failures=$((failures + 1))
fi
for name in $names; do
  if ! grep -Eq "^\.BI? \"?$name( |\"|$)" <<<"$operations"; then
    echo "FAIL: library-op.1 has no entry for the operation $name under OPERATIONS"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
