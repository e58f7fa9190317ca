# Sourced by the checks that open the program's tool screens one after the other on a
# desktop (x_desktop.sh: an X server with a window manager and a panel) and watch them from
# the X server: the program started on a road, answered through its start-up, xwatch
# watching every framed window, and the helpers that open a screen the way a user does and
# find its controls. The caller sets `build`, `top`, `xwatch` and `road`, and has
# x_session.sh sourced; `fail` is its own.
# It then has `watch_log` (xwatch's lines) and `screen_map` (set by open_screen).

# xs_require TOOL...: ends the check 77 (skipped) where a tool or the desktop is missing.
xs_require() {
  local tool
  for tool; do command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }; done
  [ -n "${DISPLAY:-}" ] || { echo "SKIP: no desktop (run it through x_desktop.sh)"; exit 77; }
}

# The places file has the program's units; the X server's pixels are QT_SCALE_FACTOR of them.
click() { # click "x y w h": the middle of the rectangle
  set -- $1
  xdotool mousemove $(awk -v s="${QT_SCALE_FACTOR:-1}" -v x="$1" -v y="$2" -v w="$3" -v h="$4" \
    'BEGIN { printf "%d %d", (x + w / 2) * s, (y + h / 2) * s }') click 1
}
now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }

# xs_start_watch [TOLERANCE]: xwatch on the desktop, every move of a window by more than
# TOLERANCE pixels marked (0 when not given).
xs_start_watch() {
  watch_log="$work/watch.log"
  "$xwatch" "${1:-0}" >"$watch_log" 2>"$work/watch.err" &
  xs_watch=$!
  # TUNEDECK_X_KEEP=DIR keeps what the check saw (the watch, the places, the program's output).
  # The caller's `xs_at_exit` (a command) runs first.
  trap 'eval "${xs_at_exit:-}"; kill -TERM "$xs_watch" 2>/dev/null; wait "$xs_watch" 2>/dev/null
        [ -n "${TUNEDECK_X_KEEP:-}" ] && rm -rf "$TUNEDECK_X_KEEP" && cp -r "$work" "$TUNEDECK_X_KEEP"; x_cleanup' EXIT
  until grep -q '^ready' "$watch_log"; do
    kill -0 "$xs_watch" 2>/dev/null || { echo "FAIL $road: xwatch did not start: $(cat "$work/watch.err")"; exit 1; }
    x_nap 0.05
  done
  # xwatch counts its milliseconds from here.
  xs_watch_start=$(now_ms)
}

# xs_to_main_window: the program started on the road and answered through its start-up;
# ends 77 (skipped) where the road's simulated controller could not listen.
xs_to_main_window() {
  x_start_program "$road"
  case "$road" in
    serial)
      x_serial_to_main_window
      ;;
    card)
      until_ok 60 has rect frmStart pbtStart || fail "the start screen did not come"
      click "$(rect frmStart pbtStart)"
      ;;
    vlsc)
      # The new-amplifier wizard comes up on the VLSC axis.
      until_ok 60 has rect frmNewVL pbtExit || fail "the start-up wizard did not come"
      click "$(rect frmNewVL pbtExit)"
      ;;
  esac
  [ "$failed" = 0 ] || exit 1
  if ! until_ok 90 grep -q '^vltdw32: first poll' "$work/run.err"; then
    if grep -qi 'address already in use\|could not listen\|bind' "$work/run.err" "$work/run.out" 2>/dev/null; then
      echo "SKIP: $road: the simulated controller's port is taken (another run uses it)"
      exit 77
    fi
    fail "the main window did not poll"
    exit 1
  fi
  until_ok 20 has rect frmTuneDeck3 pbtExit || { fail "no main window"; exit 1; }
}

# Where the program has things, from the places file.
windows() { awk -F'\t' '$2 == "." && $3 !~ /^QMenu/ { print $1 }' "$places" 2>/dev/null | sort; }
rect_by_caption() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t && $2 != "." && $4 == c { print $5; exit }' "$places" 2>/dev/null; }
# The name of the message box up ("=" and its name: a box has none).
message_box() { awk -F'\t' '$2 == "." && $3 ~ /QMessageBox/ { print "=" $1; exit }' "$places" 2>/dev/null; }
maps() { grep -c ' map ' "$watch_log"; }

# Answers the message boxes up, No or OK.
answer_boxes() {
  local box b
  for _ in 1 2 3; do
    box=$(message_box)
    [ -n "$box" ] || break
    box=${box#=}
    b=$(rect_by_caption "$box" "&No")
    [ -n "$b" ] || b=$(rect_by_caption "$box" "OK")
    [ -n "$b" ] || b=$(rect_by_caption "$box" "&OK")
    if [ -n "$b" ]; then click "$b"; else xdotool key Escape; fi
    until_ok 20 gone rect "$box" .
  done
}

# opener OPENER: a way a user opens a screen: "key:NAME" (a button of the main window) or
# "menu:LETTER:MENU:ITEM" (an item of the main window's menu opened with Alt and its letter).
# False where the road does not have it.
opener() {
  local opener_name=$1 r
  case "$opener_name" in
    key:*)
      r=$(rect frmTuneDeck3 "${opener_name#key:}")
      [ -n "$r" ] || return 1
      click "$r"
      ;;
    menu:*)
      IFS=: read -r _ letter menu item <<<"$opener_name"
      xdotool key "alt+$letter"
      until_ok 20 has rect "$menu" . || return 1
      if ! has rect "$menu" "$item"; then
        xdotool key Escape
        until_ok 20 gone rect "$menu" .
        return 1
      fi
      click "$(rect "$menu" "$item")"
      ;;
  esac
}

