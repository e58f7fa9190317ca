#!/usr/bin/env bash
# Windows that stay where they are shown, on a road of scripts/run, as a user meets them:
# run inside the desktop scripts/tests/x_desktop.sh makes (an X server with a window manager
# and a panel), the program is started on ROAD and answered through its start-up, then screens
# its main window opens (the diagram's keys, the toolbar's, the View menu's, Communication
# Settings) are opened twice, by a click sent through the X server, and closed with their
# Close key the same way. Meanwhile xwatch watches every framed window from the X server: no
# window may move or change its size by more than 4 pixels once it is on the screen (the
# start-up's windows and the main window included).
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_still.sh BUILD_DIR XWATCH ROAD
# ROAD: serial, ethernet, vlsc or card. A run tries a seeded sample of the road's screens
# (TUNEDECK_X_SCREENS of them, 3 when not set; every one with TUNEDECK_X_SWEEP=1). Ends 77
# (skipped) where xdotool is missing. The Ethernet and VLSC roads' simulated controller listens
# on loopback ports: a road whose controller could not start is skipped, saying so.
set -u
build=$1 xwatch=$2 road=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no desktop (run it through x_desktop.sh)"; exit 77; }

x_poll_step=0.05
source "$top/scripts/tests/x_session.sh"
source "$top/scripts/tests/x_screens.sh"
failed=0
fail() { echo "FAIL $road: $*"; failed=1; }

xs_start_watch 4
xs_to_main_window

# The ways to a screen: the main window's keys (a key the drive's mode leaves idle opens
# nothing and is let be), the View menu's screens and Communication Settings.
mapfile -t ways < <(xs_main_keys ViewFlags)
ways+=(menu:v:mnuViewMenu:mnuStatus menu:v:mnuViewMenu:mnuMonitor menu:v:mnuViewMenu:mnuRecord
       menu:v:mnuViewMenu:mnuTerminal menu:o:mnuOptionsMenu:mnuComSet)
mapfile -t tried < <(x_sample "${TUNEDECK_X_SCREENS:-3}" "${ways[@]}")
echo "$road: ${#tried[@]} of ${#ways[@]} ways tried: ${tried[*]}"

xs_open_wait=10 xs_idle_ok=1
seen=""
idle=" "
for round in 1 2; do
  for way in "${tried[@]}"; do
    # A way that opened nothing the first time is not waited on again.
    [[ "$idle" == *" $way "* ]] && continue
    open_screen "$way" || { idle="$idle$way "; continue; }
    seen="$seen $screen"
    # Communication Settings asks at its closing whether to scan: that box is waited for.
    wait=0
    [ "$way" = menu:o:mnuOptionsMenu:mnuComSet ] && wait=10
    close_screen "$wait" || fail "$screen did not close"
  done
done

echo "$road: opened twice:$(echo "$seen" | tr ' ' '\n' | sort -u | tr '\n' ' ')"
jumps=$(grep ' JUMP$' "$watch_log")
if [ -n "$jumps" ]; then
  fail "windows moved or changed their size after they were shown (screen pixels, ms since the watch began):"
  echo "$jumps" | sed 's/^/    /'
fi
[ -n "${TUNEDECK_X_WATCH_LOG:-}" ] && cp "$watch_log" "$TUNEDECK_X_WATCH_LOG"
[ "$failed" = 0 ] && echo "ok   $road: $(maps) windows shown, none moved after it was shown"
exit $failed
