#!/usr/bin/env bash
# Each road of scripts/run reaches the configurator's main window and its first poll, on
# the offscreen platform, with the program asked to close itself (boxes closed, the start
# screen left with Start); and a first start that answers the detection of networked
# controllers with Yes meets the Ethernet control server, never "Class not registered".
# The card road goes on with Start to the main window on the card's controller, its device
# table loaded from the settings. The first-visit road is the serial road on which the
# program, once up, opens its motor screen: the sample motor family is listed and the Bode
# analysis finds its libraries (the program run from the build tree finds its data and
# libraries where an install has them).
# A fit-ROAD opens every tool screen on that road and shows each of its pages: each fits a
# 1280x1024 screen once the window system's frame is added (the offscreen screen is that
# screen less a frame's title bar and borders).
# The no-screen road asks for the program where there is no screen (no X or Wayland
# display, by default and with QT_QPA_PLATFORM=xcb): scripts/run says so and ends at once,
# with nothing started.
#   run_roads.sh BUILD_DIR ROAD...     (ROAD: serial, ethernet, vlsc, card, detect-yes, first-visit,
#                                       fit-serial, fit-ethernet, fit-card or no-screen)
set -u
build=$1; shift
top=$(cd "$(dirname "$0")/../.." && pwd)
export QT_QPA_PLATFORM=offscreen TUNEDECK_TIMING=1 TUNEDECK_RUN_NO_BUILD=1 TUNEDECK_BUILD_DIR="$build"
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; failed=1; }

for road in "$@"; do
  home="$work/$road"
  mkdir -p "$home/config"
  err="$work/$road.err"
  if [ "$road" = detect-yes ]; then
    # Detection always on, as the answer Yes leaves it: nothing is found on the serial road,
    # and the start goes on to the communications set-up (the start screen stays, so the
    # run is ended here once that is shown).
    printf '[VELTRA TUNEDECK for Windows]\r\nNetwork Detection=1\r\n' >"$home/config/VLTDW.INI"
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 "$top/scripts/run" serial >/dev/null 2>"$err" &
    pid=$!
    for _ in $(seq 600); do
      grep -q 'closing "No Devices Defined"' "$err" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    grep -q 'closing "No Devices Defined"' "$err" || fail "$road: the start did not go on to the communications set-up"
  elif [ "${road#fit-}" != "$road" ]; then
    cfg="$work/screen.json"
    printf '{"screens":[{"name":"fit","x":0,"y":0,"width":1272,"height":990,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}\n' >"$cfg"
    QT_QPA_PLATFORM="offscreen:configfile=$cfg" TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 \
      TUNEDECK_PROBE_SCREENS="$work/$road-shots" timeout 170 "$top/scripts/run" "${road#fit-}" >/dev/null 2>"$err"
    rc=$?
    [ "$rc" = 0 ] || fail "$road: exit status $rc"
    grep -q '^vltdw32: probe done' "$err" || fail "$road: the screens were not all opened"
    screens=$(grep -c '^vltdw32: probe screen frm' "$err")
    [ "$screens" -ge 20 ] || fail "$road: only $screens screens and pages shown"
    grep '^vltdw32: probe screen .*PAST THE SCREEN' "$err" && fail "$road: a window reaches past the screen"
  elif [ "$road" = no-screen ]; then
    for platform in "" xcb; do
      out="$work/$road-$platform.out"
      env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$platform" TUNEDECK_RUN_HOME="$home" \
        timeout 60 "$top/scripts/run" serial >"$out" 2>"$err"
      rc=$?
      [ "$rc" = 1 ] || fail "$road ${platform:-default}: exit status $rc"
      grep -q '^run: the program needs a screen' "$err" || fail "$road ${platform:-default}: no word of the screen"
      grep -q 'propagateSizeHints\|qt.qpa\|Aborted' "$err" && fail "$road ${platform:-default}: Qt was started"
      [ -s "$out" ] && fail "$road ${platform:-default}: something was started: $(cat "$out")"
      [ -e "$home/drive-transcript.txt" ] && fail "$road ${platform:-default}: the drive simulator was started"
    done
  elif [ "$road" = first-visit ]; then
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 TUNEDECK_PROBE_STARTUP=1 timeout 120 \
      "$top/scripts/run" serial >/dev/null 2>"$err"
    rc=$?
    [ "$rc" = 0 ] || fail "$road: exit status $rc"
    grep -q '^vltdw32: probe motor families: .*SAMPLE' "$err" || fail "$road: the motor screen did not list the sample family"
    grep -q 'could not find any Motor Family' "$err" && fail "$road: the motor database was not found"
    grep -q '^vltdw32: probe bode libraries: found$' "$err" || fail "$road: the Bode analysis did not find its libraries"
    grep -q 'XDG_RUNTIME_DIR' "$err" && fail "$road: the window system missed its runtime folder"
  else
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 timeout 120 "$top/scripts/run" "$road" >/dev/null 2>"$err"
    rc=$?
    [ "$rc" = 0 ] || fail "$road: exit status $rc"
    grep -q '^vltdw32: main window shown' "$err" || fail "$road: the main window was not shown"
    grep -q '^vltdw32: first poll' "$err" || fail "$road: the main window did not poll"
    if [ "$road" = card ]; then
      # The remembered table is loaded: Start goes on without "No Devices Defined".
      grep -q 'closing "No Devices Defined"' "$err" && fail "$road: the device table was not loaded"
      grep -q 'closing "Controllers detection"' "$err" && fail "$road: the detection question was asked"
    fi
    if [ "$road" = ethernet ]; then
      # "IP:" mode: connected at once, no detection question, no start screen, no box.
      grep -q '^vltdw32: closing' "$err" && fail "$road: the program did not start in \"IP:\" mode"
    fi
    if [ "$road" = vlsc ]; then
      # "IP:" mode on the VLSC axis: no detection question, no start screen, no box; the
      # new-amplifier wizard comes up on a VLSC axis (as on a serial drive) and is closed.
      grep '^vltdw32: closing' "$err" | grep -v 'New Amplifier Startup' | grep -q . &&
        fail "$road: a box or the start-up screens came up on the VLSC axis"
    fi
  fi
  grep -qi 'class not registered' "$err" && fail "$road: \"Class not registered\""
  if [ "$failed" = 0 ]; then echo "ok   $road"; else sed 's/^/    /' "$err" | grep -v propagateSizeHints | tail -30; fi
done
exit $failed
