#!/usr/bin/env bash
# reports.sh BUILD_DIR DATA_DIR: each report of `library-op report` and the
# notices on the data in DATA_DIR (made by run.sh), timed (the median of
# BENCH_RUNS runs, output to /dev/null) against reading the files it reads
# with cat, and its peak memory (bench-rss). The target is at most three
# times reading its files; figures, not a test.
set -euo pipefail
export LC_ALL=C
build=$(cd "${1:?usage: reports.sh BUILD_DIR DATA_DIR}" && pwd)
cd "${2:?usage: reports.sh BUILD_DIR DATA_DIR}"
runs=${BENCH_RUNS:-7}
day=${BENCH_REPORT_DAY:-01-01-2025}

seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {
  local t=() i
  for ((i = 0; i < runs; i++)); do t+=("$(seconds "$@")"); done
  median "${t[@]}"
}

issues=book_stu_map_rec.dat returns=book_return_rec.dat
printf '%-34s %9s %9s %7s %10s   %s\n' "report" "time (s)" "files (s)" ratio "peak KiB" "target <= 3"
row() {  # row NAME "FILES..." ARGUMENTS...
  local name=$1 files=$2 took floor ratio peak
  shift 2
  took=$(timed "$build/library-op" "$@")
  # shellcheck disable=SC2086
  floor=$(timed cat $files)
  ratio=$(awk -v a="$took" -v b="$floor" 'BEGIN { printf "%.1f", a / b }')
  peak=$("$build/bench-rss" "$build/library-op" "$@")
  printf '%-34s %9.4f %9.4f %7s %10d   %s\n' "$name" "$took" "$floor" "$ratio" "$peak" \
    "$(awk -v r="$ratio" 'BEGIN { print (r <= 3 ? "met" : "NOT MET") }')"
}
row "mostBorrowed" "book_rec.dat $issues" report mostBorrowed
row "loansPerMonth 2024" "$issues $returns" report loansPerMonth 2024
row "inactiveStudents $day" "stu_rec.dat $issues" report inactiveStudents "$day"
row "neverLent" "book_rec.dat $issues" report neverLent
row "overdueBySemester $day" "stu_rec.dat book_rec.dat $issues $returns" report overdueBySemester "$day"
row "summary $day" "stu_rec.dat emp_rec.dat book_rec.dat $issues $returns" report summary "$day"
row "notices overdue $day" "stu_rec.dat book_rec.dat $issues $returns" notices overdue "$day"
