#!/usr/bin/env bash
# The program as installed (cmake --install into a fresh prefix), started from there with
# nothing of the build tree on its paths: it finds its libraries through its run path, the
# motor database (and the revision history) beside it in share/tunedeck, and the Bode
# analysis its libraries.
#   installed.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mkdir -p "$work/home/config"
for n in $(seq 1 16); do export "TUNEDECK_COM$n=$work/no-port-$n"; done
mkdir -p -m 0700 "$work/runtime"
env -u LD_LIBRARY_PATH -u TUNEDECK_DATA_DIR -u TUNEDECK_LIBRARY_PATH XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen TUNEDECK_HOME="$work/home" TUNEDECK_PROBE_STARTUP=1 TUNEDECK_EXIT_AFTER_MS=1000 \
  TUNEDECK_VQTCPIP_SOCKET="$work/vqtcpip.sock" TUNEDECK_VLMC_DIR="$work/vlmc" \
  timeout 120 "$work/prefix/bin/vltdw32" >/dev/null 2>"$work/err"
rc=$?
failed=0
[ "$rc" = 0 ] || { echo "FAIL exit status $rc"; failed=1; }
grep -q '^vltdw32: probe motor families: .*SAMPLE' "$work/err" || { echo "FAIL the sample family was not listed"; failed=1; }
grep -q '^vltdw32: probe bode libraries: found$' "$work/err" || { echo "FAIL the Bode libraries were not found"; failed=1; }
[ -s "$work/prefix/share/tunedeck/revision-history.txt" ] || { echo "FAIL the revision history was not installed with the data"; failed=1; }
[ "$failed" = 0 ] && echo "ok   installed program" || grep -v propagateSizeHints "$work/err" | tail -20
exit $failed