# open_screen OPENER: opens the screen and waits until it is on the screen, as the X server
# tells; sets `screen` (its form's name), `screen_frame` (its frame on the X server),
# `screen_map` (when it was mapped: milliseconds on now_ms's clock), `first_map` (when the
# first window after the click was mapped: the screen, or a question before it) and
# `clicked_at` (when the X server had the opener's last click or key). False (saying so) where
# it did not come. The caller may set `xs_open_wait` (seconds the screen or a question before
# it is waited for; 60 when not set) and `xs_idle_ok=1` (an opener that opens nothing, a key
# the drive's mode leaves idle, is noted, not failed).
open_screen() {
  local before mapped line
  before=$(windows)
  mapped=$(maps)
  opener "$1" || { echo "note $road: $1 is not on this road"; return 1; }
  # Counted from when the X server had the click: xdotool itself may take hundreds of
  # milliseconds to start on a busy machine.
  x_delivered
  clicked_at=$(now_ms)
  new_window() { comm -13 <(echo "$before") <(windows) | grep -v '^$' | head -1 | grep .; }
  window_or_box() { new_window >/dev/null || has message_box; }
  # A question before the screen is answered No.
  local asked=""
  if until_ok "${xs_open_wait:-60}" window_or_box && ! new_window >/dev/null; then
    asked=$(awk -F'\t' '$3 == "QLabel" && $2 == "qt_msgbox_label" { print $4; exit }' "$places")
    answer_boxes
    until_ok 10 new_window >/dev/null
  fi
  if ! screen=$(new_window); then
    # A screen the drive's mode does not have says so instead.
    if [ -n "$asked" ]; then echo "note $road: $1 answered \"$asked\" and opened nothing"
    elif [ "${xs_idle_ok:-0}" = 1 ]; then echo "note $road: $1 opened no window"
    else fail "$1 opened no window"; fi
    return 1
  fi
  until_ok 30 eval '[ "$(maps)" -gt "$mapped" ]' || { fail "$screen did not come on the screen"; return 1; }
  first_map=$((xs_watch_start + $(grep ' map ' "$watch_log" | tail -n +$((mapped + 1)) | head -1 | awk '{ print $1 }')))
  line=$(grep ' map ' "$watch_log" | tail -n +$((mapped + 1)) | tail -1)
  screen_frame=$(echo "$line" | awk '{ print $3 }')
  screen_map=$((xs_watch_start + $(echo "$line" | awk '{ print $1 }')))
}

# close_screen [WAIT]: the screen closed with its own key, clicked where the program has it;
# the boxes it asks answered, and a box that comes within WAIT seconds of its closing (5 when
# not given). False when it stays.
close_screen() {
  local close caption
  for _ in 1 2 3; do
    answer_boxes
    close=""
    for caption in Close "&Close" Exit "E&xit" OK "&OK" "&No" Cancel; do
      close=$(rect_by_caption "$screen" "$caption")
      [ -n "$close" ] && break
    done
    if [ -n "$close" ]; then click "$close"; else xdotool key Escape; fi
    until_ok 20 gone rect "$screen" . && break
  done
  until_ok "${1:-5}" has message_box
  answer_boxes
  gone rect "$screen" .
}

# frame_now FRAME: where the X server has the frame now, "X Y W H" (its last map or move).
frame_now() {
  awk -v f="$1" '($2 == "map" || $2 == "move") && $3 == f { p = $4 " " $5 " " $6 " " $7 } END { print p }' "$watch_log"
}
# moves_since FRAME MS: the moves of the frame after MS (milliseconds on now_ms's clock).
moves_since() {
  awk -v f="$1" -v t="$(($2 - xs_watch_start))" '$2 == "move" && $3 == f && $1 > t' "$watch_log"
}

# xs_main_keys [MORE]: "key:NAME", a line each, for the main window's buttons that may open a
# screen (STOP, Exit, Hold, the device and fault buttons open none); MORE: further names to
# leave out, without their "pbt" ("A|B").
xs_main_keys() {
  awk -F'\t' '$1 == "frmTuneDeck3" && $3 == "QPushButton" && $2 ~ /^pbt/ { print $2 }' "$places" |
    grep -Ev "^pbt(Stop|Exit|Hold|SetDevice|ClearFaults${1:+|$1})" | sort -u | sed 's/^/key:/'
}
