#!/usr/bin/env bash
# Screens opened on a slow line come on the screen once, at the size and place they keep, with
# nothing of their forms' design shown as a value: run inside the desktop x_desktop.sh makes
# (an X server with openbox and a panel), the program on ROAD with the simulator's SIM_ARGS
# (a line at 9600 baud with the drive answering late, a controller whose replies come late),
# each screen named (all when none is) is opened by a click through the X server, twice:
# - watched from the X server from its map for 8 s while each of its pages is clicked in
#   turn: its frame does not move or change its size by a pixel; and no control showed a text
#   of its form's design that the program replaces later (the design's "Off" where the drive
#   says "OFF"), nor a parameter box its design's name of a variable ("O1TRIG");
# - its Close (or Exit) clicked 300 ms after its map, where the program had it then: the screen
#   closes.
#   x_desktop.sh XPANEL SIZE PANEL SCALE x_open_still.sh BUILD_DIR XWATCH ROAD SIM_ARGS [OPENER...]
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

openers=("$@")
# Every screen of the main window (the command input's, on a drive in an analog mode, named
# where the drive is in one), and the Help menu's calculator with its pages.
[ ${#openers[@]} -gt 0 ] || openers=(key:pbtIO key:pbtVelocity key:pbtCurrent key:pbtFeedback key:pbtCmdGen
  key:pbtSetMotor key:pbtEncOut menu:v:mnuViewMenu:mnuStatus menu:v:mnuViewMenu:mnuMonitor
  menu:v:mnuViewMenu:mnuRecord menu:v:mnuViewMenu:mnuTerminal menu:h:mnuHelpMenu:mnuLinCvt)
all=${#openers[@]}
mapfile -t openers < <(x_sample "${TUNEDECK_X_SCREENS:-1}" "${openers[@]}")
echo "$road ($TUNEDECK_RUN_SIM_ARGS): ${#openers[@]} of $all screens tried: ${openers[*]}"

# Each form's texts as designed, "FORM<TAB>CONTROL<TAB>TEXT", for the controls that show
# values (parameter boxes, text boxes, labels).
design="$work/design.txt"
for ui in $(find "$top/configurator" -name '*.ui'); do
  awk '
    function attr(line, a) {
      if (!match(line, a "=\"[^\"]*\"")) return ""
      return substr(line, RSTART + length(a) + 2, RLENGTH - length(a) - 3)
    }
    /<widget class=/ { cls = attr($0, "class"); name = attr($0, "name"); if (form == "") form = name; next }
    /<property name="text">/ { intext = 1; next }
    intext && /<string/ {
      t = $0; sub(/^[ \t]*<string[^>]*>/, "", t); sub(/<\/string>.*/, "", t)
      gsub(/&lt;/, "<", t); gsub(/&gt;/, ">", t); gsub(/&quot;/, "\"", t); gsub(/&apos;/, "'"'"'", t); gsub(/&amp;/, "\\&", t)
      if (cls ~ /ParameterBox|QLineEdit|QLabel/ && t != "") print form "\t" name "\t" cls "\t" t
      intext = 0; next
    }
    /<\/property>/ { intext = 0 }' "$ui"
done >"$design"

# design_shown SNAPSHOT LATER: the controls of `screen` that show in SNAPSHOT (a copy of the
# places file) the text their form was designed with and that show another in LATER: a
# design text drawn where a value belongs. And, in SNAPSHOT or LATER, a parameter box that
# shows a design text that is no number (a variable's name).
design_shown() {
  awk -F'\t' -v s="$screen" -v later="$2" '
    FILENAME == ARGV[1] { if ($1 == s) d[$2] = $4; if ($1 == s && $3 ~ /ParameterBox/ && $4 !~ /^[-+. 0-9]*$/) named[$2] = $4; next }
    FILENAME == later { if ($1 == s) l[$2] = $4; next }
    $1 == s && ($2 in d) { first[$2] = $4 }
    END {
      for (c in first) if (first[c] == d[c] && (c in l) && l[c] != d[c] && d[c] !~ /^[-+. 0-9]*$/)
        printf "%s showed \"%s\" (its design) before \"%s\"\n", c, d[c], l[c]
      for (c in named) if (first[c] == named[c] || l[c] == named[c]) printf "%s showed \"%s\" (its design)\n", c, named[c]
    }' "$design" "$2" "$1"
}

# The tabs of the screen's page controls: their captions.
tabs_of() {
  awk -F'\t' -v s="$screen" '
    $1 == s && $3 ~ /TabControl/ { split($5, r, " "); n++; x[n] = r[1]; y[n] = r[2]; w[n] = r[3]; h[n] = r[4] }
    $1 == s && $3 == "QToolButton" && $2 == "" {
      split($5, b, " ")
      for (i = 1; i <= n; i++) if (b[1] >= x[i] && b[1] < x[i] + w[i] && b[2] >= y[i] && b[2] < y[i] + 60) { print $4; break }
    }' "$places"
}
tab_rect() { awk -F'\t' -v s="$screen" -v c="$1" '$1 == s && $3 == "QToolButton" && $2 == "" && $4 == c { print $5; exit }' "$places"; }

xs_start_watch
xs_to_main_window

for opener_name in "${openers[@]}"; do
  # --- Watched for 8 s from its map, through each page.
  open_screen "$opener_name" || continue
  # The first snapshot of what it shows: the places file as it is written after the map.
  until_ok 5 has rect "$screen" .
  cp "$places" "$work/first.txt"
  mapline=$(grep " map $screen_frame " "$watch_log" | tail -1 | cut -d' ' -f4-)
  echo "$screen: on the screen $((screen_map - clicked_at)) ms after the click: $mapline"
  # What it shows once its page has been read again by the poll: before any tab is clicked.
  until_ok 10 eval '[ $(now_ms) -ge $((screen_map + 2500)) ]'
  cp "$places" "$work/later.txt"
  shown=$(design_shown "$work/first.txt" "$work/later.txt")
  [ -n "$shown" ] && fail "$screen showed its form's design as values:$(echo; echo "$shown" | sed 's/^/    /')"
  mapfile -t tabs < <(tabs_of)
  # The pages clicked in turn (the first again last), one every 700 ms: each page's own reads
  # run meanwhile.
  at=$((screen_map + 2500))
  for caption in "${tabs[@]}" "${tabs[0]:-}"; do
    [ -n "$caption" ] || continue
    r=$(tab_rect "$caption")
    [ -n "$r" ] && click "$r"
    at=$((at + 700))
    until_ok 10 eval '[ $(now_ms) -ge $at ]'
    # A question a page asks as it is picked (the Velocity's compensator mode) is answered No.
    answer_boxes
    cp "$places" "$work/page.txt"
    named=$(design_shown "$work/page.txt" "$work/page.txt")
    [ -n "$named" ] && fail "$screen, page $caption, showed its form's design as values:$(echo; echo "$named" | sed 's/^/    /')"
  done
  until_ok 15 eval '[ $(now_ms) -ge $((screen_map + 8000)) ]'
  moved=$(grep " $screen_frame " "$watch_log" | grep ' JUMP$')
  [ -n "$moved" ] && fail "$screen moved or changed its size after its map (pages: ${tabs[*]:-none}):$(echo; echo "$mapline"; echo "$moved" | sed 's/^/    /')"
  close_screen 0 || fail "$screen did not close"

  # --- Close clicked 300 ms after the map, where it was then.
  open_screen "$opener_name" || continue
  until_ok 5 eval '[ $(now_ms) -ge $((screen_map + 300)) ]'
  close=""
  for caption in Close "&Close" Exit "E&xit"; do
    close=$(rect_by_caption "$screen" "$caption")
    [ -n "$close" ] && break
  done
  if [ -z "$close" ]; then
    fail "$screen: no Close in the places file 300 ms after its map"
    close_screen
    continue
  fi
  click "$close"
  if ! until_ok 30 eval "grep -q ' unmap $screen_frame ' \"\$watch_log\""; then
    fail "$screen did not close at a click on Close 300 ms after its map"
    close_screen
  fi
  # A box the closing brings later is answered by the next opening.
  answer_boxes
done

[ "$failed" = 0 ] && echo "ok   $road ($TUNEDECK_RUN_SIM_ARGS): ${#openers[@]} screens mapped once and still, closed at a click 300 ms after their map"
exit $failed
