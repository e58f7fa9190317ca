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
# display, by default and with QT_QPA_PLATFORM=xcb; a WAYLAND_DISPLAY that names no
# compositor's socket, by default and with QT_QPA_PLATFORM=wayland): scripts/run says so,
# naming the variable and what it names, and ends at once, with nothing started. A
# WAYLAND_DISPLAY that names a socket passes that check.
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
    if [ "$rc" != 0 ]; then
      fail "$road: exit status $rc; the program's last words:"
      grep -v XDG_RUNTIME_DIR "$err" | tail -n 25 | sed 's/^/    /'
    fi
    grep -q '^vltdw32: probe done' "$err" || fail "$road: the screens were not all opened"
    screens=$(grep -c '^vltdw32: probe screen frm' "$err")
    [ "$screens" -ge 20 ] || fail "$road: only $screens screens and pages shown"
    grep '^vltdw32: probe screen .*PAST THE SCREEN' "$err" && fail "$road: a window reaches past the screen"
  elif [ "$road" = no-screen ]; then
    runtime="$work/runtime"
    mkdir -p -m 0700 "$runtime"
    : >"$runtime/not-a-socket"
    # Each case: what it is called, QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG_RUNTIME_DIR (- for
    # unset), and what the refusal must say.
    cases=(
      "default||-|$runtime|neither DISPLAY nor WAYLAND_DISPLAY is set"
      "xcb|xcb|-|$runtime|QT_QPA_PLATFORM=xcb, and no DISPLAY or WAYLAND_DISPLAY"
      "no compositor|-|wayland-none|$runtime|WAYLAND_DISPLAY=wayland-none names $runtime/wayland-none, which does not exist"
      "wayland, no compositor|wayland|wayland-none|$runtime|QT_QPA_PLATFORM=wayland, and WAYLAND_DISPLAY=wayland-none names $runtime/wayland-none, which does not exist"
      "no socket|-|not-a-socket|$runtime|WAYLAND_DISPLAY=not-a-socket names $runtime/not-a-socket, which is no socket"
      "absolute path|-|$work/none|$runtime|WAYLAND_DISPLAY=$work/none names $work/none, which does not exist"
      "no runtime folder|-|wayland-0|-|WAYLAND_DISPLAY=wayland-0 is set, but XDG_RUNTIME_DIR"
    )
    for c in "${cases[@]}"; do
      IFS='|' read -r name platform wayland runtime_dir says <<<"$c"
      out="$work/$road.out"
      vars=(-u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR)
      [ "$platform" = - ] && platform=""
      [ "$wayland" = - ] || vars+=("WAYLAND_DISPLAY=$wayland")
      [ "$runtime_dir" = - ] || vars+=("XDG_RUNTIME_DIR=$runtime_dir")
      env "${vars[@]}" QT_QPA_PLATFORM="$platform" TUNEDECK_RUN_HOME="$home" \
        timeout 60 "$top/scripts/run" serial >"$out" 2>"$err"
      rc=$?
      [ "$rc" = 1 ] || fail "$road $name: exit status $rc"
      grep -q '^run: the program needs a screen' "$err" || fail "$road $name: no word of the screen"
      grep -qF "$says" "$err" || fail "$road $name: the reason is not \"$says\": $(cat "$err")"
      grep -q 'propagateSizeHints\|qt.qpa\|Aborted' "$err" && fail "$road $name: Qt was started"
      [ -s "$out" ] && fail "$road $name: something was started: $(cat "$out")"
      [ -e "$home/drive-transcript.txt" ] && fail "$road $name: the drive simulator was started"
    done
    # A compositor's socket passes the check: the run goes on to what it needs next (here a
    # build folder without the programs, so nothing starts).
    if command -v python3 >/dev/null; then
      python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$runtime/wayland-up"
      env -u DISPLAY WAYLAND_DISPLAY=wayland-up XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=wayland \
        TUNEDECK_RUN_HOME="$home" TUNEDECK_BUILD_DIR="$work/no-build" \
        timeout 60 "$top/scripts/run" serial >"$out" 2>"$err"
      grep -q 'needs a screen' "$err" && fail "$road: a compositor's socket was refused: $(cat "$err")"
      grep -q 'was not built' "$err" || fail "$road: the run with a compositor's socket did not go on: $(cat "$err")"
    fi
  elif [ "$road" = first-visit ]; then
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 TUNEDECK_PROBE_STARTUP=1 timeout 120 \
      "$top/scripts/run" serial >/dev/null 2>"$err"
    rc=$?
    if [ "$rc" != 0 ]; then
      fail "$road: exit status $rc; the program's last words:"
      grep -v XDG_RUNTIME_DIR "$err" | tail -n 25 | sed 's/^/    /'
    fi
    grep -q '^vltdw32: probe motor families: .*SAMPLE' "$err" || fail "$road: the motor screen did not list the sample family"
    grep -q 'could not find any Motor Family' "$err" && fail "$road: the motor database was not found"
    grep -q '^vltdw32: probe bode libraries: found$' "$err" || fail "$road: the Bode analysis did not find its libraries"
    grep -q 'XDG_RUNTIME_DIR' "$err" && fail "$road: the window system missed its runtime folder"
  else
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 timeout 120 "$top/scripts/run" "$road" >/dev/null 2>"$err"
    rc=$?
    if [ "$rc" != 0 ]; then
      fail "$road: exit status $rc; the program's last words:"
      grep -v XDG_RUNTIME_DIR "$err" | tail -n 25 | sed 's/^/    /'
    fi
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
