#!/usr/bin/env bash
# run.sh BUILD_DIR: speed and memory of the listings at a million records.
#
# Generates the data files (kept in $TMPDIR and reused while the counts and the
# generator stay the same), checks that `library` and `library-op
# showIssuedBooks N` print byte for byte what the plain-stdio baselines print,
# then times each against its baseline (median of alternating runs, output to
# /dev/null), times merely reading the files, and measures peak memory at full
# size and on empty files. Then times the open loans, the overdue listing,
# the two searches, and book returns made on a scratch copy of the files, and
# `library-op import books` of 100,000 CSV rows into an empty folder, after
# checking that exporting what it imported gives back the same CSV; then
# `library-op import books` of 10,000,000 rows under an address-space limit
# (ulimit -v) of 300 MiB, its peak memory and time, and the same under a
# limit too low for it, which must end with one line on standard error,
# status 1 and no book file. Ends with a table; the targets are for
# information. It also times deletions of students, employees and books
# against cp, check and showDue against reading their files, and backup
# against cp -r and a sync, each with its peak memory; and the point
# operations without and with the key indexes, their answers the same.
#
# Environment:
#   BENCH_SMALL=1       a quick run at 1/100 of the counts
#   BENCH_STUDENTS, BENCH_BOOKS, BENCH_EMPLOYEES, BENCH_ISSUES, BENCH_RETURNS
#                       the counts
#   BENCH_ENROLL        the enrolment number listed (1234, which has 20 issues,
#                       all open) and whose loans are returned
#   BENCH_OVERDUE       the day showOverdue is asked about (01-01-2020)
#   BENCH_REFERENCE_OP  an earlier library-op (say, main's) whose showOverdue
#                       is timed against this one's: target at most 2 times
#   BENCH_BORROWED      the ISBN showBorrowers is asked about (the first
#                       open loan's of BENCH_ENROLL)
#   BENCH_SEARCH_BOOKS, BENCH_SEARCH_STUDENTS   the search texts (unix, smith)
#   BENCH_IMPORT_ROWS   book rows in the imported CSV (100000)
#   BENCH_BIG_IMPORT_ROWS  book rows imported under the limit (10000000)
#   BENCH_IMPORT_LIMIT_KIB the limit (307200, 300 MiB)
#   BENCH_RUNS          timed runs of each program (7)
#   BENCH_DATA_DIR      where the data files go
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
for program in library library-op bench-generate bench-baseline-library bench-baseline-issued \
  bench-baseline-release bench-baseline-login bench-rss bench-scan; do
  [[ -x $build/$program ]] || { echo "run.sh: $build/$program is missing; build with -DBUILD_BENCH=ON" >&2; exit 1; }
done

scale=1
[[ ${BENCH_SMALL:-0} == 1 ]] && scale=100
students=${BENCH_STUDENTS:-$((1000000 / scale))}
books=${BENCH_BOOKS:-$((1000000 / scale))}
employees=${BENCH_EMPLOYEES:-$((100000 / scale))}
issues=${BENCH_ISSUES:-$((2000000 / scale))}
returns=${BENCH_RETURNS:-$((1000000 / scale))}
overdue=${BENCH_OVERDUE:-01-01-2020}
search_books=${BENCH_SEARCH_BOOKS:-unix}
search_students=${BENCH_SEARCH_STUDENTS:-smith}
enroll=${BENCH_ENROLL:-1234}
import_rows=${BENCH_IMPORT_ROWS:-$((100000 / scale))}
big_rows=${BENCH_BIG_IMPORT_ROWS:-$((10000000 / scale))}
import_limit=${BENCH_IMPORT_LIMIT_KIB:-307200}
runs=${BENCH_RUNS:-7}
data=${BENCH_DATA_DIR:-${TMPDIR:-/tmp}/library-bench-$students-$books-$employees-$issues-$returns-$enroll}
empty=$(mktemp -d)
imports=$(mktemp -d)
scratch=$(mktemp -d)
# A scratch folder in memory too, where a flush to storage costs nothing:
# the book issue timed there shows what its flushes cost on the disk.
memory=$(mktemp -d /dev/shm/library-bench-XXXXXX 2>/dev/null || true)
trap 'rm -rf "$empty" "$imports" "$scratch" ${memory:+"$memory"}' EXIT

