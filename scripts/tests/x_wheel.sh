#!/usr/bin/env bash
# The mouse wheel over lists the user never clicked, on a real X server (the wheel's buttons 4
# and 5 through xdotool): on the serial road, the main window's operation mode list and every
# list of the I/O screen's pages, the pointer over each, three notches down and three up.
# Every list shows what it showed before, the drive receives no setting (no line with a value
# in its transcript), and no question box comes up. That the program has taken the notches is
# known by what comes after them on the X server: a click that opens the I/O screen (which a
# box would block) or shows the next page.
#   x_wheel.sh BUILD_DIR
set -u
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

source "$top/scripts/tests/x_session.sh"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

x_start_server || { echo "FAIL: Xvfb did not start"; exit 1; }
transcript="$work/home/drive-transcript.txt"
x_start_program serial

# The settings the drive was sent so far: lines that carry a value ("IN2MODE 1", "OPMODE=2").
settings() { grep -cE '^[A-Za-z][A-Za-z0-9.]*[ =]+-?[0-9]' "$transcript" 2>/dev/null; }
# The lists a window shows: "NAME<TAB>TEXT<TAB>x y w h", one a line.
lists() { awk -F'\t' -v w="$1" '$1 == w && $3 == "tunedeck::kit::ComboBox" { print $2 "\t" $4 "\t" $5 }' "$places" 2>/dev/null; }
caption() { awk -F'\t' -v w="$1" -v n="$2" '$1 == w && $2 == n { print $4; exit }' "$places" 2>/dev/null; }
boxes() { awk -F'\t' '$2 == "." && $3 == "QMessageBox"' "$places" 2>/dev/null; }
# wheel "x y w h": the pointer to the rectangle's middle, three notches down and three up.
wheel() {
  set -- $1
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click --repeat 3 --delay 30 5 click --repeat 3 --delay 30 4
}

# wheel_over WINDOW: the wheel over each list the window shows now; the names and texts
# before are kept in `before`.
wheel_over() {
  local name text r
  before=$(lists "$1" | cut -f1,2)
  [ -n "$before" ] || return 0
  while IFS=$'\t' read -r name text r; do
    wheel "$r"
    wheeled=$((wheeled + 1))
  done < <(lists "$1")
}
# same_lists WINDOW: each list named in `before` shows its text of then.
same_lists() {
  local name text now
  while IFS=$'\t' read -r name text; do
    now=$(caption "$1" "$name")
    [ "$now" = "$text" ] || { fail "$1 $name showed \"$text\", after the wheel \"$now\""; }
  done <<<"$before"
}

x_serial_to_main_window || exit 1
wheeled=0
if [ "$failed" = 0 ]; then
  until_ok 20 has caption frmTuneDeck3 cboOpmode || fail "no operation mode list"
  sent=$(settings)
  before=$(lists frmTuneDeck3 | cut -f1,2 | awk -F'\t' '$1 == "cboOpmode"')
  wheel "$(rect frmTuneDeck3 cboOpmode)"
  wheeled=1
  # Taken in order: the click after the notches opens the I/O screen, unless a box holds it.
  click "$(rect frmTuneDeck3 pbtIO)"
  until_ok 30 has rect frmIO pbtExit || fail "the I/O screen did not open after the wheel (boxes: $(boxes | cut -f4))"
  same_lists frmTuneDeck3
  [ "$(settings)" = "$sent" ] || fail "the wheel over the operation mode list sent: $(tail -5 "$transcript" | tr '\n' ' ')"
fi

# Each page of the I/O screen: the wheel over its lists. That the screen has taken the
# notches is known when it has shown another page (its tab clicked after them) and the page
# again: the lists are then read as the page shows them.
sig() { awk -F'\t' '$1 == "frmIO" { print $2 }' "$places" 2>/dev/null | sort | md5sum; }
tab_rect() { awk -F'\t' -v c="$1" '$1 == "frmIO" && $2 == "" && $3 == "QToolButton" && $4 == c { print $5; exit }' "$places"; }
settled() {
  local a b
  a=$(lists frmIO)
  for _ in 1 2 3; do
    until_ok 2 eval '[ "$places" -nt "$work/mark" ]' 2>/dev/null
    touch -d "$(date -r "$places" '+%Y-%m-%d %H:%M:%S.%N')" "$work/mark" 2>/dev/null || touch "$work/mark"
  done
  b=$(lists frmIO)
  [ "$a" = "$b" ]
}
other_than() { [ "$(sig)" != "$1" ]; }
same_as() { [ "$(sig)" = "$1" ]; }
if [ "$failed" = 0 ]; then
  # The tabs: the screen's tool buttons without a name of their own (Stop and Terminal have one).
  mapfile -t pages < <(awk -F'\t' '$1 == "frmIO" && $2 == "" && $3 == "QToolButton" && $4 != "" { print $4 }' "$places")
  [ "${#pages[@]}" -ge 2 ] || fail "the I/O screen shows fewer than two tabs"
  # From the last page, so that each click shows another one.
  last=$(sig)
  click "$(tab_rect "${pages[-1]}")"
  until_ok 10 other_than "$last"
  for i in "${!pages[@]}"; do
    [ "$failed" = 0 ] || break
    page=${pages[$i]} other=${pages[$(( i > 0 ? i - 1 : ${#pages[@]} - 1 ))]}
    last=$(sig)
    click "$(tab_rect "$page")"
    until_ok 10 other_than "$last" || { fail "the tab $page did not show its page"; break; }
    # Settled: the page's reads done, its lists as the drive has them (unchanged over a few
    # of the file's rewrites).
    until_ok 20 settled
    shown=$(sig)
    sent=$(settings)
    wheel_over frmIO
    [ -n "$before" ] || continue
    click "$(tab_rect "$other")"
    until_ok 20 other_than "$shown" || { fail "the screen did not take the click after the wheel on $page (boxes: $(boxes | cut -f4))"; break; }
    click "$(tab_rect "$page")"
    until_ok 20 same_as "$shown" || { fail "the page $page did not come back"; break; }
    [ -z "$(boxes)" ] || fail "a box came up on $page: $(boxes | cut -f4)"
    same_lists frmIO
    [ "$(settings)" = "$sent" ] || fail "the wheel on the page $page sent: $(tail -5 "$transcript" | tr '\n' ' ')"
  done
  click "$(rect frmIO pbtExit)"
  until_ok 30 gone rect frmIO . || fail "the I/O screen did not close"
fi

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  exit 1
fi
[ "$wheeled" -ge 10 ] || { echo "FAIL: the wheel went over only $wheeled lists"; exit 1; }
echo "ok: the wheel over $wheeled lists changed none, sent nothing and asked nothing"
