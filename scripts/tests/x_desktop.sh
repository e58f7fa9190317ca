#!/usr/bin/env bash
# A laptop's desktop for a test: a private X server (Xvfb) of the given size, a window
# manager (openbox: title bars and borders around every window, which it places and tells
# the windows of with _NET_FRAME_EXTENTS; TUNEDECK_X_WM=icewm runs IceWM instead, with its
# own taskbar) and a panel along the top or the bottom that
# reserves its strip (_NET_WM_STRUT_PARTIAL), so the work area the windows get
# (_NET_WORKAREA) is the screen less the panel. The command then runs on that desktop through
# Qt's X11 platform at Qt's scale factor SCALE, with TUNEDECK_TEST_DESKTOP="WIDTHxHEIGHT
# PANEL SCALE" saying where.
#   x_desktop.sh XPANEL WIDTHxHEIGHT PANEL SCALE COMMAND [ARGS...]
# XPANEL is the panel program (scripts/tests/xpanel.cpp); PANEL its height in the screen's
# pixels (0: no panel), along the top, or HEIGHT:bottom for one along the bottom. Ends with
# the command's status; 77 (skipped) where Xvfb or openbox is missing (scripts/install-deps
# installs both) or the window manager does not come up.
set -u
xpanel=$1 size=$2 panel=$3 scale=$4
shift 4
wm=${TUNEDECK_X_WM:-openbox}
for tool in Xvfb "$wm"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
# A server slow to start (a busy machine) is waited for as long as it takes; the test's
# time-out bounds the wait.
until [ -s "$work/display" ] && grep -q '^[0-9]' "$work/display"; do
  kill -0 "${pids[0]}" 2>/dev/null || { echo "FAIL: Xvfb ended before it was up"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(head -1 "$work/display")"

# The window manager's own settings, so a user's or the machine's do not change the frames.
case "$wm" in
  openbox)
    mkdir -p "$work/config/openbox"
    cp /etc/xdg/openbox/rc.xml "$work/config/openbox/rc.xml" 2>/dev/null || true
    XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/wm.log" 2>&1 &
    ;;
  icewm)
    mkdir -p "$work/config/icewm"
    : >"$work/config/icewm/preferences"
    ICEWM_PRIVCFG="$work/config/icewm" icewm >"$work/wm.log" 2>&1 &
    ;;
  *) echo "FAIL: unknown window manager $wm"; exit 1 ;;
esac
pids+=($!)

# The panel comes up once the window manager runs and has taken the panel's strip off the
# work area (with no panel: once it gives a work area at all).
"$xpanel" "${panel%%:*}" "$([ "${panel#*:}" = bottom ] && echo bottom || echo top)" >"$work/panel.out" 2>"$work/panel.err" &
pids+=($!)
# The panel gives up after a minute without a window manager; until then it is waited for.
until grep -q ready "$work/panel.out" 2>/dev/null; do
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.05
done
# A window manager that does not come up here is this machine's matter, not the program's:
# the check is skipped, saying why.
if ! grep -q ready "$work/panel.out"; then
  echo "SKIP: no desktop with a window manager and panel"
  cat "$work/panel.err" "$work/wm.log"
  exit 77
fi

export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" TUNEDECK_TEST_DESKTOP="$size $panel $scale"
unset QT_AUTO_SCREEN_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING
"$@"
