#!/usr/bin/env bash
# A key held down clicks a button once, on a real X server with its keys' autorepeat on
# (200 ms, then 25 a second, as `xset r rate 200 25` sets it): the serial road on a drive
# paced as a real line (9600 baud, 150 ms turnaround), Space held 600 ms (xdotool keydown,
# keyup) on a focused button, once pressed in the pause between two polls and once inside
# an exchange of the screen's poll (the key then comes while the program holds the user's
# input, and its repeats are handed on after):
#   Status's Update: it runs once;
#   the main window's I/O opener: the I/O screen opens once, on the key's release, and the
#     key acts in nothing of it (no button of the I/O screen is clicked, no Status opens);
#   the I/O screen's relay Config: the Status screen opens once on its relay page and the
#     key acts in nothing of it (its relay mode options are not clicked); and with Enter,
#     which clicks a screen's button as the key goes down (the Status screen then opens
#     while the key is held), its repeats and its release act in nothing of the new screen;
# and in none of it the drive is sent a value. Clicks are counted by the program's click
# trace (TUNEDECK_CLICK_TRACE); the drive's transcript tells what it was sent and, with the
# watch of x_line_watch.sh, when its exchanges ran: a key counts as pressed inside an
# exchange only when it surely went down between a command's end and its answer. Where the
# machine is too slow to time the key so, the check is skipped. A button is focused as a
# user does without clicking it: pressed with the pointer, slid off and let go.
#   x_held_keys.sh BUILD_DIR
set -u
export LC_NUMERIC=C
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

x_poll_step=0.02
# The X server's autorepeat: the delay before the first repeat, then one repeat every 40 ms.
x_server_args="-ardelay 200 -arinterval 40"
source "$top/scripts/tests/x_session.sh"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

x_start_server || { echo "FAIL: Xvfb did not start"; exit 1; }
transcript="$work/home/drive-transcript.txt"
turnaround=150
export TUNEDECK_RUN_SIM_ARGS="--pace 9600 --turnaround $turnaround" TUNEDECK_CLICK_TRACE=1
x_start_program serial
source "$top/scripts/tests/x_line_watch.sh"

# The click trace: a button's click is written once its handler has returned (a screen it
# opened has closed again), so the clicks are read once everything is closed.
clicked() { grep '^vltdw32: clicked ' "$work/run.err" | sed 's/^vltdw32: clicked //'; }
click_mark() { clicked | wc -l; }
# clicks_since MARK: the clicks since, one "WINDOW BUTTON" a line, joined by ", ".
clicks_since() { clicked | tail -n +"$(($1 + 1))" | paste -sd, - | sed 's/,/, /g'; }
windows() { awk -F'\t' -v w="$1" '$1 == w && $2 == "." { n++ } END { print n + 0 }' "$places" 2>/dev/null; }
rect_by_caption() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t && $2 != "." && $4 == c { print $5; exit }' "$places" 2>/dev/null; }
# Lines the drive was sent after line N that set a value.
writes_after() { tail -n +"$(($1 + 1))" "$transcript" | grep -E '=|^[A-Z][A-Z0-9.]* +-?[0-9]' | grep -v '^VER '; }
# focus WINDOW CONTROL: pressed with the pointer, slid off and let go: focused, not clicked.
focus() {
  local r
  r=$(rect "$1" "$2")
  [ -n "$r" ] || return 1
  set -- $r
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) mousedown 1 \
    mousemove $(($1 + $3 / 2)) $(($2 + $4 + 60)) sleep 0.05 mouseup 1
}
# The poll's pause: a line filed and none since for longer than an exchange of its pass can
# take (a command's turnaround, its answer's characters and the next command's).
quiet_ms=$((turnaround + 150))
in_quiet() { lw_more_than "$1" && lw_quiet "$2"; }
# wait_pause: returns in the next pause of the poll that begins after now.
wait_pause() {
  local n
  n=$(lw_count)
  until_ok 30 in_quiet "$n" "$quiet_ms"
}

