#!/usr/bin/env bash
# Stop clicked during the main window's poll pass over a slow network, on a real X server:
# scripts/run on the ethernet or vlsc road with every reply of the simulated controller
# 300 ms late (the simulator's --reply-delay), the main window polling (a pass makes its
# calls one after another, each waiting for its reply). STOP is clicked through the X server
# (xdotool) while a call of the pass waits: the click must be taken as soon as that call has
# ended, so "stop A1" reaches the controller right after the command in flight, never at the
# end of the pass or not at all. Where the windows are comes from the program's
# TUNEDECK_PLACES file; what the controller received from the simulator's transcript.
#   x_slow_network.sh BUILD_DIR ROAD [TRIES]      (ROAD: ethernet or vlsc)
set -u
build=$1 road=$2 tries=${3:-5}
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
transcript="$work/home/controller-transcript.txt"
mkdir -p "$work/home"
export TUNEDECK_RUN_SIM_ARGS="--reply-delay 300 --transcript $transcript"
x_start_program "$road"

# Start-up to the main window (slow: every call of it waits 300 ms).
if [ "$road" = vlsc ]; then
  until_ok 120 has rect frmNewVL pbtExit || fail "the start-up wizard did not come"
  click "$(rect frmNewVL pbtExit)"
fi
until_ok 120 grep -q '^vltdw32: first poll' "$work/run.err" || fail "the main window did not poll"
until_ok 20 has rect frmTuneDeck3 pbtStop || fail "no STOP button on the main window"

lines() { local n; n=$(wc -l <"$transcript" 2>/dev/null); echo "${n:-0}"; }
more_than() { [ "$(lines)" -gt "$1" ]; }
stops() { local n; n=$(grep -c '^stop A1$' "$transcript" 2>/dev/null); echo "${n:-0}"; }
stops_more_than() { [ "$(stops)" -gt "$1" ]; }

done_tries=0
if [ "$failed" = 0 ]; then
  for try in $(seq "$tries"); do
    # A command of a pass has just reached the controller: its reply is 300 ms away.
    mark=$(lines)
    until_ok 20 more_than "$mark" || { fail "try $try: the main window did not poll"; break; }
    sleep 0.08
    before=$(stops) asked=$(lines)
    click "$(rect frmTuneDeck3 pbtStop)"
    x_delivered
    sent=$(lines)
    until_ok 10 stops_more_than "$before" || { fail "try $try: STOP never reached the controller"; break; }
    # The line of this click's "stop A1": right after the command that was in flight (the
    # last one received when the X server had the click), at most one later.
    at=$(awk -v n="$asked" 'NR > n && $0 == "stop A1" { print NR; exit }' "$transcript")
    echo "try $try: clicked when the controller had $sent commands; stop A1 is command $at"
    if [ -z "$at" ] || [ "$at" -gt $((sent + 2)) ]; then
      fail "try $try: stop A1 came after $(( ${at:-0} - sent - 1 )) further commands of the pass"
      awk -v n="$sent" 'NR > n - 2 && NR <= n + 12 { print NR ": " $0 }' "$transcript"
    fi
    done_tries=$try
    sleep 0.7
  done
fi
[ "$done_tries" = "$tries" ] || fail "only $done_tries of $tries tries ran"

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  exit 1
fi
echo "ok: STOP reached the controller right after the call in flight in each of $tries tries ($road)"
