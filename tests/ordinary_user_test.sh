#!/usr/bin/env bash
# The unit and dialogue tests once more as an ordinary user (nobody, by
# setpriv), as `make test` runs for anyone without root: what needs the
# superuser skips, saying why, and nothing fails or waits for a look it is
# refused. Run by root only, as a second run beside its own; an ordinary
# user's `make test` is already this run. Sharded over JOBS (default 2).
#   ordinary_user_test.sh LIBRARY_TESTS
set -uo pipefail
tests=$1
user=65534

if (($(id -u) != 0)); then
  echo "SKIP: run as an ordinary user already, so the suite itself is this run"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "SKIP: setpriv is not installed (Debian: util-linux), to run the tests as another user"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chown "$user:$user" "$work"
as_user=(setpriv --reuid=$user --regid=$user --clear-groups env HOME="$work" TMPDIR="$work")
if ! "${as_user[@]}" test -x "$tests"; then
  echo "SKIP: user $user may not run $tests: a folder above it is closed to others"
  exit 77
fi

shards=${JOBS:-2}
for ((shard = 0; shard < shards; ++shard)); do
  (
    cd "$work" || exit
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "${as_user[@]}" "$tests" >"$work/log$shard" 2>&1
    echo $? >"$work/status$shard"
  ) &
done
wait

status=0
for ((shard = 0; shard < shards; ++shard)); do
  if [[ $(cat "$work/status$shard") != 0 ]]; then
    echo "FAIL: as user $user, in shard $shard of $shards:"
    # Each failed test's own output, from its start to its end.
    awk '/^\[ RUN      \]/ { block = "" } { block = block $0 "\n" }
         /^\[  FAILED  \] .*\(/ { printf "%s", block } /^\[  FAILED  \] [0-9]+ tests?, listed/ { exit }' "$work/log$shard"
    tail -n 3 "$work/log$shard"
    status=1
  fi
done
ran=$(cat "$work"/log* | grep -c '^\[       OK \]\|^\[  FAILED  \] .*(\|^\[  SKIPPED \] .*(')
skipped=$(cat "$work"/log* | grep -c '^\[  SKIPPED \] .*(')
echo "as user $user: $ran tests, $skipped of them skipped"
exit $status