# hold WHEN [KEY]: KEY (Space when not given) held 600 ms, pressed in the pause (WHEN
# "pause") or inside the first exchange of the poll's next pass ("exchange"); sets `landed`
# (yes when the key surely went down there) and `mark` (the transcript's line count before
# the key).
hold() {
  local when=$1 key=${2:-space} last aim down seen before m n
  n=$(lw_count)
  if [ "$when" = pause ]; then
    # The key goes down in the middle of the pause: after the poll has been quiet for longer
    # than an exchange takes, and well before the next pass begins (500 ms after the last
    # one ended), so that xdotool, started once the quiet shows and waiting for the moment
    # itself, may start late by a hundred milliseconds and still land there. (Some gaps
    # inside a pass come near 200 ms: the quiet is looked for a little longer.)
    until_ok 30 in_quiet "$n" $((quiet_ms - 50)) || return 1
    mark=$(lw_count)
    last=$(lw_seen "$mark")
    aim=$((last + (quiet_ms + 500) / 2))
  else
    # The next pass begins 500 ms after the last one ended; its first command's answer
    # comes a turnaround after the command: the key goes down in the middle.
    until_ok 30 in_quiet "$n" "$quiet_ms" || return 1
    mark=$(lw_count)
    last=$(lw_seen "$mark")
    aim=$((last + 500 + turnaround / 2 + 20))
  fi
  set -- $(xdotool exec --sync --terminator END bash -c \
      'while [ "${EPOCHREALTIME/./}" -lt "$1" ]; do sleep 0.001; done; echo "${EPOCHREALTIME/./}"' _ "${aim}000" END \
    keydown "$key" sleep 0.6 keyup "$key")
  [ $# = 1 ] || return 1
  down=$(($1 / 1000))
  # The first line filed after the key went down.
  m=$(awk -v t="$down" '$1 >= t { print $2; exit }' "$lw_log")
  if [ -z "$m" ]; then
    lw_wait_count $(($(lw_count) + 1)) 30 || return 1
    m=$(awk -v t="$down" '$1 >= t { print $2; exit }' "$lw_log")
  fi
  seen=$(lw_seen "$m") before=$(lw_before "$m")
  landed=no
  if [ "$when" = pause ]; then
    # No line since the quiet began, and the next exchange not begun yet: its command's end
    # came a turnaround before its filing.
    [ "$m" = $((mark + 1)) ] && [ $((down - last)) -ge "$quiet_ms" ] &&
      [ "$down" -lt $((seen - turnaround - 20)) ] && landed=yes
  else
    [ "$down" -gt $((seen - turnaround)) ] && [ "$down" -le "$before" ] && landed=yes
  fi
  echo "  key down $((down - last)) ms after the poll's line $mark; the next line ($m) filed $((before - down))..$((seen - down)) ms after; landed in the $when: $landed"
}

# settle: every input held meanwhile has been handed on and what it started has run: two
# pauses of the poll after the key's release.
settle() { wait_pause && wait_pause; }

x_serial_to_main_window || exit 1
lw_start
until_ok 20 lw_more_than 3 || fail "the main window does not poll"

landed_pause=0 landed_exchange=0 tries=0
# Each part presses its key in the poll's pause and inside an exchange in the sweep; in a run
# of the suite once, the parts taking turns (a seeded pick for the first), so that a run still
# presses in both.
if [ "$x_sweep" = 1 ]; then
  whens_a="pause exchange" whens_b="pause exchange"
else
  whens_a=$(x_sample 1 pause exchange)
  whens_b=$([ "$whens_a" = pause ] && echo exchange || echo pause)
fi

# --- Status's Update
open_status() {
  set -- $(rect frmTuneDeck3 mainMenuBar)
  xdotool mousemove $(($1 + $3 - 10)) $(($2 + $4 / 2)) click 1
  sleep 0.3
  xdotool key alt+v
  until_ok 10 has rect mnuViewMenu mnuStatus || return 1
  click "$(rect mnuViewMenu mnuStatus)"
  until_ok 30 has rect frmStatus "pbtUpdate(0)"
}
close_window() { # WINDOW: its Close (pbtExit)
  click "$(rect "$1" pbtExit)"
  until_ok 30 gone rect "$1" .
}
if [ "$failed" = 0 ]; then
  if open_status; then
    for when in $whens_a; do
      focus frmStatus "pbtUpdate(0)" || { fail "Update: no Update on the Status screen"; break; }
      settle || { fail "Update: the Status screen does not poll"; break; }
      c=$(click_mark)
      echo "Status Update, Space held, pressed in the $when:"
      hold "$when" || { fail "Update ($when): the key could not be held"; break; }
      tries=$((tries + 1))
      [ "$landed" = yes ] && eval "landed_$when=\$((landed_$when + 1))"
      until_ok 30 eval '[ "$(click_mark)" -gt "$c" ]' || true
      settle || { fail "Update ($when): the Status screen stopped polling"; break; }
      got=$(clicks_since "$c")
      echo "  clicks: $got"
      [ "$got" = "frmStatus pbtUpdate(0)" ] || fail "Update ($when): Space held 600 ms clicked $got, not Update once"
      [ "$(windows frmStatus)" = 1 ] || fail "Update ($when): $(windows frmStatus) Status screens"
      w=$(writes_after "$mark")
      [ -z "$w" ] || fail "Update ($when): the drive was sent: $w"
    done
    close_window frmStatus || fail "the Status screen did not close"
  else
    fail "the Status screen did not open"
  fi
fi

# --- The main window's I/O opener
if [ "$failed" = 0 ]; then
  for when in $whens_b; do
    focus frmTuneDeck3 pbtIO || { fail "I/O opener: no I/O button"; break; }
    settle || { fail "I/O opener: the main window does not poll"; break; }
    c=$(click_mark)
    echo "Main window's I/O opener, Space held, pressed in the $when:"
    hold "$when" || { fail "I/O opener ($when): the key could not be held"; break; }
    tries=$((tries + 1))
    [ "$landed" = yes ] && eval "landed_$when=\$((landed_$when + 1))"
    until_ok 30 has rect frmIO pbtExit || { fail "I/O opener ($when): the I/O screen did not open"; break; }
    settle || { fail "I/O opener ($when): the I/O screen does not poll"; break; }
    [ "$(windows frmIO)" = 1 ] || fail "I/O opener ($when): $(windows frmIO) I/O screens"
    [ "$(windows frmStatus)" = 0 ] || fail "I/O opener ($when): a Status screen opened"
    w=$(writes_after "$mark")
    [ -z "$w" ] || fail "I/O opener ($when): the drive was sent: $w"
    close_window frmIO || { fail "I/O opener ($when): the I/O screen did not close"; break; }
    settle || { fail "I/O opener ($when): the main window does not poll again"; break; }
    # The opener's click, then the I/O screen's Close that closed it: nothing else.
    got=$(clicks_since "$c")
    echo "  clicks: $got"
    [ "$got" = "frmIO pbtExit, frmTuneDeck3 pbtIO" ] ||
      fail "I/O opener ($when): Space held 600 ms clicked $got, not the opener once and nothing in the I/O screen"
  done
fi

# --- The I/O screen's relay Config
if [ "$failed" = 0 ]; then
  click "$(rect frmTuneDeck3 pbtIO)"
  if until_ok 30 has rect frmIO pbtConfigRELAY; then
    for when in $whens_a; do
      focus frmIO pbtConfigRELAY || { fail "relay Config: no relay Config on the I/O screen"; break; }
      settle || { fail "relay Config: the I/O screen does not poll"; break; }
      c=$(click_mark)
      echo "I/O screen's relay Config, Space held, pressed in the $when:"
      hold "$when" || { fail "relay Config ($when): the key could not be held"; break; }
      tries=$((tries + 1))
      [ "$landed" = yes ] && eval "landed_$when=\$((landed_$when + 1))"
      until_ok 30 has rect frmStatus pbtExit || { fail "relay Config ($when): the Status screen did not open"; break; }
      settle || { fail "relay Config ($when): the Status screen does not poll"; break; }
      [ "$(windows frmStatus)" = 1 ] || fail "relay Config ($when): $(windows frmStatus) Status screens"
      w=$(writes_after "$mark")
      [ -z "$w" ] || fail "relay Config ($when): the drive was sent: $w"
      close_window frmStatus || { fail "relay Config ($when): the Status screen did not close on its Close"; break; }
      until_ok 30 has rect frmIO pbtConfigRELAY || { fail "relay Config ($when): back on the I/O screen, no Config"; break; }
      settle || { fail "relay Config ($when): the I/O screen does not poll again"; break; }
      got=$(clicks_since "$c")
      echo "  clicks: $got"
      [ "$got" = "frmStatus pbtExit, frmIO pbtConfigRELAY" ] ||
        fail "relay Config ($when): Space held 600 ms clicked $got, not Config once and nothing in the Status screen"
    done
    # Enter clicks a dialog's button as it goes down: the Status screen opens while the key
    # is held, and the key's repeats and release must act in nothing of it.
    for when in exchange; do
      [ "$failed" = 0 ] || break
      focus frmIO pbtConfigRELAY || { fail "relay Config, Enter: no relay Config on the I/O screen"; break; }
      settle || { fail "relay Config, Enter: the I/O screen does not poll"; break; }
      c=$(click_mark)
      echo "I/O screen's relay Config, Enter held, pressed in the $when:"
      hold "$when" Return || { fail "relay Config, Enter ($when): the key could not be held"; break; }
      tries=$((tries + 1))
      until_ok 30 has rect frmStatus pbtExit || { fail "relay Config, Enter ($when): the Status screen did not open"; break; }
      settle || { fail "relay Config, Enter ($when): the Status screen does not poll"; break; }
      [ "$(windows frmStatus)" = 1 ] || fail "relay Config, Enter ($when): $(windows frmStatus) Status screens"
      w=$(writes_after "$mark")
      [ -z "$w" ] || fail "relay Config, Enter ($when): the drive was sent: $w"
      close_window frmStatus || { fail "relay Config, Enter ($when): the Status screen did not close on its Close"; break; }
      until_ok 30 has rect frmIO pbtConfigRELAY || { fail "relay Config, Enter ($when): back on the I/O screen, no Config"; break; }
      settle || { fail "relay Config, Enter ($when): the I/O screen does not poll again"; break; }
      got=$(clicks_since "$c")
      echo "  clicks: $got"
      [ "$got" = "frmStatus pbtExit, frmIO pbtConfigRELAY" ] ||
        fail "relay Config, Enter ($when): Enter held 600 ms clicked $got, not Config once and nothing in the Status screen"
    done
    [ "$failed" = 0 ] && { close_window frmIO || fail "the I/O screen did not close"; }
  else
    fail "the I/O screen did not open"
  fi
fi

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- windows on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  exit 1
fi
if [ "$landed_pause" = 0 ] || [ "$landed_exchange" = 0 ]; then
  echo "SKIP: the key could not be timed (landed in the pause $landed_pause, inside an exchange $landed_exchange of $tries)"
  exit 77
fi
echo "ok: Space held 600 ms clicked once each time, in $tries holds (landed in the pause $landed_pause, inside an exchange $landed_exchange)"
