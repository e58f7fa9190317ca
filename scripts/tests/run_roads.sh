#!/usr/bin/env bash
# Each road of scripts/run reaches the configurator's main window and its first poll, on
# the offscreen platform, with the program asked to close itself (boxes closed, the start
# screen left with Start); and a first start that answers the detection of networked
# controllers with Yes meets the Ethernet control server, never "Class not registered".
#   run_roads.sh BUILD_DIR ROAD...     (ROAD: serial, ethernet, card or detect-yes)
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
  else
    TUNEDECK_RUN_HOME="$home" TUNEDECK_EXIT_AFTER_MS=1000 timeout 120 "$top/scripts/run" "$road" >/dev/null 2>"$err"
    rc=$?
    [ "$rc" = 0 ] || fail "$road: exit status $rc"
    grep -q '^vltdw32: main window shown' "$err" || fail "$road: the main window was not shown"
    grep -q '^vltdw32: first poll' "$err" || fail "$road: the main window did not poll"
    if [ "$road" = ethernet ]; then
      # "IP:" mode: connected at once, no detection question, no start screen, no box.
      grep -q '^vltdw32: closing' "$err" && fail "$road: the program did not start in \"IP:\" mode"
    fi
  fi
  grep -qi 'class not registered' "$err" && fail "$road: \"Class not registered\""
  if [ "$failed" = 0 ]; then echo "ok   $road"; else sed 's/^/    /' "$err" | grep -v propagateSizeHints | tail -30; fi
done
exit $failed
