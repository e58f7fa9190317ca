#!/usr/bin/env bash
# A window the user drags stays where it was dropped: run inside the desktop x_desktop.sh
# makes (an X server with openbox and a panel), the program on ROAD with the simulator's
# SIM_ARGS (a slow line), each screen named is opened by a click through the X server and
# dragged by its title bar (the button pressed on the frame's title, the pointer moved, the
# button released, all through the X server) 0.5, 1.5 and 3 s after its opener's click, and once
# more the moment it comes on the screen. Where the screen is not on the screen yet at that
# moment (it comes once its first reads are done) the window under the pointer, the main
# window, is dragged instead. The window dragged must stay where it was dropped, as the X
# server tells, while the screen's reads and polls go on for 3 s after the drop (and the
# screen, when it came after the drop, is on the screen).
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_drag.sh BUILD_DIR XWATCH ROAD SIM_ARGS OPENER...
# OPENER: "key:NAME" (a button of the main window) or "menu:LETTER:MENU:ITEM". A run tries a
# seeded sample of the screens (TUNEDECK_X_SCREENS of them, 1 when not set; every one with
# TUNEDECK_X_SWEEP=1). Ends 77 (skipped) where xdotool is missing or the road's simulated
# controller could not listen.
set -u
build=$1 xwatch=$2 road=$3
export TUNEDECK_RUN_SIM_ARGS=$4
shift 4
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no desktop (run it through x_desktop.sh)"; exit 77; }

x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
source "$top/scripts/tests/x_screens.sh"
failed=0
fail() { echo "FAIL $road ($TUNEDECK_RUN_SIM_ARGS): $*"; failed=1; }

xs_start_watch
xs_to_main_window
main_frame=$(grep ' map ' "$watch_log" | tail -1 | awk '{ print $3 }')

# The frames mapped since MS (now_ms's clock), other than the main window's.
mapped_since() {
  awk -v t="$(($1 - xs_watch_start))" -v m="$main_frame" '$2 == "map" && $1 >= t && $3 != m { print $3 }' "$watch_log"
}

# drag FRAME: the frame dragged by its title bar 60 px left and 40 up, and the next time as
# far back (so that windows dragged again and again stay well inside the work area); sets
# `dropped` (where the X server has it once the button is up) and `released` (when).
drags=0
drag() {
  local x y w h px py dx dy
  frame=$1
  drags=$((drags + 1))
  if [ $((drags % 2)) = 1 ]; then dx=60 dy=40; else dx=-60 dy=-40; fi
  read -r x y w h <<<"$(frame_now "$frame")"
  # The middle of the title bar, a few pixels below the frame's top edge.
  px=$((x + w / 2)) py=$((y + 10))
  # As a hand does it: the window manager takes the press before the pointer moves, and each
  # step before the next.
  xdotool mousemove "$px" "$py" sleep 0.1 mousedown 1 sleep 0.1 mousemove $((px - dx / 3)) $((py - dy / 3)) sleep 0.05 \
    mousemove $((px - 2 * dx / 3)) $((py - 2 * dy / 3)) sleep 0.05 mousemove $((px - dx)) $((py - dy)) sleep 0.1 mouseup 1
  released=$(now_ms)
  # Where the window manager put it at the last step of the drag.
  if ! until_ok 5 eval '[ "$(frame_now "$frame" | cut -d" " -f1-2)" = "$((x - dx)) $((y - dy))" ]'; then
    # The screen came on the screen over the main window's title as the button went down:
    # the press was the screen's, and the screen is what is dragged now.
    if [ "$frame" = "$main_frame" ] && [ -n "$(mapped_since "$clicked_at")" ]; then
      frame=$(mapped_since "$clicked_at" | tail -1) what="the screen (it came as the main window was pressed)"
      drag "$frame"
      return
    fi
    fail "the drag of $frame from $x,$y did not bring it to $((x - dx)),$((y - dy)): it is at $(frame_now "$frame")"
    return 1
  fi
  dropped=$(frame_now "$frame" | cut -d' ' -f1-2)
}

mapfile -t openers < <(x_sample "${TUNEDECK_X_SCREENS:-1}" "$@")
echo "$road ($TUNEDECK_RUN_SIM_ARGS): ${#openers[@]} of $# screens tried: ${openers[*]}"
for opener_name in "${openers[@]}"; do
  for when in 500 1500 3000 map; do
    screen=""
    clicked_at=$(now_ms)
    opener "$opener_name" || { echo "note $road: $opener_name is not on this road"; break; }
    if [ "$when" = map ]; then
      until_ok 60 eval '[ -n "$(mapped_since "$clicked_at")" ]' || { fail "$opener_name: nothing came on the screen"; break; }
    else
      until_ok 10 eval '[ $(now_ms) -ge $((clicked_at + when)) ]'
    fi
    frame=$(mapped_since "$clicked_at" | tail -1)
    what="the screen"
    [ -n "$frame" ] || { frame=$main_frame what="the main window (the screen not on the screen yet)"; }
    if drag "$frame"; then
      # The screen on the screen, then 3 s of its reads and polls.
      until_ok 60 eval '[ -n "$(mapped_since "$clicked_at")" ]' || fail "$opener_name: the screen did not come"
      until_ok 30 eval '[ $(now_ms) -ge $((released + 3000)) ]'
      now=$(frame_now "$frame" | cut -d' ' -f1-2)
      # Its moves from the first that brought it where it was dropped.
      back=$(moves_since "$frame" "$clicked_at" | awk -v d="$dropped" '$4 " " $5 == d { at = 1 } at && $4 " " $5 != d')
      if [ "$now" != "$dropped" ] || [ -n "$back" ]; then
        fail "$opener_name, $what dragged $when ms after the click: dropped at $dropped, now at $now:$(echo; echo "$back" | sed 's/^/    /')"
      else
        echo "$opener_name: $what dragged $([ "$when" = map ] && echo "as it came" || echo "$when ms after the click") stays at $dropped"
      fi
    fi
    # The screen closed with its own key, once the program has it on the screen: a screen that
    # came only now (after a drag that failed, or as the watch saw it come) is not left over
    # the main window for the next opening's click and drag.
    until_ok 60 eval '[ -n "$(mapped_since "$clicked_at")" ]' || fail "$opener_name: the screen did not come"
    until_ok 20 eval '[ -n "$(windows | grep -v "^frmTuneDeck3$")" ]'
    screen=$(windows | grep -v '^frmTuneDeck3$' | head -1)
    [ -n "$screen" ] && { close_screen 1 || fail "$screen did not close"; }
  done
done
[ "$failed" = 0 ] && echo "ok   $road ($TUNEDECK_RUN_SIM_ARGS): every window dragged stayed where it was dropped"
exit $failed
