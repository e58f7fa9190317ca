#!/usr/bin/env bash
# A pick of a drive that does not answer, on the serial road with two drives on the line
# (Axis 1 and Axis 2), run inside the desktop x_desktop.sh makes: the drives fall silent (their
# simulator is stopped) and Axis 2 is picked in the main window's device list with the keys;
# a second later the first menu title of the main window is clicked through the X server.
# - the click does not act while the pick runs (no menu under the pick's boxes);
# - the pick's box ("Find Serial Prompt") and its question ("Activate Axis") come, answered
#   with Return and with a click on No; the drives answer again from the question on;
# - once they are answered, the menu the click aimed at opens: the click was held, not lost.
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_pick.sh BUILD_DIR XWATCH
# Ends 77 (skipped) where xdotool is missing.
set -u
build=$1 xwatch=$2 road=serial
top=$(cd "$(dirname "$0")/../.." && pwd)
x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
source "$top/scripts/tests/x_screens.sh"
xs_require xdotool
failed=0
fail() { echo "FAIL: $*"; failed=1; }
export TUNEDECK_RUN_SIM_ARGS="--drives 2 --addresses 1,2"
# The simulator goes on again whatever happens, so the program can end.
xs_at_exit='[ -n "${sim:-}" ] && kill -CONT "$sim" 2>/dev/null'

xs_start_watch
xs_to_main_window
until_ok 20 has rect frmTuneDeck3 cboDevice || { fail "no main window with its device list"; exit 1; }
sim=$(pgrep -P "$run" -f tunedeck-sim | head -1)
[ -n "$sim" ] || { fail "no drive simulator under the program's run"; exit 1; }

# Any menu of the program that is open (a popup in the places file).
menu_open() { awk -F'\t' '$2 == "." && $3 ~ /QMenu/ { print $1; exit }' "$places" 2>/dev/null; }

# The device list opened with a click, Axis 2 picked with the keys while the line is silent.
click "$(rect frmTuneDeck3 cboDevice)"
list_open() { awk -F'\t' '$2 == "." && $3 ~ /QComboBoxPrivateContainer/ { print "list"; exit }' "$places" 2>/dev/null; }
until_ok 10 has list_open || { fail "the device list did not open"; exit 1; }
kill -STOP "$sim"
xdotool key Down Return
# The pick has begun once the list shows Axis 2 (the program paints while the pick waits): on
# a busy machine that can be well after the X server had the keys.
until_ok 20 eval '[[ "$(awk -F"\t" "\$1 == \"frmTuneDeck3\" && \$2 == \"cboDevice\" { print \$4 }" "$places")" == "Axis 2"* ]]' ||
  { fail "the device list did not show Axis 2"; exit 1; }
picked=$(now_ms)
# A second into the pick, the first menu title (the menu bar's left end).
until [ $(( $(now_ms) - picked )) -ge 1000 ]; do x_nap 0.05; done
set -- $(rect frmTuneDeck3 mainMenuBar)
xdotool mousemove $(awk -v s="${QT_SCALE_FACTOR:-1}" -v x="$1" -v y="$2" -v h="$4" \
  'BEGIN { printf "%d %d", (x + 12) * s, (y + h / 2) * s }') click 1
x_delivered
clicked=$(( $(now_ms) - picked ))

# The title of the message box up.
box_title() { awk -F'\t' '$2 == "." && $3 ~ /QMessageBox/ { print $4; exit }' "$places" 2>/dev/null; }
said=()
answered=0 title=
for _ in 1 2; do
  until_ok 30 eval '[ -n "$(box_title)" ] && [ "$(box_title)" != "$title" ]' || break
  title=$(box_title)
  said+=("$title")
  if [ -n "$(menu_open)" ]; then fail "a menu opened under the box \"$title\": the click acted inside the pick"; fi
  no=$(awk -F'\t' '$2 != "." && $3 == "QPushButton" && $4 == "&No" { print $5; exit }' "$places")
  if [ -n "$no" ]; then
    kill -CONT "$sim"
    click "$no"
  else
    xdotool key Return
  fi
  answered=$((answered + 1))
done
until_ok 10 eval '[ -z "$(box_title)" ]' || fail "the box \"$(box_title)\" did not close"
kill -CONT "$sim"
[ "$answered" = 2 ] || fail "the pick's box and question did not both come: ${said[*]:-none}"
if until_ok 10 has menu_open; then
  echo "ok   the click $clicked ms into the pick opened the menu $(menu_open) once the pick was done (boxes: ${said[*]})"
  xdotool key Escape
else
  fail "the click $clicked ms into the pick was lost: no menu opened after the pick (boxes: ${said[*]:-none})"
fi
if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- the drives' transcript (last lines)"
  tail -10 "$work/home/drive-transcript.txt" 2>/dev/null
fi
exit $failed
