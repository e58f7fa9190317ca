# Sourced by the checks that drive the program on a real X server: a private Xvfb, the
# program started through scripts/run with its places file, and the helpers that find
# its controls in that file and click them through the X server (xdotool).
# The caller sets `build` (the build folder) and `top` (the checkout), and may set
# `x_poll_step` (seconds between two tries of until_ok; 0.1 when not set) and
# `x_server_args` (more options for the X server, e.g. its keys' autorepeat). It then has
# `work` (a private folder, removed at exit), `places`, and, once the program is started,
# `run` (its process) and DISPLAY.

work=$(mktemp -d)
places="$work/places.txt"
run=""
xvfb=""
x_poll_step=${x_poll_step:-0.1}
x_server_args=${x_server_args:-}

# x_nap SECONDS: a pause without a process of its own (a read that times out on a pipe no
# one writes to): the checks poll every few tens of milliseconds, and a `sleep` started for
# each poll costs more than the poll.
mkfifo "$work/nap"
exec {x_nap_fd}<>"$work/nap"
x_nap() { read -r -t "$1" -u "$x_nap_fd" _ || :; }

x_cleanup() {
  [ -n "$run" ] && kill -TERM "$run" 2>/dev/null && wait "$run" 2>/dev/null
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap x_cleanup EXIT

# x_start_server: a private Xvfb of 1280x1024, DISPLAY set to it; fails (its log on the
# standard output) when the server ends before it is up. A server that is slow to start (a
# busy machine) is waited for as long as it takes: the test's own time-out bounds the wait.
x_start_server() {
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp $x_server_args 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  x_wait_display "$xvfb" "$work/display" || { cat "$work/xvfb.log"; return 1; }
  export DISPLAY=":$(head -1 "$work/display")"
}

# x_wait_display PID FILE: waits until the X server PID has written its display number to
# FILE (-displayfd), however long its start takes; false when the server ended first.
x_wait_display() {
  until [ -s "$2" ] && grep -q '^[0-9]' "$2"; do
    kill -0 "$1" 2>/dev/null || { [ -s "$2" ]; return; }
    x_nap 0.05
  done
}

# Checks that try many cases (screens, rounds) try a seeded sample per run, where every case
# need not be tried each time: TUNEDECK_X_SEED=S repeats a run's sample (each check names its
# seed), TUNEDECK_X_SWEEP=1 tries every case.
x_seed=${TUNEDECK_X_SEED:-$(( (RANDOM << 15) | RANDOM ))}
x_sweep=${TUNEDECK_X_SWEEP:-0}
# x_sample N ITEM...: N of the items, picked and ordered by the seed (all of them, in their
# order, in the sweep); says which.
x_sample() {
  local n=$1; shift
  if [ "$x_sweep" = 1 ] || [ "$n" -ge $# ]; then
    printf '%s\n' "$@"
    return
  fi
  printf '%s\n' "$@" | awk -v seed="$x_seed" -v n="$n" '
    { item[NR] = $0 }
    END {
      srand(seed)
      for (i = NR; i > 1; i--) { j = int(rand() * i) + 1; t = item[i]; item[i] = item[j]; item[j] = t }
      for (i = 1; i <= n; i++) print item[i]
    }'
}
# x_rounds FULL [SAMPLED]: the rounds of a check repeated to catch a timing: FULL in the sweep,
# else SAMPLED (1 when not given), never more than FULL.
x_rounds() {
  local full=$1 sampled=${2:-1}
  if [ "$x_sweep" = 1 ] || [ "$sampled" -gt "$full" ]; then echo "$full"; else echo "$sampled"; fi
}
echo "X check: seed $x_seed$([ "$x_sweep" = 1 ] && echo ", every case (TUNEDECK_X_SWEEP=1)" || echo " (TUNEDECK_X_SEED=$x_seed repeats its sample; TUNEDECK_X_SWEEP=1 tries every case)")"

# x_start_program ROAD: scripts/run on ROAD, its windows on the private server, its home in
# the private folder (the drive's transcript in $work/home), its places in $places.
x_start_program() {
  unset QT_QPA_PLATFORM
  export TUNEDECK_PLACES="$places" TUNEDECK_RUN_HOME="$work/home" TUNEDECK_RUN_NO_BUILD=1 \
    TUNEDECK_BUILD_DIR="$build" TUNEDECK_TIMING=1
  mkdir -p "$work/home/config"
  "$top/scripts/run" "$1" >"$work/run.out" 2>"$work/run.err" &
  run=$!
}

# x_delivered: returns once the X server has handled the input sent before (the sender's
# connection is closed and a round trip of another follows it). A check that bounds what
# comes after a click counts from here, not from when it decided to click: on a busy machine
# xdotool itself may take hundreds of milliseconds to start.
x_delivered() { xdotool getmouselocation >/dev/null 2>&1; }

# until_ok SECONDS COMMAND...: runs COMMAND every x_poll_step until it succeeds; fails when
# the time is up or the program has ended.
# The time is the clock's, not a count of tries: on a busy machine each try takes longer.
# (Its own variables' names are its own: COMMAND may read the caller's, e.g. through eval.)
until_ok() {
  local until_ok_end
  until_ok_end=$((${EPOCHREALTIME/./} + $(awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }'))); shift
  while :; do
    "$@" && return 0
    kill -0 "$run" 2>/dev/null || return 1
    [ "${EPOCHREALTIME/./}" -lt "$until_ok_end" ] || return 1
    x_nap "$x_poll_step"
  done
}
# rect WINDOW CONTROL: the control's screen rectangle "x y w h" (CONTROL ".": the window).
rect() { awk -F'\t' -v t="$1" -v n="$2" '$1 == t && $2 == n { print $5; exit }' "$places" 2>/dev/null; }
has() { [ -n "$("$@")" ]; }
gone() { ! has "$@"; }
click() { # click "x y w h": the middle of the rectangle
  set -- $1
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
}

# x_serial_to_main_window: on the serial road (the program started with x_start_program),
# answers the start-up as a new user does (No to the detection, Start, Exit from the
# wizard) and returns once the main window polls; each step that does not come is a `fail`
# of the caller's.
x_serial_to_main_window() {
  until_ok 60 has rect frmNetContr cmdNo || { x_start_failed "the detection question did not come"; return 1; }
  click "$(rect frmNetContr cmdNo)"
  until_ok 60 has rect frmStart pbtStart || { x_start_failed "the start screen did not come"; return 1; }
  click "$(rect frmStart pbtStart)"
  until_ok 60 has rect frmNewVL pbtExit || { x_start_failed "the start-up wizard did not come"; return 1; }
  click "$(rect frmNewVL pbtExit)"
  until_ok 90 grep -q '^vltdw32: first poll' "$work/run.err" || { x_start_failed "the main window did not poll"; return 1; }
  until_ok 20 has rect frmTuneDeck3 mainMenuBar || { x_start_failed "no main window"; return 1; }
}
# x_start_failed WHAT: the caller's `fail`, with what the program said and showed.
x_start_failed() {
  fail "$1"
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err" 2>/dev/null
  echo "--- windows on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  echo "--- the drive's transcript (last lines)"
  tail -10 "$work/home/drive-transcript.txt" 2>/dev/null
}
