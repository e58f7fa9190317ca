#!/usr/bin/env bash
# Windows that stay where they are shown, on a road of scripts/run, as a user meets them:
# run inside the desktop scripts/tests/x_desktop.sh makes (an X server with a window manager
# and a panel), the program is started on ROAD and answered through its start-up, then each
# screen its main window opens (the diagram's keys, the toolbar's) is opened twice, by a
# click sent through the X server, and closed with its Close key the same way. Meanwhile
# xwatch watches every framed window from the X server: no window may move or change its size
# by more than 4 pixels once it is on the screen (the start-up's windows and the main window
# included).
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_still.sh BUILD_DIR XWATCH ROAD
# ROAD: serial, ethernet, vlsc or card. Ends 77 (skipped) where xdotool is missing. The
# Ethernet and VLSC roads' simulated controller listens on loopback ports: a road whose
# controller could not start is skipped, saying so.
set -u
build=$1 xwatch=$2 road=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no desktop (run it through x_desktop.sh)"; exit 77; }

x_poll_step=0.05
source "$top/scripts/tests/x_session.sh"
failed=0
fail() { echo "FAIL $road: $*"; failed=1; }

"$xwatch" >"$work/watch.log" 2>"$work/watch.err" &
watch=$!
trap 'kill -TERM "$watch" 2>/dev/null; wait "$watch" 2>/dev/null; x_cleanup' EXIT
for _ in $(seq 100); do grep -q '^ready' "$work/watch.log" && break; sleep 0.05; done
grep -q '^ready' "$work/watch.log" || { echo "FAIL $road: xwatch did not start: $(cat "$work/watch.err")"; exit 1; }

# The places file has the program's units; the X server's pixels are QT_SCALE_FACTOR of them.
click() { # click "x y w h": the middle of the rectangle
  set -- $1
  xdotool mousemove $(awk -v s="${QT_SCALE_FACTOR:-1}" -v x="$1" -v y="$2" -v w="$3" -v h="$4" \
    'BEGIN { printf "%d %d", (x + w / 2) * s, (y + h / 2) * s }') click 1
}

x_start_program "$road"
windows() { awk -F'\t' '$2 == "." && $3 !~ /^QMenu/ { print $1 }' "$places" 2>/dev/null | sort; }
rect_by_caption() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t && $2 != "." && $4 == c { print $5; exit }' "$places" 2>/dev/null; }
maps() { grep -c ' map ' "$work/watch.log"; }

case "$road" in
  serial) x_serial_to_main_window ;;
  card)
    until_ok 60 has rect frmStart pbtStart || fail "the start screen did not come"
    click "$(rect frmStart pbtStart)"
    ;;
  vlsc)
    # The new-amplifier wizard comes up on the VLSC axis.
    until_ok 60 has rect frmNewVL pbtExit || fail "the start-up wizard did not come"
    click "$(rect frmNewVL pbtExit)"
    ;;
esac
if ! until_ok 90 grep -q '^vltdw32: first poll' "$work/run.err"; then
  if grep -qi 'address already in use\|could not listen\|bind' "$work/run.err" "$work/run.out" 2>/dev/null; then
    echo "SKIP: $road: the simulated controller's port is taken (another run uses it)"
    exit 77
  fi
  fail "the main window did not poll"
fi
until_ok 20 has rect frmTuneDeck3 pbtExit || fail "no main window"

# A key of the main window (a control's name), clicked.
by_key() {
  local r
  r=$(rect frmTuneDeck3 "$1")
  [ -n "$r" ] && click "$r"
}
# A menu's item: the menu opened with Alt and its letter, the item clicked; Esc where the
# item is not there on this road.
by_menu() {
  local letter=$1 menu=$2 item=$3
  xdotool key "alt+$letter"
  if ! until_ok 20 has rect "$menu" .; then
    fail "Alt+$letter did not open $menu; the windows up: $(awk -F'\t' '$2 == "." { printf "%s (%s) ", $1, $3 }' "$places")"
    return 1
  fi
  if has rect "$menu" "$item"; then
    click "$(rect "$menu" "$item")"
  else
    xdotool key Escape
    until_ok 20 gone rect "$menu" .
    return 1
  fi
}

