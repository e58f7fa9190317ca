#!/usr/bin/env bash
# Keys typed into an open menu while the main window waits for the drive's answer, on a real X
# server: the serial road on a drive paced as a real line (9600 baud, 50 ms turnaround), the
# View menu opened with Alt+V, and the Monitor item's letter pressed twice, 30 ms apart, the
# moment the drive has taken the main window's status request (the window waits for the
# answer). The Monitor must open once, and its one Exit must close it. Keys go through the X
# server (xdotool); where the windows are comes from the program's TUNEDECK_PLACES file.
#   x_menu_keys.sh BUILD_DIR [TRIES]
set -u
build=$1 tries=${2:-20}
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
# TRIES tries in the sweep (TUNEDECK_X_SWEEP=1), 2 in a run of the suite.
tries=$(x_rounds "$tries" 2)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

x_start_server || { echo "FAIL: Xvfb did not start"; exit 1; }
transcript="$work/home/drive-transcript.txt"
export TUNEDECK_RUN_SIM_ARGS="--pace 9600 --turnaround 50"
x_start_program serial

# The Monitor windows on the screen now.
monitors() { awk -F'\t' '$1 == "frmMonitor2" && $2 == "." { n++ } END { print n + 0 }' "$places" 2>/dev/null; }
monitor_up() { [ "$(monitors)" -gt 0 ] && has rect frmMonitor2 pbtExit; }
no_monitor() { [ "$(monitors)" = 0 ]; }
statuses() { grep -c '^STAT' "$transcript" 2>/dev/null || echo 0; }
# Returns once the drive has taken a status request after the count `$1`.
next_status() { [ "$(statuses)" -gt "$1" ]; }

x_serial_to_main_window || exit 1
sleep 2

twice=0 done_tries=0
if [ "$failed" = 0 ]; then
  for try in $(seq "$tries"); do
    # The main window is active and idle between its polls.
    until_ok 20 no_monitor || { fail "try $try: a Monitor is still up"; break; }
    # A click on the empty end of the menu bar makes the main window the active one (no
    # window manager does it here).
    menu=no
    for _ in 1 2 3; do
      set -- $(rect frmTuneDeck3 mainMenuBar)
      xdotool mousemove $(($1 + $3 - 10)) $(($2 + $4 / 2)) click 1
      sleep 0.5
      xdotool key alt+v
      until_ok 3 has rect mnuViewMenu . && { menu=yes; break; }
    done
    [ "$menu" = yes ] || { fail "try $try: Alt+V did not open the View menu"; break; }
    mark=$(statuses)
    until_ok 10 next_status "$mark" || { fail "try $try: the main window did not poll"; break; }
    xdotool key --delay 30 m m
    until_ok 30 monitor_up || { fail "try $try: the Monitor did not open"; break; }
    # Every Monitor the keys opened is up once the program is idle again.
    sleep 1.5
    n=$(monitors)
    click "$(rect frmMonitor2 pbtExit)"
    if ! until_ok 10 no_monitor; then
      twice=$((twice + 1))
      echo "try $try: one Exit left a Monitor up ($n on the screen)"
      for _ in 1 2 3; do
        has rect frmMonitor2 pbtExit && click "$(rect frmMonitor2 pbtExit)"
        until_ok 10 no_monitor && break
      done
    elif [ "$n" != 1 ]; then
      twice=$((twice + 1))
      echo "try $try: $n Monitors on the screen"
    fi
    done_tries=$try
    echo "try $try: $n Monitor(s) opened"
  done
fi
[ "$twice" = 0 ] || fail "the Monitor opened more than once in $twice of $done_tries tries"
[ "$done_tries" = "$tries" ] || fail "only $done_tries of $tries tries ran"

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- windows on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  exit 1
fi
echo "ok: the Monitor opened once and closed with one Exit in each of $tries tries"
