#!/usr/bin/env bash
# Every program answers --help with its usage on standard output and exit 0, and an
# argument it does not know with the usage on standard error and exit 2.
#   usage.sh NAME=EXECUTABLE [BAD-ARGUMENT] ...
# Each word is one program: NAME=PATH, or NAME=PATH=BAD to name the bad argument tried.
set -u
failed=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
check() { # name description condition...
  local name=$1 what=$2; shift 2
  if ! "$@"; then echo "FAIL $name: $what"; failed=1; else echo "ok   $name: $what"; fi
}
for word in "$@"; do
  IFS='=' read -r name exe bad <<<"$word"
  bad=${bad:---no-such-option}
  timeout 20 "$exe" --help >"$out" 2>"$err"; rc=$?
  check "$name" "--help exits 0 (got $rc)" test "$rc" = 0
  check "$name" "--help prints the usage on standard output" grep -q "^usage: $name" "$out"
  check "$name" "--help prints nothing on standard error" test ! -s "$err"
  timeout 20 "$exe" "$bad" >"$out" 2>"$err"; rc=$?
  check "$name" "$bad exits 2 (got $rc)" test "$rc" = 2
  check "$name" "$bad prints the usage on standard error" grep -q "^usage: $name" "$err"
  check "$name" "$bad prints nothing on standard output" test ! -s "$out"
done
exit $failed