# The name of the message box up (a box has none: "=" and its name).
message_box() { awk -F'\t' '$2 == "." && $3 ~ /QMessageBox/ { print "=" $1; exit }' "$places" 2>/dev/null; }

# Answers the message boxes up, No or OK.
answer_boxes() {
  local box b
  for _ in 1 2 3; do
    box=$(message_box)
    [ -n "$box" ] || break
    box=${box#=}
    b=$(rect_by_caption "$box" "&No")
    [ -n "$b" ] || b=$(rect_by_caption "$box" "OK")
    [ -n "$b" ] || b=$(rect_by_caption "$box" "&OK")
    if [ -n "$b" ]; then click "$b"; else xdotool key Escape; fi
    until_ok 20 gone rect "$box" .
  done
}

# open_and_close WAY ARGS...: opens a screen the way given (by_key NAME, by_menu LETTER MENU
# ITEM), waits until the X server has it on the screen and closes it with its own key; the
# windows it opened are added to `seen`. A way that opens nothing on this road (a key the
# drive's mode leaves idle, an item the road does not have) is let be.
seen=""
open_and_close() {
  local before mapped name close
  before=$(windows)
  mapped=$(maps)
  "$@" || return 0
  new_window() { comm -13 <(echo "$before") <(windows) | grep -v '^$' | head -1 | grep .; }
  # A question before the screen (the VLSC's configuration mode for tuning) is answered No.
  window_or_box() { new_window >/dev/null || has message_box; }
  if until_ok 10 window_or_box && ! new_window >/dev/null; then
    answer_boxes
    until_ok 10 new_window >/dev/null
  fi
  if ! new_window >/dev/null; then
    echo "note $road: $* opened no window"
    return 0
  fi
  name=$(new_window)
  # On the screen, as the X server has it.
  until_ok 30 eval '[ "$(maps)" -gt "$mapped" ]' || fail "$name did not come on the screen"
  seen="$seen $name"
  # Closed with its own key, clicked where the program has it: a click made while the screen
  # is still busy with its first exchanges is taken once they are done. A question the
  # screen asks as it starts (the scope's on a VLSC axis) is answered No first.
  local try
  for try in 1 2 3; do
    answer_boxes
    close=""
    for caption in Close "&Close" Exit "E&xit" OK "&OK" "&No" Cancel; do
      close=$(rect_by_caption "$name" "$caption")
      [ -n "$close" ] && break
    done
    if [ -n "$close" ]; then
      click "$close"
    else
      xdotool key Escape
    fi
    until_ok 10 gone rect "$name" . && break
  done
  has rect "$name" . && fail "$name did not close"
  # A box a screen leaves at its closing (Communication Settings' question whether to scan)
  # is answered No or OK.
  [ -n "${asks:-}" ] && until_ok 10 has message_box
  answer_boxes
}

keys=$(awk -F'\t' '$1 == "frmTuneDeck3" && $3 == "QPushButton" && $2 ~ /^pbt/ { print $2 }' "$places" |
  grep -Ev '^pbt(Stop|Exit|Hold|SetDevice|ViewFlags|ClearFaults)' | sort -u)
for round in 1 2; do
  for key in $keys; do open_and_close by_key "$key"; done
  for item in mnuStatus mnuMonitor mnuRecord mnuTerminal; do open_and_close by_menu v mnuViewMenu "$item"; done
  asks=1 open_and_close by_menu o mnuOptionsMenu mnuComSet
done

echo "$road: opened twice:$(echo "$seen" | tr ' ' '\n' | sort -u | tr '\n' ' ')"
jumps=$(grep ' JUMP$' "$work/watch.log")
if [ -n "$jumps" ]; then
  fail "windows moved or changed their size after they were shown (screen pixels, ms since the watch began):"
  echo "$jumps" | sed 's/^/    /'
fi
[ -n "${TUNEDECK_X_WATCH_LOG:-}" ] && cp "$work/watch.log" "$TUNEDECK_X_WATCH_LOG"
[ "$failed" = 0 ] && echo "ok   $road: $(maps) windows shown, none moved after it was shown"
exit $failed
