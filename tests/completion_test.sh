#!/usr/bin/env bash
# Completes library-op command lines with completions/library-op, the built
# library-op first on PATH, and checks what bash would offer.
#   completion_test.sh BUILD_DIR names      operation names, options, -C DIR, plain arguments
#   completion_test.sh BUILD_DIR arguments  alternatives and file names (export, import)
# Exits 77 (skipped) when library-op has no operation that the part needs.
set -uo pipefail
build=$1
part=$2
source "$(dirname "$0")/../completions/library-op"
PATH="$build:$PATH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch books.csv 'my books.csv'
mkdir data

failures=0
# offered WORD...: what the completion offers for the last word, sorted, one
# a line; the first word is the command as typed.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=(unchanged)
  _library_op
  if (($# > 0 && ${#COMPREPLY[@]} > 0)); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}
# check EXPECTED WORD...: EXPECTED lists the offered words, separated by commas.
check() {
  local expected=$1 got
  shift
  got=$(offered "$@" 2>&1 | paste -sd, -)
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: %s|  offered "%s", expected "%s"\n' "$*" "$got" "$expected"
    failures=$((failures + 1))
  fi
}

case $part in
  names)
    check registeremp,registerstu library-op regis
    check showallbooks,showallemp,showallstu library-op showall
    check showIssuedBooks library-op showI
    check emplogin library-op emp
    check '' library-op x
    check --help,--version library-op --
    check --version library-op --v
    check --help,--version,-C library-op -
    # -C takes a folder, then the operation and its arguments come as without it.
    check data library-op -C ''
    check data library-op -C d
    check registeremp,registerstu library-op -C data regis
    check showOverdue library-op -C data showO
    check --help,--version library-op -C data --
    check '' library-op -C data showallstu ''
    check '' library-op -C data showOverdue ''
    check '' library-op -C data showBorrowers ''
    check '' library-op -C data x
    # Nothing after an operation without argument, nor after a number, nor
    # past the last argument: the files in this directory are never offered.
    check '' library-op showallstu ''
    check '' library-op registerstu b
    check '' library-op showIssuedBooks ''
    check '' library-op showIssuedBooks 101 ''
    check '' library-op nosuch ''
    # The command as typed is the one asked for its operations.
    PATH=/usr/bin:/bin check registeremp,registerstu "$build/library-op" regis
    # No library-op to ask: nothing, and nothing on the terminal.
    PATH=/usr/bin:/bin check '' library-op regis

    # An empty word offers every operation: the ten the system has always had
    # among them, and only operation names.
    all=$(offered library-op '')
    for name in registerstu registeremp bookEntry stulogin emplogin bookRelease \
      showallstu showallbooks showallemp showIssuedBooks; do
      grep -qx "$name" <<<"$all" || { echo "FAIL: library-op <TAB> misses $name"; failures=$((failures + 1)); }
    done
    if grep -qvx '[A-Za-z]*' <<<"$all"; then
      printf 'FAIL: library-op <TAB> offers words that are no operation names:\n%s\n' "$all"
      failures=$((failures + 1))
    fi
    ;;
  arguments)
    help=$(library-op --help)
    for name in export import; do
      if ! grep -q "^  $name " <<<"$help"; then
        echo "SKIP: this library-op has no $name operation, so there are no alternatives or file names to complete"
        exit 77
      fi
    done
    check books,employees,holds,issues,renewals,returns,students library-op export ''
    check employees library-op export e
    check '' library-op export books ''
    check books,employees,students library-op import ''
    check students library-op import s
    check 'books.csv,data,my books.csv' library-op import books ''
    check 'my books.csv' library-op import books my
    check '' library-op import books books.csv ''
    check --dry-run,--update library-op import -
    check --update library-op import --dry-run --
    check books,employees,students library-op import --update ''
    check 'books.csv,data,my books.csv' library-op import --dry-run --update books ''
    check '' library-op import --update books books.csv ''
    check books,employees,holds,issues,renewals,returns,students library-op -C data export ''
    check 'books.csv,data,my books.csv' library-op -C data import books ''
    check '' library-op -C data import books books.csv ''
    check data library-op backup ''
    check data library-op restore d
    check '' library-op restore data ''
    check --discard library-op recover ''
    check --discard library-op recover --d
    check '' library-op recover --discard ''
    # The reports by name, then each one's options with --csv.
    check inactiveStudents library-op report in
    check inactiveStudents,loansPerMonth,mostBorrowed,neverLent,overdueBySemester,summary library-op report ''
    check --all,--csv library-op report mostBorrowed -
    check --csv,--svg library-op report loansPerMonth 2026 -
    check '' library-op report summary ''
    check due,overdue library-op notices ''
    check --dry-run library-op promote ''
    ;;
  *)
    echo "usage: $0 BUILD_DIR names|arguments" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
