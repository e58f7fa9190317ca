#!/usr/bin/env bash
# A menu item double clicked while the main window waits for the drive's answer, on a real X
# server: the serial road on a drive paced as a real line (9600 baud, 150 ms turnaround), the
# menu opened with a click on its title, and its item double clicked (two clicks 60 ms apart)
# while the main window's status request is on the line. The first click runs the item and
# closes the menu; the second must run nothing (an idle program would have given it to the
# window under the pointer). Two items:
#   Options > Display com. startup, a check-mark item: its mark flips once per try. The mark
#     is read as the user sees it: the menu opened again and the server's own dump of its
#     screen (xwd -root) looked at in the item's check column (xpixels: pure black pixels
#     there are the mark; the item's text in black tells the menu is painted).
#   Tune > Current Loop, a screen opener: its screen opens once, and after its Close the
#     opener has run once (the program's menu trace, TUNEDECK_MENU_TRACE, one line an item
#     run; an opener run again while its screen is up only raises it, which nothing else
#     shows).
# Clicks and keys go through the X server (xdotool); where the windows, controls and menu
# items are comes from the program's TUNEDECK_PLACES file.
# Timing: the drive files a command in its transcript when it answers, 150 ms after the
# command's end; the main window polls at a steady period, so the double click is aimed at
# the middle of the next request's turnaround, from the period seen in the transcript. A
# watch of the transcript tells afterwards whether both clicks surely fell inside the wait
# (the first after the request went out, the second before its answer came): a try counts
# as landed only then. Every try must run its item once; at least one landed try per item
# is needed, else the check is skipped (the machine too slow to time the clicks).
#   x_menu_clicks.sh BUILD_DIR XPIXELS [TRIES]
set -u
# The times below are taken apart as the C locale writes them (a desktop's decimal comma
# would put a comma in EPOCHREALTIME).
export LC_NUMERIC=C
build=$1 xpixels=$2 tries=${3:-4}
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
# TRIES tries in the sweep (TUNEDECK_X_SWEEP=1), 2 in a run of the suite.
tries=$(x_rounds "$tries" 2)
watch_pid="" tail_pid=""
watch_cleanup() {
  local pid
  for pid in $watch_pid $tail_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  x_cleanup
}
trap watch_cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

x_start_server || { echo "FAIL: Xvfb did not start"; exit 1; }
transcript="$work/home/drive-transcript.txt"
export TUNEDECK_RUN_SIM_ARGS="--pace 9600 --turnaround 150" TUNEDECK_MENU_TRACE=1
x_start_program serial

count() { local n; n=$(grep -c "$1" "$2" 2>/dev/null); echo "${n:-0}"; }
statuses() { count '^STAT$' "$transcript"; }
next_status() { [ "$(statuses)" -gt "$1" ]; }
lines() { wc -l <"$transcript" 2>/dev/null || echo 0; }
more_lines() { [ "$(lines)" -gt "$1" ]; }
runs() { count "^vltdw32: menu item $1\$" "$work/run.err"; }

# The watch of the transcript: a line "MS COUNT LAST" each time a short status request (STAT;
# not the STATUS that follows it on a disabled drive) is filed,
# COUNT the requests filed so far and LAST the watch's last look before, when it was not
# there yet. It follows the file as it grows (tail -F) and looks every few milliseconds
# without starting a process, so its times hold on a busy machine.
watch_log="$work/watch.log"
watch_transcript() {
  local c=0 last=0 t line buf=""
  while :; do
    if IFS= read -r -t 0.003 line; then
      t=${EPOCHREALTIME/./}
      t=$((t / 1000))
      line=$buf$line buf=""
      case $line in
        STAT) c=$((c + 1)); echo "$t $c $last" >>"$watch_log" ;;
      esac
    else
      [ $? -gt 128 ] || return 0
      buf=$buf$line
      t=${EPOCHREALTIME/./}
      t=$((t / 1000))
    fi
    last=$t
  done
}
# watched COUNT FIELD: field 1 (when seen) or 3 (the last look before) of COUNT's line.
watched() { awk -v c="$1" -v f="$2" '$2 == c { print $f; exit }' "$watch_log"; }
# The poll's period: the median of the last gaps between status requests.
period() {
  tail -5 "$watch_log" | awk 'NR > 1 { print $1 - t } { t = $1 }' | sort -n | awk '{ g[NR] = $1 } END { print g[int((NR + 1) / 2)] + 0 }'
}

