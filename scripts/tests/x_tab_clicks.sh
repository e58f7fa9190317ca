#!/usr/bin/env bash
# A tab clicked while the screen's own poll reads the drive lands, on a real X server: the
# serial road on a drive paced as a slow line (1200 baud, so that a read lasts long enough to
# aim a click inside it from outside: ACTIVE and its CR take about 58 ms, the answer about
# 50 ms more), and a tab of the screen clicked while the poll's ACTIVE read goes out (the
# screen waits for each character's echo, holding the user's input, and hands it on after
# the read), back and forth between two pages:
#   Command Generator: Accel/Decel Settings and Jog/Step Command;
#   Feedback: Motor Feedback Direction and Resolver Zero and Display.
# The page shown must be the one clicked, every time; which page is shown is read from the
# program's places file (TUNEDECK_PLACES: a control of that page is on the screen). A click
# counts as made inside the read only when the watch of the drive's transcript
# (x_line_watch.sh) shows it came after the read's first character had gone out and before
# the drive had its CR (it files the command then, and answers); at least one such click per screen is needed, else the check is skipped
# (the machine too slow to time the clicks). Clicks go through the X server (xdotool).
#   x_tab_clicks.sh BUILD_DIR [TRIES]
set -u
export LC_NUMERIC=C
build=$1 tries=${2:-6}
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
# How long the read's command takes on the line before the drive files it.
command_ms=55
export TUNEDECK_RUN_SIM_ARGS="--pace 1200"
x_start_program serial
source "$top/scripts/tests/x_line_watch.sh"

# tab WINDOW CAPTION: the rectangle of the window's tab with that caption.
tab() { awk -F'\t' -v w="$1" -v c="$2" '$1 == w && $3 == "QToolButton" && $4 == c { print $5; exit }' "$places" 2>/dev/null; }
shows() { has rect "$1" "$2"; }
# The ACTIVE reads filed so far: "LINE SEEN" each.
reads() { awk '$4 == "ACTIVE" && NF == 4 { print $2, $1 }' "$lw_log"; }
read_count() { reads | wc -l; }
more_reads() { [ "$(read_count)" -gt "$1" ]; }

# steady_reads: waits until the poll reads ACTIVE at a steady period again (three reads, the
# two gaps between them within 60 ms of each other); sets `period` and `last_read` (when the
# last of them was seen).
steady_reads() {
  local n gaps g1 g2
  for _ in $(seq 20); do
    n=$(read_count)
    until_ok 30 more_reads "$n" || return 1
    [ "$(read_count)" -ge 3 ] || continue
    gaps=$(reads | tail -3 | awk '{ if (NR > 1) printf "%d ", $2 - t; t = $2 }')
    set -- $gaps
    g1=$1 g2=$2
    if [ $((g1 > g2 ? g1 - g2 : g2 - g1)) -le 60 ]; then
      period=$g2
      last_read=$(reads | tail -1 | cut -d' ' -f2)
      return 0
    fi
  done
  return 1
}

# tab_click WINDOW CAPTION: the tab clicked in the middle of the next ACTIVE read's wait for
# its answer; sets `landed`.
tab_click() {
  local r aim t n seen before
  r=$(tab "$1" "$2")
  [ -n "$r" ] || return 1
  set -- $r
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2))
  steady_reads || return 1
  # The read is filed as its command's CR reaches the drive: the click half the command's
  # time before. Too close for xdotool to start in time (a busy machine): the read after.
  aim=$((last_read + period - command_ms / 2))
  while [ $(($(lw_now) + 300)) -gt "$aim" ]; do aim=$((aim + period)); done
  n=$(read_count)
  set -- $(xdotool exec --sync --terminator END bash -c \
      'while [ "${EPOCHREALTIME/./}" -lt "$1" ]; do sleep 0.001; done; echo "${EPOCHREALTIME/./}"' _ "${aim}000" END \
    click 1)
  [ $# = 1 ] || return 1
  t=$(($1 / 1000))
  # The first read filed after the click.
  until_ok 30 eval '[ -n "$(reads | awk -v t="$t" "\$2 >= t { print; exit }")" ]' || return 1
  set -- $(reads | awk -v t="$t" '$2 >= t { print; exit }')
  seen=$2 before=$(lw_before "$1")
  landed=no
  [ "$t" -gt $((seen - command_ms)) ] && [ "$t" -le "$before" ] && landed=yes
  echo "  click $((seen - t)) ms before the ACTIVE read was filed (its first character went out about $command_ms ms before that); landed inside the read: $landed"
}

# flip WINDOW TAB_A MARK_A TAB_B MARK_B: TRIES clicks, each on the tab of the page not shown.
flip() {
  local window=$1 tab_a=$2 mark_a=$3 tab_b=$4 mark_b=$5 want caption
  landed_here=0
  for try in $(seq "$tries"); do
    if shows "$window" "$mark_a"; then want=$mark_b caption=$tab_b; else want=$mark_a caption=$tab_a; fi
    echo "$window try $try: $caption"
    tab_click "$window" "$caption" || { fail "$window try $try: the screen does not poll steadily"; return 1; }
    [ "$landed" = yes ] && landed_here=$((landed_here + 1))
    until_ok 20 shows "$window" "$want" || fail "$window try $try: the click on $caption inside the screen's read left the page on the previous tab"
  done
}

x_serial_to_main_window || exit 1
lw_start
until_ok 20 lw_more_than 3 || fail "the main window does not poll"

landed_cmdgen=0 landed_feedback=0
# --- Command Generator: Jog/Step Command and Accel/Decel Settings (the opmode the drive
# starts in shows these two).
if [ "$failed" = 0 ]; then
  click "$(rect frmTuneDeck3 pbtCmdGen)"
  if until_ok 30 has tab frmCmdGen "&Accel/Decel Settings"; then
    flip frmCmdGen "&Accel/Decel Settings" txtACC "Jog/Step Command" txtJog
    landed_cmdgen=$landed_here
    click "$(rect frmCmdGen pbtExit)"
    until_ok 30 gone rect frmCmdGen . || fail "the Command Generator did not close"
  else
    fail "the Command Generator did not open with its Accel/Decel Settings tab"
  fi
fi

# --- Feedback: Motor Feedback Direction and Resolver Zero and Display.
if [ "$failed" = 0 ]; then
  click "$(rect frmTuneDeck3 pbtFeedback)"
  if until_ok 30 has tab frmFeedback "&Motor Feedback Direction"; then
    flip frmFeedback "&Motor Feedback Direction" pageMfbdir "Resolver Zero and Display" pageResolver
    landed_feedback=$landed_here
    click "$(rect frmFeedback pbtExit)"
    until_ok 30 gone rect frmFeedback . || fail "the Feedback screen did not close"
  else
    fail "the Feedback screen did not open with its Motor Feedback Direction tab"
  fi
fi

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- windows on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  exit 1
fi
if [ "$landed_cmdgen" = 0 ] || [ "$landed_feedback" = 0 ]; then
  echo "SKIP: the clicks could not be timed inside the reads (landed: Command Generator $landed_cmdgen, Feedback $landed_feedback of $tries)"
  exit 77
fi
echo "ok: every tab click showed its page ($tries per screen; inside the read: Command Generator $landed_cmdgen, Feedback $landed_feedback)"
