#!/usr/bin/env bash
# Says, last, how each half of `make test` ended: every test passed, which
# failed, or that it did not get as far as its tests; and exits 1 when one
# did not pass, so that a failure in the first half is still the result once
# the second has run.
#   test-results.sh BUILD_DIR=STATUS...    (STATUS: the half's exit status)
set -uo pipefail
result=0
for half in "$@"; do
  build=${half%=*} status=${half##*=}
  log=$build/Testing/Temporary/LastTest.log
  failed=$build/Testing/Temporary/LastTestsFailed.log
  total=$([[ -f $log ]] && grep -c '^[0-9]*/[0-9]* Testing: ' "$log")
  if [[ $status == 0 ]]; then
    echo "$build: all ${total:-0} tests passed"
  elif [[ -s $failed ]]; then
    echo "$build: $(wc -l <"$failed") of ${total:-?} tests failed: $(cut -d: -f2- "$failed" | paste -sd' ')"
  else
    echo "$build: failed before its tests ended (see above)"
  fi
  [[ $status == 0 ]] || result=1
done
exit $result