# --- data -------------------------------------------------------------------
stamp="$(cksum <"$build/bench-generate")"
if [[ $(cat "$data/.generated" 2>/dev/null) != "$stamp" ]]; then
  echo "generating data in $data"
  mkdir -p "$data" && rm -f "$data/.generated"
  (cd "$data" && "$build/bench-generate" --students "$students" --books "$books" --employees "$employees" \
    --issues "$issues" --returns "$returns" --enroll "$enroll")
  echo "$stamp" >"$data/.generated"
else
  echo "reusing data in $data"
fi
touch "$empty"/{stu_rec,book_rec,emp_rec,book_stu_map_rec,book_return_rec}.dat
cd "$data"

# The programs compared, each as project_* and baseline_*; the issue listings
# take the enrolment number as their argument.
project_list() { "$build/library"; }
baseline_list() { "$build/bench-baseline-library"; }
project_issued() { "$build/library-op" showIssuedBooks "$1"; }
baseline_issued() { "$build/bench-baseline-issued" "$1"; }

# --- same output ------------------------------------------------------------
same() {  # same NAME PROJECT BASELINE [ARG]
  local name=$1 project=$2 baseline=$3 verdict line
  shift 3
  if ! verdict=$(cmp <("$project" "$@") <("$baseline" "$@") 2>&1); then
    echo "FAIL: $name: output differs from the baseline at ${verdict#* differ: }" >&2
    line=$(sed -n 's/.* line \([0-9]*\).*/\1/p' <<<"$verdict")
    if [[ -n $line ]]; then
      echo "  project:  $("$project" "$@" | sed -n "${line}{p;q}" | cat -A)" >&2
      echo "  baseline: $("$baseline" "$@" | sed -n "${line}{p;q}" | cat -A)" >&2
    fi
    exit 1
  fi
  echo "same output: $name"
}
same "library" project_list baseline_list
same "showIssuedBooks $enroll" project_issued baseline_issued "$enroll"
same "showIssuedBooks -7 (no record)" project_issued baseline_issued -7
(cd "$empty" && same "library, empty files" project_list baseline_list)
(cd "$empty" && same "showIssuedBooks, empty files" project_issued baseline_issued "$enroll")

# One book issue at full size: the last student, the last book's ISBN, so
# that both lookups read their files to the end. Each program issues on a
# scratch copy of its own; after the same dialogue the copies must match.
field() {  # field FILE RECORD_SIZE OFFSET WIDTH: a field of the last record, as text
  tail -c "$2" "$1" | head -c "$(($3 + $4))" | tail -c "$4" | tr -d '\0'
}
last_enroll=$(od -An -t d4 -j $(($(stat -c %s stu_rec.dat) - 4)) stu_rec.dat | tr -d ' ')
last_isbn=$(field book_rec.dat 68 40 20)
release_input=$last_enroll$'\n'$last_isbn$'\n01-02-2026\n15-02-2026\n'
for folder in "$scratch" $memory; do
  for side in project baseline; do
    mkdir -p "$folder/$side" && cp stu_rec.dat book_rec.dat book_stu_map_rec.dat "$folder/$side"/
  done
done
project_release() { (cd "$1/project" && "$build/library-op" bookRelease <<<"$release_input"); }
baseline_release() { (cd "$1/baseline" && "$build/bench-baseline-release" <<<"$release_input"); }
same "bookRelease of $last_isbn to $last_enroll" project_release baseline_release "$scratch"
for file in book_rec.dat book_stu_map_rec.dat; do
  cmp -s "$scratch/project/$file" "$scratch/baseline/$file" ||
    { echo "FAIL: bookRelease: $file differs from the baseline's" >&2; exit 1; }
done

# One login as the last employee, who logs out at once.
login_input=$(field emp_rec.dat 76 20 20)$'\n'$(field emp_rec.dat 76 40 20)$'\n3\n'
project_login() { "$build/library-op" emplogin <<<"$login_input"; }
baseline_login() { "$build/bench-baseline-login" <<<"$login_input"; }
same "emplogin as the last employee" project_login baseline_login
project_login | grep -q "Login successfull" || { echo "FAIL: the last employee did not log in" >&2; exit 1; }

# The start-up listing into a pipe, as into a pager.
project_piped() { "$build/library" | cat; }
baseline_piped() { "$build/bench-baseline-library" | cat; }

