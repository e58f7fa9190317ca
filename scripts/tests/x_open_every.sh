#!/usr/bin/env bash
# Every screen a road's main window opens is on the X server within a second of the click that
# opens it, and closes at a real click on its Close: run inside the desktop x_desktop.sh makes
# (an X server with a window manager and a panel), the program on ROAD, the screens opened in
# turn in an order drawn from the run's seed, each by a click sent through the X server (a key
# of the main window, an item of its View, Configure or Tune menu, the Help menu's calculator):
# - the first window that comes after the click (the screen, or a question before it) is mapped
#   (xwatch) within 1 s of the moment the X server had the click, and the screen is then one of
#   the window manager's clients (_NET_CLIENT_LIST) and viewable;
# - its Close (or Exit), clicked where the program has it, closes it (its window leaves the
#   screen), so the main window under it takes the next click.
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_open_every.sh BUILD_DIR XWATCH ROAD [ROUNDS]
# Every screen is opened ROUNDS times (20 when not given) in the sweep (TUNEDECK_X_SWEEP=1); a
# run of the suite opens a seeded sample of them (TUNEDECK_X_SCREENS, 4 when not set) once.
# Ends 77 (skipped) where xdotool, xprop or xwininfo is missing or the road's simulated
# controller could not listen.
set -u
build=$1 xwatch=$2 road=$3 rounds=${4:-20}
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no desktop (run it through x_desktop.sh)"; exit 77; }

x_poll_step=0.02
source "$top/scripts/tests/x_session.sh"
source "$top/scripts/tests/x_screens.sh"
failed=0
fail() { echo "FAIL $road: $*"; failed=1; }
wm=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '{ print $NF }')
wm=$( [ -n "$wm" ] && xprop -id "$wm" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"/\1/p')

xs_start_watch
xs_to_main_window

# The ways to the screens: the main window's keys (a key the drive's mode leaves idle opens
# nothing and is let be; STOP, Exit and the like open no screen), and the items of its menus
# that open screens, as the road's main window has them.
mapfile -t ways < <(xs_main_keys)
for menu in v:mnuViewMenu c:mnuConfigureMenu t:mnuTuneMenu; do
  letter=${menu%%:*} name=${menu#*:}
  xdotool key "alt+$letter"
  until_ok 20 has rect "$name" . || { fail "the $name menu did not open"; continue; }
  # (A separator has no caption.)
  for item in $(awk -F'\t' -v m="$name" '$1 == m && $3 == "QAction" && $2 ~ /^mnu/ && $4 != "" { print $2 }' "$places"); do
    ways+=("menu:$letter:$name:$item")
  done
  xdotool key Escape
  until_ok 20 gone rect "$name" .
done
ways+=(menu:h:mnuHelpMenu:mnuLinCvt)
rounds=$(x_rounds "$rounds" 1)
mapfile -t tried < <(x_sample "${TUNEDECK_X_SCREENS:-4}" "${ways[@]}")
# Each tried way ROUNDS times, the whole in an order drawn from the seed.
mapfile -t order < <(for r in $(seq "$rounds"); do printf '%s\n' "${tried[@]}"; done |
                     awk -v seed="$x_seed" 'BEGIN { srand(seed) } { print rand() "\t" $0 }' | sort -n | cut -f2-)
echo "$road under ${wm:-a window manager}: ${#tried[@]} of ${#ways[@]} ways, $rounds round(s), ${#order[@]} openings: ${tried[*]}"

# client_of NAME: the window manager's client that has the window name NAME and is viewable.
client_of() {
  local clients id
  clients=$(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed 's/.*#//; s/,/ /g')
  for id in $(xdotool search --name "^$1\$" 2>/dev/null); do
    for c in $clients; do
      if [ $((c)) = "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
        echo "$id"
        return 0
      fi
    done
  done
  return 1
}

xs_open_wait=15 xs_idle_ok=1
idle=" "
opened=0 slowest=0
for way in "${order[@]}"; do
  [ "$failed" = 0 ] || break
  # A way that opened nothing the first time is not tried again.
  [[ "$idle" == *" $way "* ]] && continue
  open_screen "$way" || { idle="$idle$way "; continue; }
  took=$((first_map - clicked_at))
  if [ "$took" -gt 1000 ]; then
    # Once more before it counts: on a machine loaded past its cores the program can be held
    # back from one opening; a screen that is slow to come is slow the second time as well.
    echo "slow once: $way came $took ms after the click; opened again"
    close_screen 3 || fail "$way: $screen did not close at a click on its Close"
    until_ok 10 eval "grep -q ' unmap $screen_frame ' \"\$watch_log\"" || fail "$way: $screen's window stayed on the screen"
    [ "$failed" = 0 ] || break
    open_screen "$way" || { fail "$way: opened nothing the second time"; break; }
    took=$((first_map - clicked_at))
  fi
  [ "$took" -gt "$slowest" ] && slowest=$took
  name=$(grep " map $screen_frame " "$watch_log" | tail -1 | cut -d' ' -f8-)
  if [ "$took" -gt 1000 ]; then
    fail "$way: the first window after the click came on the screen $took ms after the X server had the click"
  fi
  if ! until_ok 5 client_of "$name" >/dev/null; then
    fail "$way: $screen (\"$name\") is mapped but not a viewable client of the window manager: $(xprop -root _NET_CLIENT_LIST)"
  fi
  opened=$((opened + 1))
  # Communication Settings and the like ask at their closing: a box is waited for.
  close_screen 3 || fail "$way: $screen did not close at a click on its Close"
  until_ok 10 eval "grep -q ' unmap $screen_frame ' \"\$watch_log\"" || fail "$way: $screen's window stayed on the screen"
done

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
fi
[ "$failed" = 0 ] && echo "ok   $road under ${wm:-a window manager}: $opened openings, each on the X server within 1 s of its click (the slowest $slowest ms) and closed by its Close"
exit $failed
