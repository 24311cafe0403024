#!/usr/bin/env bash
# Lists the tests that the last ctest run in each BUILD_DIR skipped, each
# with the reason it gave, so that a run that skipped part of the suite does
# not pass for a full one. A GoogleTest test gives its reason after
# "Skipped"; a script says "SKIP: reason" and exits 77.
#   skipped-tests.sh BUILD_DIR...
set -euo pipefail
for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  [[ -f $log ]] || continue
  awk -v build="$build" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; output = 0; reason = ""; skipped = 0; next }
    /^Output:$/ { output = 1; next }
    /^<end of output>$/ {
      if (skipped) lines[++count] = "  " name ": " (reason == "" ? "(no reason given)" : reason)
      output = 0
      next
    }
    !output || /^-+$/ { next }
    /^SKIP: / { skipped = 1; if (reason == "") reason = substr($0, 7); next }
    /: Skipped$/ { skipped = 1; inReason = 1; next }
    /^\[  SKIPPED \]/ { inReason = 0; next }
    /^Google Test trace:/ { inReason = 0; next }  # where it was, not why
    inReason && NF { reason = reason (reason == "" ? "" : " ") $0 }
    END {
      if (count == 0) exit
      printf "%d %s skipped in %s:\n", count, count == 1 ? "test" : "tests", build
      for (i = 1; i <= count; ++i) print lines[i]
    }
  ' "$log"
done
