#!/usr/bin/env bash
# A click on a menu title while the main window reads the drive again after a screen closed,
# over a slow network, run inside the desktop x_desktop.sh makes: the Ethernet road with every
# reply of the simulated controller 300 ms late, a screen opened from the main window and
# closed with its Close; once the main window's reads after the closing are under way (the
# controller has answered two of them), the first menu title is clicked through the X server.
# Its menu must open within about one request's time of the moment the X server had the
# click, while the reads still run (they go on after it). Tried TRIES times (2 in a run of the
# suite), each with a screen of a seeded sample.
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_menu_after_close.sh BUILD_DIR XWATCH [TRIES]
# Ends 77 (skipped) where xdotool is missing.
set -u
build=$1 xwatch=$2 tries=${3:-6} road=ethernet
top=$(cd "$(dirname "$0")/../.." && pwd)
x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
source "$top/scripts/tests/x_screens.sh"
xs_require xdotool
tries=$(x_rounds "$tries" 2)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
transcript="$work/home/controller-transcript.txt"
mkdir -p "$work/home"
export TUNEDECK_RUN_SIM_ARGS="--reply-delay 300 --transcript $transcript"

xs_start_watch
xs_to_main_window

lines() { local n; n=$(wc -l <"$transcript" 2>/dev/null); echo "${n:-0}"; }
more_than() { [ "$(lines)" -gt "$1" ]; }
menu_open() { awk -F'\t' '$2 == "." && $3 ~ /QMenu/ { print $1; exit }' "$places" 2>/dev/null; }
# A request's time (the reply's delay) and what the check's own watching adds (the program
# writes its places file 50 ms after a paint; the file is looked at every 20 ms).
bound=600

mapfile -t ways < <(xs_main_keys)
mapfile -t tried < <(x_sample "$tries" "${ways[@]}")
echo "$road: ${#tried[@]} of ${#ways[@]} openers: ${tried[*]}"
xs_open_wait=30 xs_idle_ok=1
done_tries=0 slowest=0
set -- $(rect frmTuneDeck3 mainMenuBar)
title_at=$(awk -v s="${QT_SCALE_FACTOR:-1}" -v x="$1" -v y="$2" -v h="$4" 'BEGIN { printf "%d %d", (x + 12) * s, (y + h / 2) * s }')
for way in "${tried[@]}"; do
  [ "$failed" = 0 ] || break
  open_screen "$way" || continue
  close_screen 3 || { fail "$way: $screen did not close"; break; }
  # The main window's reads after the closing are under way.
  closed=$(lines)
  if ! until_ok 10 more_than $((closed + 1)); then
    echo "note: no reads after $screen closed"
    continue
  fi
  reading=$(lines)
  xdotool mousemove $title_at click 1
  x_delivered
  clicked=$(now_ms)
  if ! until_ok 10 has menu_open; then
    fail "$way: the menu clicked while the main window read after $screen closed did not open"
    break
  fi
  took=$(( $(now_ms) - clicked )) at_open=$(lines)
  [ "$took" -gt "$slowest" ] && slowest=$took
  echo "$way: the menu opened $took ms after the click (the controller had answered $((reading - closed)) requests since the closing at the click, $((at_open - closed)) at the opening)"
  [ "$took" -le "$bound" ] || fail "$way: the menu opened $took ms after the click, more than a request's time"
  xdotool key Escape
  until_ok 10 gone menu_open
  done_tries=$((done_tries + 1))
done
[ "$done_tries" -ge 1 ] || [ "$failed" != 0 ] || fail "no opener was followed by the main window's reads"

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- the controller's transcript (last lines)"
  tail -15 "$transcript"
  exit 1
fi
echo "ok   $done_tries tries: the menu opened within $slowest ms of its click while the main window read after a screen closed"