# item_mark: "on" or "off", the Display com. startup item's check mark as the open Options
# menu shows it; nothing while the menu is not painted yet.
item_mark() {
  local r
  r=$(rect mnuOptionsMenu mnuStartup)
  [ -n "$r" ] || return 1
  set -- $r
  # The pointer on the first item, so the one read is not the highlighted one (a menu opens
  # with the item it last ran highlighted).
  local first
  first=$(rect mnuOptionsMenu mnuComSet)
  [ -n "$first" ] && set -- $first && xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2))
  set -- $r
  xwd -root -silent >"$work/screen.xwd" 2>/dev/null || return 1
  local shares
  shares=$("$xpixels" "$work/screen.xwd" "$1" "$2" 28 "$4" $(($1 + 28)) "$2" $(($3 - 28)) "$4") || return 1
  set -- $shares
  awk -v m="$1" -v t="$2" 'BEGIN { exit !(t > 0) }' || return 1
  if awk -v m="$1" 'BEGIN { exit !(m > 0.003) }'; then echo on; else echo off; fi
}
has_mark() { mark=$(item_mark) && [ -n "$mark" ]; }

# Where the menu bar's titles are: a menu opened by its key drops below its title.
bar_y() { set -- $(rect frmTuneDeck3 mainMenuBar); echo $(($2 + $4 / 2)); }
declare -A title_x
find_title() { # MENU KEY
  local menu=$1 key=$2
  for _ in 1 2 3; do
    # A click on the empty end of the menu bar makes the main window the active one (no
    # window manager does it here).
    set -- $(rect frmTuneDeck3 mainMenuBar)
    xdotool mousemove $(($1 + $3 - 10)) $(($2 + $4 / 2)) click 1
    sleep 0.3
    xdotool key "$key"
    if until_ok 3 has rect "$menu" .; then
      set -- $(rect "$menu" .)
      title_x[$menu]=$(($1 + 12))
      xdotool key Escape
      until_ok 3 gone rect "$menu" .
      return 0
    fi
  done
  return 1
}
# open_menu MENU: a click on its title in the main window's pause between two polls.
open_menu() {
  local n
  for _ in 1 2 3; do
    n=$(statuses)
    until_ok 10 next_status "$n" || return 1
    xdotool mousemove "${title_x[$1]}" "$(bar_y)" click 1
    until_ok 3 has rect "$1" . && return 0
  done
  return 1
}
close_menu() { # MENU: a click on its title again
  xdotool mousemove "${title_x[$1]}" "$(bar_y)" click 1
  until_ok 5 gone rect "$1" .
}

# double_click MENU ITEM: the item double clicked inside the next status request's wait;
# sets `landed` (yes when both clicks surely fell inside it) and `after` (the count of
# status requests once that request has been answered).
poll_or_ran() { has watched "$1" 1 || [ "$(runs "$2")" -gt "$3" ]; }
double_click() {
  local n t0 p aim tb ta seen before item=$2 ran_before
  ran_before=$(runs "$2")
  set -- $(rect "$1" "$2")
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2))
  n=$(statuses)
  until_ok 10 next_status "$n" || return 1
  n=$((n + 1))
  until_ok 2 has watched "$n" 1 || return 1
  t0=$(watched "$n" 1)
  p=$(period)
  # The request goes out about 150 ms (the turnaround) before it is filed: the first click
  # 115 ms before, the second 60 ms later. xdotool takes a while to start, and not always
  # the same: it is started early and waits for the moment itself, and says when its clicks
  # began and ended.
  aim=$((t0 + p - 115))
  # Too close for xdotool to start in time (a busy machine): the request after.
  local now=${EPOCHREALTIME/./}
  while [ $((now / 1000 + 300)) -gt "$aim" ]; do aim=$((aim + p)) t0=$((t0 + p)) n=$((n + 1)); done
  set -- $(xdotool exec --sync --terminator END bash -c \
      'while [ "${EPOCHREALTIME/./}" -lt "$1" ]; do sleep 0.001; done; echo "${EPOCHREALTIME/./}"' _ "${aim}000" END \
    mousedown 1 mouseup 1 sleep 0.06 mousedown 1 mouseup 1 \
    exec --sync --terminator END bash -c 'echo "${EPOCHREALTIME/./}"' END)
  [ $# = 2 ] || return 1
  tb=$(($1 / 1000)) ta=$(($2 / 1000))
  # On a busy machine the clicks may come before the request they aimed at went out: a
  # screen the item opens then stops the main window's poll before that request. The item
  # has run, the clicks were not inside a wait.
  until_ok 10 poll_or_ran "$((n + 1))" "$item" "$ran_before" || return 1
  if ! has watched $((n + 1)) 1; then
    echo "  clicks $((tb - t0 - p))..$((ta - t0 - p)) ms: the item ran before the request went out; landed: no"
    landed=no after=$(statuses)
    return 0
  fi
  seen=$(watched $((n + 1)) 1)
  before=$(watched $((n + 1)) 3)
  landed=no
  [ "$tb" -gt $((seen - 150)) ] && [ "$ta" -le "$before" ] && landed=yes
  echo "  clicks $((tb - t0 - p))..$((ta - t0 - p)) ms, request filed $((before - t0 - p))..$((seen - t0 - p)) ms from the expected; landed: $landed"
  after=$((n + 1))
}