# Book rows that quote and double quotes, with costs written as export writes
# them (quarters are exact in a float32), so that the export of the imported
# file is the CSV itself, and ISBNs with their check digits, which import
# holds them to.
book_rows() {  # book_rows N: the CSV of N such books
  awk -v rows="$1" 'BEGIN {
    printf "name,author,isbn,quantity,costPerUnit\r\n"
    for (i = 0; i < rows; i++) {
      digits = sprintf("978%09d", i)
      sum = 0
      for (k = 1; k <= 12; k++) sum += substr(digits, k, 1) * (k % 2 ? 1 : 3)
      printf "\"B%d, \"\"%d\"\"\",Author %d,978-%s%d,%d,%g\r\n", i, i % 7, i % 977, substr(digits, 4),
             (10 - sum % 10) % 10, i % 50, (i % 800) / 4
    }
  }'
}
book_rows "$import_rows" >"$imports/books.csv"
import_books() { (cd "$imports" && rm -f book_rec.dat && "$build/library-op" import books books.csv); }
[[ $(import_books) == "$import_rows records imported" ]] || { echo "FAIL: import of $import_rows books" >&2; exit 1; }
if ! cmp -s <(cd "$imports" && "$build/library-op" export books) "$imports/books.csv"; then
  echo "FAIL: the export of $import_rows imported books differs from the CSV imported" >&2
  exit 1
fi
echo "same output: import then export of $import_rows books"

