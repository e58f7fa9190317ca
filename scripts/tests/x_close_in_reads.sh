#!/usr/bin/env bash
# A Close or a Stop clicked while a screen reads its first page acts after the exchange in
# flight, not after all of the page's reads, on a real X server: the serial road on a drive
# whose every answer comes 400 ms after its line (a drive behind a slow device server), the
# I/O screen opened from the main window's diagram, and, once three of its page's reads have
# gone out (of some twenty, ten seconds of reads), a click through the X server (xdotool):
#   Close (the screen's Close button): the screen is gone before the drive has filed more
#     than the command that was on the line at the click, and within two seconds;
#   Stop: its K is the next command the drive files after the one on the line at the click,
#     and the page's reads go on after it; the screen is then closed.
# Then the main window's STOP, clicked while the I/O screen is still kept out of sight for its
# first reads: its K is filed next in the same way.
# Each is tried TRIES times. What the drive filed comes from its transcript (it files a
# command as it answers it); the screens on the screen from the program's places file.
#   x_close_in_reads.sh BUILD_DIR [TRIES]
set -u
export LC_NUMERIC=C
build=$1 tries=${2:-3}
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
# TRIES tries in the sweep (TUNEDECK_X_SWEEP=1), 1 in a run of the suite.
tries=$(x_rounds "$tries" 1)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

x_start_server || { echo "FAIL: Xvfb did not start"; exit 1; }
transcript="$work/home/drive-transcript.txt"
export TUNEDECK_RUN_SIM_ARGS="--pace 9600 --turnaround 400"
x_start_program serial

filed() { wc -l <"$transcript" 2>/dev/null || echo 0; }
more_filed() { [ "$(filed)" -ge "$1" ]; }
k_after() { tail -n +$(($1 + 1)) "$transcript" | grep -qx K; }
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# open_io: the I/O screen from the main window's diagram; returns once three of its page's
# reads have been filed, with `opened` the line count as it showed.
open_io() {
  click "$(rect frmTuneDeck3 pbtIO)"
  until_ok 30 has rect frmIO pbtExit || return 1
  opened=$(filed)
  until_ok 20 more_filed $((opened + 3))
}

x_serial_to_main_window || exit 1
n=$(filed)
until_ok 20 more_filed $((n + 3)) || fail "the main window does not poll"

for try in $(seq "$tries"); do
  [ "$failed" = 0 ] || break
  # --- Close
  # Tried once more where it went late: the check sees the screen go only when the program's
  # places file says so, and on a machine loaded past its cores that look can lag behind the
  # main window's own reads after the closing (OPMODE, DICONT), which it would count. A Close
  # that waits for the page's reads is late the second time as well.
  for attempt in 1 2; do
    open_io || { fail "Close $try: the I/O screen did not open or read"; break 2; }
    t0=$(now_ms)
    click "$(rect frmIO pbtExit)"
    # Counted from when the X server had the click.
    x_delivered
    at=$(filed)
    until_ok 30 gone rect frmIO . || { fail "Close $try: the I/O screen did not close"; break 2; }
    gone_at=$(filed) took=$(( $(now_ms) - t0 ))
    echo "Close $try: gone ${took} ms after the click; the drive had filed $((gone_at - at)) more line(s)"
    late=""
    [ "$gone_at" -le $((at + 1)) ] ||
      late="the drive filed $((gone_at - at)) lines after the click before the screen went: $(tail -n +$((at + 1)) "$transcript" | head -5 | paste -sd'|' -)"
    [ "$took" -le 2000 ] || late="${late:+$late; }the screen went ${took} ms after the click"
    n=$(filed)
    until_ok 30 more_filed $((n + 2)) || true
    [ -n "$late" ] || break
    if [ "$attempt" = 1 ]; then echo "late once: Close $try: $late; tried again"; else fail "Close $try: $late"; fi
  done
  [ "$failed" = 0 ] || break

  # --- Stop
  open_io || { fail "Stop $try: the I/O screen did not open or read"; break; }
  asked=$(filed)
  click "$(rect frmIO pbtStop)"
  x_delivered
  at=$(filed)
  until_ok 20 k_after "$asked" || { fail "Stop $try: no K"; break; }
  # K's line counted from the lines filed when the X server had the click (0 or less: K was
  # filed by then).
  k=$(( $(tail -n +$((asked + 1)) "$transcript" | grep -nx K | head -1 | cut -d: -f1) + asked - at ))
  until_ok 20 more_filed $((at + k + 3)) || fail "Stop $try: the page's reads did not go on after K"
  echo "Stop $try: K filed as line $k after the click; then: $(tail -n +$((at + k + 1)) "$transcript" | head -3 | paste -sd'|' -)"
  [ "$k" -le 2 ] || fail "Stop $try: K came as line $k after the click: $(tail -n +$((at + 1)) "$transcript" | head -$k | paste -sd'|' -)"
  click "$(rect frmIO pbtExit)"
  until_ok 30 gone rect frmIO . || { fail "Stop $try: the I/O screen did not close"; break; }
  n=$(filed)
  until_ok 30 more_filed $((n + 2)) || true
done

# --- the main window's STOP while the I/O screen is kept out of sight for its first reads
# (the screen is the modal window, so the toolkit drops clicks on the main window): its K is
# the next command the drive files after the one on the line at the click.
if [ "$failed" = 0 ]; then
  n=$(filed)
  click "$(rect frmTuneDeck3 pbtIO)"
  until_ok 20 more_filed $((n + 2)) || fail "STOP behind: the I/O screen's reads did not begin"
  if [ -n "$(xdotool search --onlyvisible --name 'TUNEDECK I/O' 2>/dev/null)" ]; then
    fail "STOP behind: the I/O screen was on the screen before its first reads were done"
  fi
  asked=$(filed)
  click "$(rect frmTuneDeck3 pbtStop)"
  x_delivered
  at=$(filed)
  until_ok 20 k_after "$asked" || fail "STOP behind: no K"
  k=$(tail -n +$((asked + 1)) "$transcript" | grep -nx K | head -1 | cut -d: -f1)
  [ -n "$k" ] && k=$((k + asked - at))
  echo "STOP behind the screen out of sight: K filed as line ${k:-none} after the click"
  [ "${k:-99}" -le 2 ] || fail "STOP behind: K came as line $k after the click"
  until_ok 60 has rect frmIO pbtExit && until_ok 30 eval '[ -n "$(xdotool search --onlyvisible --name "TUNEDECK I/O" 2>/dev/null)" ]' &&
    click "$(rect frmIO pbtExit)"
  until_ok 30 gone rect frmIO . || fail "STOP behind: the I/O screen did not close"
fi

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- the drive's last lines"
  tail -20 "$transcript"
fi
exit "$failed"