x_serial_to_main_window || exit 1
mkfifo "$work/transcript.fifo"
tail -n +1 -F "$transcript" >"$work/transcript.fifo" 2>/dev/null &
tail_pid=$!
watch_transcript <"$work/transcript.fifo" &
watch_pid=$!
if [ "$failed" = 0 ]; then
  find_title mnuOptionsMenu alt+o || fail "Alt+O did not open the Options menu"
  find_title mnuTuneMenu alt+t || fail "Alt+T did not open the Tune menu"
fi
# A few periods of the poll seen by the watch.
until_ok 20 awk 'END { exit !(NR >= 7) }' "$watch_log" || fail "the main window does not poll"

twice=0
# --- Options > Display com. startup
landed_startup=0 done_startup=0
if [ "$failed" = 0 ]; then
  for try in $(seq "$tries"); do
    open_menu mnuOptionsMenu || { fail "startup try $try: the Options menu did not open"; break; }
    until_ok 10 has_mark || { fail "startup try $try: the item's mark could not be read"; break; }
    was=$mark
    ran=$(runs mnuStartup)
    double_click mnuOptionsMenu mnuStartup || { fail "startup try $try: the main window stopped polling"; break; }
    # The queued clicks have had their turn once the main window has polled again.
    until_ok 10 next_status "$after" || { fail "startup try $try: the main window stopped polling"; break; }
    n=$(( $(runs mnuStartup) - ran ))
    open_menu mnuOptionsMenu || { fail "startup try $try: the Options menu did not open again"; break; }
    until_ok 10 has_mark || { fail "startup try $try: the item's mark could not be read again"; break; }
    close_menu mnuOptionsMenu || { fail "startup try $try: the Options menu did not close"; break; }
    echo "startup try $try: the item ran $n time(s), its mark $was -> $mark"
    if [ "$n" != 1 ] || [ "$mark" = "$was" ]; then
      twice=$((twice + 1))
      [ "$landed" = yes ] || echo "  (the clicks were not surely inside the wait)"
    fi
    [ "$landed" = yes ] && landed_startup=$((landed_startup + 1))
    done_startup=$try
  done
fi

# --- Tune > Current Loop
current_up() { has rect frmCurrent pbtExit; }
no_current() { gone rect frmCurrent .; }
landed_current=0 done_current=0
if [ "$failed" = 0 ]; then
  for try in $(seq "$tries"); do
    until_ok 20 no_current || { fail "current try $try: the Current Loop screen is still up"; break; }
    open_menu mnuTuneMenu || { fail "current try $try: the Tune menu did not open"; break; }
    has rect mnuTuneMenu mnuTuneCurrentLoop || { fail "current try $try: no Current Loop item"; break; }
    ran=$(runs mnuTuneCurrentLoop)
    double_click mnuTuneMenu mnuTuneCurrentLoop || { fail "current try $try: the main window stopped polling"; break; }
    until_ok 30 current_up || { fail "current try $try: the Current Loop screen did not open"; break; }
    # The screen has taken its turn at the line (its opening's exchanges) after the clicks
    # held meanwhile were handed on.
    mark=$(lines)
    until_ok 20 more_lines $((mark + 2)) || { fail "current try $try: the screen does not talk to the drive"; break; }
    click "$(rect frmCurrent pbtExit)"
    until_ok 20 no_current || { fail "current try $try: Close left the screen up"; break; }
    # Back in the main window, which polls again: every run of the item is over.
    s=$(statuses)
    until_ok 20 next_status "$s" || { fail "current try $try: the main window did not poll again"; break; }
    n=$(( $(runs mnuTuneCurrentLoop) - ran ))
    echo "current try $try: the opener ran $n time(s)"
    if [ "$n" != 1 ] || ! no_current; then
      twice=$((twice + 1))
      [ "$landed" = yes ] || echo "  (the clicks were not surely inside the wait)"
    fi
    [ "$landed" = yes ] && landed_current=$((landed_current + 1))
    done_current=$try
  done
fi

[ "$twice" = 0 ] || fail "an item ran more than once in $twice tries"
[ "$failed" = 0 ] && [ "$done_startup" != "$tries" ] && fail "only $done_startup of $tries startup tries ran"
[ "$failed" = 0 ] && [ "$done_current" != "$tries" ] && fail "only $done_current of $tries Current Loop tries ran"

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- windows on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  exit 1
fi
if [ "$landed_startup" = 0 ] || [ "$landed_current" = 0 ]; then
  echo "SKIP: the double clicks could not be timed inside the wait (landed: startup $landed_startup, current $landed_current of $tries)"
  exit 77
fi
echo "ok: each item ran once per double click in $tries tries each (landed inside the wait: startup $landed_startup, current $landed_current)"