# --- time -------------------------------------------------------------------
seconds() {  # wall time of one run, output discarded
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Alternates the two, one run each per round; sets project_s and baseline_s.
race() {  # race PROJECT BASELINE [ARG]
  local project=$1 baseline=$2 a=() b=() i
  shift 2
  for ((i = 0; i < runs; i++)); do
    a+=("$(seconds "$project" "$@")")
    b+=("$(seconds "$baseline" "$@")")
  done
  project_s=$(median "${a[@]}")
  baseline_s=$(median "${b[@]}")
}
timed() {  # timed PROGRAM [ARG...]: the median of $runs runs
  local t=() i
  for ((i = 0; i < runs; i++)); do t+=("$(seconds "$@")"); done
  median "${t[@]}"
}
floor() { timed cat "$@"; }  # median time to read the files in large blocks
mapped() { timed "$build/bench-scan" map "$@"; }  # the same through a populated mapping, 4 MiB at a time
scanned() { timed "$build/bench-scan" read "$@"; }  # the same through the program's scanner

echo "timing: $runs alternating runs each, median"
race project_list baseline_list
list_project=$project_s list_baseline=$baseline_s
race project_issued baseline_issued "$enroll"
issued_project=$project_s issued_baseline=$baseline_s
race project_piped baseline_piped
piped_project=$project_s piped_baseline=$baseline_s
race project_release baseline_release "$scratch"
release_project=$project_s release_baseline=$baseline_s
if [[ -n $memory ]]; then
  race project_release baseline_release "$memory"
  memory_project=$project_s memory_baseline=$baseline_s
fi
race project_login baseline_login
login_project=$project_s login_baseline=$baseline_s
release_floor=$(floor stu_rec.dat book_rec.dat book_rec.dat book_rec.dat)  # it reads the books three times
login_floor=$(floor emp_rec.dat)
# Reads against a populated mapping, for each file.
declare -A read_s map_s
for file in stu_rec.dat:72 book_rec.dat:68 emp_rec.dat:76 book_stu_map_rec.dat:48; do
  read_s[${file%:*}]=$(scanned "${file%:*}" "${file#*:}")
  map_s[${file%:*}]=$(mapped "${file%:*}" "${file#*:}")
done
imported=()
for ((i = 0; i < runs; i++)); do imported+=("$(seconds import_books)"); done
import_s=$(median "${imported[@]}")
list_floor=$(floor stu_rec.dat book_rec.dat emp_rec.dat)
issued_floor=$(floor book_stu_map_rec.dat)
issued_best_floor=$(awk -v a="$issued_floor" -v b="${map_s[book_stu_map_rec.dat]}" 'BEGIN { print (a < b ? a : b) }')

# --- returns, loans and search ----------------------------------------------
op() { "$build/library-op" "$@"; }
loans_s=$(timed op showLoans "$enroll")
overdue_s=$(timed op showOverdue "$overdue")
search_books_s=$(timed op searchBooks "$search_books")
search_students_s=$(timed op searchStudents "$search_students")
loans_floor=$(floor book_stu_map_rec.dat book_return_rec.dat)
overdue_rows=$(op showOverdue "$overdue" | tail -n 1)
today_s=$(timed op showOverdue)
today_rows=$(op showOverdue | tail -n 1)
borrowed=${BENCH_BORROWED:-$(op showLoans "$enroll" | awk -F ' \t ' 'NR == 3 { print $1 }')}
borrowers_s=$(timed op showBorrowers "$borrowed")
if [[ -n ${BENCH_REFERENCE_OP:-} ]]; then
  reference_op() { "$BENCH_REFERENCE_OP" "$@"; }
  race "$build/library-op" reference_op showOverdue "$overdue"
  reference_project=$project_s reference_s=$baseline_s
fi

# Returns change the files: they are made on a copy, each of the next open
# loan of the student; its open loans must then be fewer by as many.
cp stu_rec.dat book_rec.dat book_stu_map_rec.dat book_return_rec.dat "$scratch"/
open_isbns() { op showLoans "$enroll" | awk -F ' \t ' 'NR > 2 && NF > 1 { print $1 }'; }
mapfile -t loaned < <(cd "$scratch" && open_isbns)
(( ${#loaned[@]} > 0 )) || { echo "FAIL: enrollNo $enroll has no open loan to return" >&2; exit 1; }
giveBack() { op bookReturn <<<"$enroll"$'\n'"$1"$'\n01-01-2026' >/dev/null; }
return_times=()
for ((i = 0; i < runs && i < ${#loaned[@]}; i++)); do
  return_times+=("$(cd "$scratch" && seconds giveBack "${loaned[i]}")")
done
left=$(cd "$scratch" && open_isbns | wc -l)
if (( left != ${#loaned[@]} - ${#return_times[@]} )); then
  echo "FAIL: $enroll had ${#loaned[@]} open loans, ${#return_times[@]} returned, $left left open" >&2
  exit 1
fi
echo "returned ${#return_times[@]} of the ${#loaned[@]} open loans of $enroll on a copy"
return_s=$(median "${return_times[@]}")

# --- check, showDue, backup -------------------------------------------------
# check against reading every file it reads (the returns twice), showDue
# against reading the loans and the name files, backup against cp -r of the
# folder and a sync of the copy. check ends with status 1 when it finds
# problems, which the generated data has (ISBNs with wrong check digits).
checkAll() { op check || true; }
check_s=$(timed checkAll)
check_floor=$(floor stu_rec.dat emp_rec.dat book_rec.dat book_return_rec.dat book_stu_map_rec.dat \
  book_return_rec.dat)
due_s=$(timed op showDue)
due_rows=$(op showDue | tail -n 1)
due_floor=$(floor book_stu_map_rec.dat book_return_rec.dat stu_rec.dat book_rec.dat)
backupOnce() { rm -rf "$scratch/backup" && op backup "$scratch/backup"; }
copyFolder() { rm -rf "$scratch/copied" && cp -r "$data" "$scratch/copied" && sync -f "$scratch/copied"; }
backup_times=() copy_times=()
for ((i = 0; i < runs; i++)); do
  backup_times+=("$(seconds backupOnce)")
  copy_times+=("$(seconds copyFolder)")
done
rm -rf "$scratch/backup" "$scratch/copied"
backup_s=$(median "${backup_times[@]}")
copy_s=$(median "${copy_times[@]}")

# --- deletion ---------------------------------------------------------------
# Deleting a student writes the student file again without one record, flushes
# it and renames it over the file; before asking it counts the student's open
# loans, and counts them again under the lock only when a loan file changed
# meanwhile. Timed on the scratch copy, each run deleting another student who
# has no open loan, against copying the file with cp, and with cp and a flush
# of the copy (what being on storage costs, which the deletion waits for
# before it says so). Then employees (no loans to count) and books (the loans
# of one ISBN counted), each against cp and a flush of its own file.
cp emp_rec.dat "$scratch"/
candidates=()
for ((n = students; n > 0 && ${#candidates[@]} < runs; n--)); do
  [[ $(cd "$scratch" && op showLoans "$n" | tail -n 1) == "No record found" ]] && candidates+=("$n")
done
(( ${#candidates[@]} > 0 )) || { echo "FAIL: no student without open loans to delete" >&2; exit 1; }
deleteOne() { op "$1" "$2" <<<y; }
# Fails unless FILE, BEFORE bytes long, lost exactly COUNT records of SIZE.
expect_shrunk() { # WHAT FILE BEFORE SIZE COUNT
  local after
  after=$(stat -c %s "$scratch/$2")
  if (( $3 - after != $4 * $5 )); then
    echo "FAIL: $5 $1 deleted, the file shrank by $(($3 - after)) bytes" >&2
    exit 1
  fi
}
copyOnly() { cp "$1" copy.dat; }
copySynced() { cp "$1" copy.dat && sync copy.dat; }
delete_times=() cp_times=() cp_sync_times=() delete_emp_times=() cp_emp_times=()
before=$(stat -c %s "$scratch/stu_rec.dat")
for n in "${candidates[@]}"; do
  delete_times+=("$(cd "$scratch" && seconds deleteOne deleteStudent "$n")")
  cp_times+=("$(cd "$scratch" && seconds copyOnly stu_rec.dat)")
  cp_sync_times+=("$(cd "$scratch" && seconds copySynced stu_rec.dat)")
  rm -f "$scratch/copy.dat"
done
expect_shrunk students stu_rec.dat "$before" 72 "${#candidates[@]}"
for ((i = 0; i < ${#candidates[@]}; i++)); do
  delete_emp_times+=("$(cd "$scratch" && seconds deleteOne deleteEmployee "$((employees / 2 + i))")")
  cp_emp_times+=("$(cd "$scratch" && seconds copySynced emp_rec.dat)")
  rm -f "$scratch/copy.dat"
done
# Books of which no copy is on loan, from the last one back: the ISBN of the
# k-th record from the end.
isbn_from_end() { tail -c $((68 * $1)) "$scratch/book_rec.dat" | head -c 68 | tail -c 28 | head -c 20 | tr -d '\0'; }
book_candidates=()
for ((k = 1; k <= books && ${#book_candidates[@]} < runs; k++)); do
  isbn=$(isbn_from_end "$k")
  [[ $(cd "$scratch" && op showBorrowers "$isbn" | tail -n 1) == "No record found" ]] && book_candidates+=("$isbn")
done
(( ${#book_candidates[@]} > 0 )) || { echo "FAIL: no book without open loans to delete" >&2; exit 1; }
delete_book_times=() cp_book_times=()
before=$(stat -c %s "$scratch/book_rec.dat")
for isbn in "${book_candidates[@]}"; do
  delete_book_times+=("$(cd "$scratch" && seconds deleteOne deleteBook "$isbn")")
  cp_book_times+=("$(cd "$scratch" && seconds copySynced book_rec.dat)")
  rm -f "$scratch/copy.dat"
done
expect_shrunk books book_rec.dat "$before" 68 "${#book_candidates[@]}"
echo "deleted ${#candidates[@]} students, ${#candidates[@]} employees and ${#book_candidates[@]} books on a copy"
delete_s=$(median "${delete_times[@]}")
cp_s=$(median "${cp_times[@]}")
cp_sync_s=$(median "${cp_sync_times[@]}")
delete_emp_s=$(median "${delete_emp_times[@]}")
cp_emp_s=$(median "${cp_emp_times[@]}")
delete_book_s=$(median "${delete_book_times[@]}")
cp_book_s=$(median "${cp_book_times[@]}")

# --- memory -----------------------------------------------------------------
rss() { "$build/bench-rss" "$@"; }
list_full=$(rss "$build/library")
issued_full=$(rss "$build/library-op" showIssuedBooks "$enroll")
list_empty=$(cd "$empty" && rss "$build/library")
piped_full=$(BENCH_RSS_PIPE=1 rss "$build/library")
piped_empty=$(cd "$empty" && BENCH_RSS_PIPE=1 rss "$build/library")
release_full=$(cd "$scratch/project" && rss "$build/library-op" bookRelease <<<"$release_input")
release_empty=$(cd "$empty" && rss "$build/library-op" bookRelease <<<"$release_input")
issued_empty=$(cd "$empty" && rss "$build/library-op" showIssuedBooks "$enroll")
loans_full=$(rss "$build/library-op" showLoans "$enroll")
loans_empty=$(cd "$empty" && rss "$build/library-op" showLoans "$enroll")
overdue_full=$(rss "$build/library-op" showOverdue "$overdue")
overdue_empty=$(cd "$empty" && rss "$build/library-op" showOverdue "$overdue")
borrowers_full=$(rss "$build/library-op" showBorrowers "$borrowed")
# Through a shell, since check ends with status 1 on the problems it finds:
# the peak is the larger of the two, and check's is.
check_full=$(rss sh -c '"$0" check; exit 0' "$build/library-op")
due_full=$(rss "$build/library-op" showDue)
backup_full=$(rm -rf "$scratch/backup" && rss "$build/library-op" backup "$scratch/backup")
rm -rf "$scratch/backup"

# The big import, under the limit and under a limit too low: peak RSS and
# wall time of the one, the message, status and file of the other. The
# duplicate check keeps 24 bytes a row; the rest is a few MiB whatever the
# rows.
book_rows "$big_rows" >"$imports/big.csv"
big_import() { (cd "$imports" && rm -f book_rec.dat && ulimit -v "$1" && "$build/library-op" import books big.csv); }
big_start=$EPOCHREALTIME
big_peak=$(ulimit -v "$import_limit" && cd "$imports" && rm -f book_rec.dat &&
  "$build/bench-rss" "$build/library-op" import books big.csv) ||
  { echo "FAIL: import of $big_rows books under ulimit -v $import_limit" >&2; exit 1; }
big_s=$(awk -v a="$big_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }')
(( $(stat -c %s "$imports/book_rec.dat") == big_rows * 68 )) ||
  { echo "FAIL: the import of $big_rows books under the limit did not store them all" >&2; exit 1; }
# Half what the duplicate check needs on top of what the program starts
# with: too little for a million rows and more, too close to the start for
# fewer, whose run is skipped.
low_limit=$((big_rows * 24 / 1024 / 2 + 16384))
low_status=1 low_err="(not run: fewer than a million rows)"
rm -f "$imports/book_rec.dat"  # what the skipped run would have left
if ((big_rows >= 1000000)); then
  set +e
  low_err=$(big_import "$low_limit" 2>&1 >/dev/null)
  low_status=$?
  set -e
fi
if [[ $low_status != 1 || $(wc -l <<<"$low_err") != 1 || -s $imports/book_rec.dat ]]; then
  echo "FAIL: under ulimit -v $low_limit the import of $big_rows books ended with status $low_status," \
    "stderr '$low_err' and $(stat -c %s "$imports/book_rec.dat" 2>/dev/null || echo no) bytes of books" >&2
  exit 1
fi
echo "under ulimit -v $low_limit: status 1, book file empty, stderr: $low_err"
rm -f "$imports/big.csv" "$imports/book_rec.dat"

# --- table ------------------------------------------------------------------
check() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "ok" : "MISSED") }'; }
list_ratio=$(ratio "$list_project" "$list_baseline")
issued_ratio=$(ratio "$issued_project" "$issued_baseline")
list_growth=$((list_full - list_empty))
issued_growth=$((issued_full - issued_empty))

echo
echo "$students students, $books books, $employees employees, $issues issues, $returns returns;" \
  "showIssuedBooks $enroll"
printf '%-28s %10s %10s %8s   %s\n' "time (s)" project baseline ratio target
printf '%-28s %10.4f %10.4f %8s   <= 0.10 %s\n' "start-up listing" "$list_project" "$list_baseline" \
  "$list_ratio" "$(check "$list_ratio" 0.10)"
piped_ratio=$(ratio "$piped_project" "$piped_baseline")
printf '%-28s %10.4f %10.4f %8s   <= 0.14 %s\n' "start-up listing | cat" "$piped_project" "$piped_baseline" \
  "$piped_ratio" "$(check "$piped_ratio" 0.14)"
printf '%-28s %10.4f %10.4f %8s   (%.4f s to read its files: %s of it, target <= 1.5 %s)\n' \
  "bookRelease, last student" "$release_project" "$release_baseline" \
  "$(ratio "$release_project" "$release_baseline")" "$release_floor" "$(ratio "$release_project" "$release_floor")" \
  "$(check "$(ratio "$release_project" "$release_floor")" 1.5)"
if [[ -n $memory ]]; then
  printf '%-28s %10.4f %10.4f %8s   (%s of reading its files)\n' "  the same in memory" "$memory_project" \
    "$memory_baseline" "$(ratio "$memory_project" "$memory_baseline")" "$(ratio "$memory_project" "$release_floor")"
fi
printf '%-28s %10.4f %10.4f %8s   (%.4f s to read its file)\n' "emplogin, last employee" "$login_project" \
  "$login_baseline" "$(ratio "$login_project" "$login_baseline")" "$login_floor"
printf '%-28s %10.4f %10.4f %8s   (%s of the faster of cat and a mapping: target <= 1.1 %s)\n' \
  "showIssuedBooks $enroll" "$issued_project" "$issued_baseline" "$issued_ratio" \
  "$(ratio "$issued_project" "$issued_best_floor")" "$(check "$(ratio "$issued_project" "$issued_best_floor")" 1.1)"
printf '%-28s %10.4f %10s %8s   (floor / baseline)\n' "floor: read listing files" "$list_floor" "" \
  "$(ratio "$list_floor" "$list_baseline")"
printf '%-28s %10.4f %10s %8s   (floor / baseline)\n' "floor: read issue file" "$issued_floor" "" \
  "$(ratio "$issued_floor" "$issued_baseline")"
printf '%-28s %10.4f %10s %8s   <= 1.0 %s\n' "import $import_rows books" "$import_s" "" "" \
  "$(check "$import_s" 1.0)"
printf '%-28s %10s %10s %8s\n' "scan (s)" read mapped ratio
for file in stu_rec.dat book_rec.dat emp_rec.dat book_stu_map_rec.dat; do
  printf '%-28s %10.4f %10.4f %8s\n' "$file" "${read_s[$file]}" "${map_s[$file]}" \
    "$(ratio "${read_s[$file]}" "${map_s[$file]}")"
done
printf '%-28s %10s %10s %8s   %s\n' "peak RSS (KiB)" full empty growth target
printf '%-28s %10d %10d %8d   <= 1536 %s\n' "library" "$list_full" "$list_empty" "$list_growth" \
  "$(check "$list_growth" 1536)"
printf '%-28s %10d %10d %8d   <= 1536 %s\n' "library | cat" "$piped_full" "$piped_empty" \
  "$((piped_full - piped_empty))" "$(check "$((piped_full - piped_empty))" 1536)"
printf '%-28s %10d %10d %8d   <= 1536 %s\n' "bookRelease" "$release_full" "$release_empty" \
  "$((release_full - release_empty))" "$(check "$((release_full - release_empty))" 1536)"
printf '%-28s %10d %10d %8d   <= 1536 %s\n' "showIssuedBooks $enroll" "$issued_full" "$issued_empty" \
  "$issued_growth" "$(check "$issued_growth" 1536)"
printf '%-28s %10d %10d %8d   <= 1024 %s\n' "showLoans $enroll" "$loans_full" "$loans_empty" \
  "$((loans_full - loans_empty))" "$(check "$((loans_full - loans_empty))" 1024)"
printf '%-28s %10d %10d %8d   <= 262144 %s  (grows with the returns, students, books)\n' \
  "showOverdue $overdue" "$overdue_full" "$overdue_empty" "$((overdue_full - overdue_empty))" \
  "$(check "$overdue_full" 262144)"
printf '%-28s %10d %10s %8s   (grows with the loans of that book)\n' "showBorrowers $borrowed" "$borrowers_full" "" ""
big_per_row=$(awk -v k="$big_peak" -v r="$big_rows" 'BEGIN { printf "%.1f", k * 1024 / r }')
printf '%-28s %10d %10s %8s   peak <= %d under ulimit -v %d: %s (%s bytes a row, %s s)\n' \
  "import $big_rows books" "$big_peak" "" "" "$((big_rows * 24 / 1024 + 8192))" "$import_limit" \
  "$(check "$big_peak" "$((big_rows * 24 / 1024 + 8192))")" "$big_per_row" "$big_s"
printf '%-28s %10s %10s %8s   %s\n' "time (s)" project "" "" target
printf '%-28s %10.4f %10s %8s   <= 1 %s\n' "showLoans $enroll" "$loans_s" "" "" "$(check "$loans_s" 1)"
printf '%-28s %10.4f %10s %8s   <= 1 %s  (%s)\n' "showOverdue $overdue" "$overdue_s" "" "" \
  "$(check "$overdue_s" 1)" "$overdue_rows"
printf '%-28s %10.4f %10s %8s   (%s)\n' "showOverdue (today)" "$today_s" "" "" "$today_rows"
if [[ -n ${BENCH_REFERENCE_OP:-} ]]; then
  printf '%-28s %10.4f %10.4f %8s   <= 2 %s  (against %s)\n' "showOverdue $overdue, named" "$reference_project" \
    "$reference_s" "$(ratio "$reference_project" "$reference_s")" \
    "$(check "$(ratio "$reference_project" "$reference_s")" 2)" "$BENCH_REFERENCE_OP"
fi
printf '%-28s %10.4f %10s %8s   <= 1 %s\n' "showBorrowers $borrowed" "$borrowers_s" "" "" "$(check "$borrowers_s" 1)"
printf '%-28s %10.4f %10s %8s   <= 1 %s\n' "searchBooks $search_books" "$search_books_s" "" "" \
  "$(check "$search_books_s" 1)"
printf '%-28s %10.4f %10s %8s   <= 1 %s\n' "searchStudents $search_students" "$search_students_s" "" "" \
  "$(check "$search_students_s" 1)"
printf '%-28s %10.4f %10s %8s   <= 1 %s\n' "bookReturn (median of ${#return_times[@]})" "$return_s" "" "" \
  "$(check "$return_s" 1)"
printf '%-28s %10.4f %10s %8s   (what reading them costs)\n' "floor: issue + return files" "$loans_floor" "" ""
printf '%-28s %10s %10s %8s   %s\n' "check, due, backup (s)" project floor ratio "target, peak RSS"
printf '%-28s %10.4f %10.4f %8s   <= 5 %s, %d KiB <= 102400 %s\n' "check" "$check_s" "$check_floor" \
  "$(ratio "$check_s" "$check_floor")" "$(check "$(ratio "$check_s" "$check_floor")" 5)" "$check_full" \
  "$(check "$check_full" 102400)"
printf '%-28s %10.4f %10.4f %8s   <= 2 %s, %d KiB  (%s)\n' "showDue" "$due_s" "$due_floor" \
  "$(ratio "$due_s" "$due_floor")" "$(check "$(ratio "$due_s" "$due_floor")" 2)" "$due_full" "$due_rows"
printf '%-28s %10.4f %10.4f %8s   <= 1.2 %s, %d KiB  (floor: cp -r and sync)\n' "backup" "$backup_s" "$copy_s" \
  "$(ratio "$backup_s" "$copy_s")" "$(check "$(ratio "$backup_s" "$copy_s")" 1.2)" "$backup_full"
printf '%-28s %10s %10s %8s   %s\n' "deletion (s)" project "cp" ratio target
printf '%-28s %10.4f %10.4f %8s   (cp without a flush)\n' "deleteStudent, $students" "$delete_s" "$cp_s" \
  "$(ratio "$delete_s" "$cp_s")"
printf '%-28s %10.4f %10.4f %8s   <= 2 %s  (cp and sync of the copy)\n' "deleteStudent, $students" "$delete_s" \
  "$cp_sync_s" "$(ratio "$delete_s" "$cp_sync_s")" "$(check "$(ratio "$delete_s" "$cp_sync_s")" 2)"
printf '%-28s %10.4f %10.4f %8s   <= 2 %s  (cp and sync; no loans to count)\n' "deleteEmployee, $employees" \
  "$delete_emp_s" "$cp_emp_s" "$(ratio "$delete_emp_s" "$cp_emp_s")" "$(check "$(ratio "$delete_emp_s" "$cp_emp_s")" 2)"
printf '%-28s %10.4f %10.4f %8s   <= 2 %s  (cp and sync; the loans of one ISBN counted)\n' \
  "deleteBook, $books" "$delete_book_s" "$cp_book_s" "$(ratio "$delete_book_s" "$cp_book_s")" \
  "$(check "$(ratio "$delete_book_s" "$cp_book_s")" 2)"

# The point operations without and with the key indexes, on a copy of the
# files: the indexes are built there by check, which may write, and the
# answers must be the same byte for byte.
point_operations() {
  local folder=$1 i with
  cp stu_rec.dat book_rec.dat book_stu_map_rec.dat book_return_rec.dat "$folder"/
  : >"$folder/library.lock"
  local points=("showIssuedBooks $enroll" "showLoans $enroll" "showHistory $enroll" "showBorrowers $borrowed")
  point() { (cd "$folder" && "$build/library-op" $1 >"${2:-/dev/null}"); }
  local plain=()
  for ((i = 0; i < ${#points[@]}; i++)); do
    plain+=("$(timed point "${points[i]}")")
    point "${points[i]}" "$folder/scanned.$i"
  done
  (cd "$folder" && "$build/library-op" check >/dev/null) || true
  printf '%-28s %10s %10s %8s\n' "point operations (s)" "no index" "index" ratio
  for ((i = 0; i < ${#points[@]}; i++)); do
    point "${points[i]}" "$folder/indexed.$i"
    cmp -s "$folder/scanned.$i" "$folder/indexed.$i" || { echo "FAIL: ${points[i]}: the index changes the answer" >&2; exit 1; }
    with=$(timed point "${points[i]}")
    printf '%-28s %10.4f %10.4f %8s\n' "${points[i]}" "${plain[i]}" "$with" "$(ratio "$with" "${plain[i]}")"
  done
  rm -rf "${folder:?}"/*
}
echo
point_operations "$scratch"

# The office's reports, each against reading the files it reads.
echo
"$bench/reports.sh" "$build" "$data"
"$bench/desk.sh" "$build" "$data"
