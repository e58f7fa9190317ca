#!/usr/bin/env bash
# The program on a real X server, as a user meets it: a private Xvfb, scripts/run on a road,
# every click and key sent through the X server (xdotool), and each window the program opens
# looked at in the server's own dump of its screen (xwd -root, read by xpixels): a menu, a
# drop-down list, a message box, a file dialog and a tool screen's list must not be a black
# block.
# Keys go to what the user sees: Down and Enter at the open Operation Mode list choose in
# the list (the question names the next mode), and the question answered No sends nothing.
# Where the controls are comes from the program's TUNEDECK_PLACES file (names and captions).
#   x_screen.sh BUILD_DIR XPIXELS ROAD      (ROAD: serial, ethernet or card)
# TUNEDECK_X_SHOTS=DIR keeps a picture of the screen (xwd) at each look, for a person.
set -u
build=$1 xpixels=$2 road=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

source "$top/scripts/tests/x_session.sh"
failed=0
fail() { echo "FAIL $road: $*"; failed=1; }

x_start_server || { echo "FAIL $road: Xvfb did not start"; exit 1; }
x_start_program "$road"

# rect_by_caption WINDOW CAPTION: the first control of the window with that caption.
rect_by_caption() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t && $2 != "." && $4 == c { print $5; exit }' "$places" 2>/dev/null; }
# window_of_class REGEX: the name and rectangle of the first window whose class matches.
window_of_class() { awk -F'\t' -v k="$1" '$2 == "." && $3 ~ k { print $1 "\t" $5; exit }' "$places" 2>/dev/null; }
looked=0
look() { # look LABEL "x y w h": the rectangle on the server's screen is no black block
  local label=$1 share
  set -- $2
  xwd -root -silent -out "$work/screen.xwd" || { fail "$label: no screen dump"; return; }
  [ -n "${TUNEDECK_X_SHOTS:-}" ] && mkdir -p "$TUNEDECK_X_SHOTS" && cp "$work/screen.xwd" "$TUNEDECK_X_SHOTS/$road-$label.xwd"
  share=$("$xpixels" "$work/screen.xwd" "$1" "$2" "$3" "$4") || { fail "$label: the screen could not be read"; return; }
  looked=$((looked + 1))
  if awk -v s="$share" 'BEGIN { exit !(s > 0.9) }'; then
    fail "$label at $1,$2 ${3}x$4 is a black block on the screen ($share of it black)"
  fi
}
popup() { window_of_class 'QComboBoxPrivateContainer'; }
box() { window_of_class '^QMessageBox$'; }

# Opens the list of combo box CONTROL of WINDOW, looks at it and closes it with Esc.
look_at_list() {
  local window=$1 control=$2 label=$3 r
  r=$(rect "$window" "$control")
  [ -n "$r" ] || { fail "$label: no $window/$control on the screen"; return 1; }
  click "$r"
  until_ok 20 has popup || { fail "$label: the list did not open"; return 1; }
  look "$label" "$(popup | cut -f2)"
  xdotool key Escape
  until_ok 20 gone popup || fail "$label: Esc did not close the list"
}

# Start-up to the main window.
case "$road" in
  serial)
    until_ok 60 has rect frmNetContr cmdNo || fail "the detection question did not come"
    look detection-question "$(rect frmNetContr .)"
    click "$(rect frmNetContr cmdNo)"
    until_ok 60 has rect frmStart pbtStart || fail "the start screen did not come"
    click "$(rect frmStart pbtStart)"
    until_ok 60 has rect frmNewVL pbtExit || fail "the start-up wizard did not come"
    click "$(rect frmNewVL pbtExit)"
    ;;
  card)
    until_ok 60 has rect frmStart pbtStart || fail "the start screen did not come"
    click "$(rect frmStart pbtStart)"
    ;;
esac
until_ok 90 grep -q '^vltdw32: first poll' "$work/run.err" || fail "the main window did not poll"
until_ok 20 has rect frmTuneDeck3 cboDevice || fail "no main window with Device Select"

if [ "$failed" = 0 ]; then
  # The File menu.
  bar=$(rect frmTuneDeck3 mainMenuBar)
  set -- $bar
  xdotool mousemove $(($1 + 14)) $(($2 + $4 / 2)) click 1
  if until_ok 20 has rect mnuFileMenu .; then
    look file-menu "$(rect mnuFileMenu .)"
    xdotool key Escape
    until_ok 20 gone rect mnuFileMenu . || fail "Esc did not close the File menu"
  else
    fail "the File menu did not open"
  fi

  # The Device Select list.
  look_at_list frmTuneDeck3 cboDevice device-select

  if [ "$road" = serial ]; then
    # Operation Mode: Down and Enter at the open list choose the next mode; the question
    # that follows is seen and answered No, and the drive is sent no mode.
    r=$(rect frmTuneDeck3 cboOpmode)
    click "$r"
    if until_ok 20 has popup; then
      look opmode-list "$(popup | cut -f2)"
      xdotool key Down Return
      if until_ok 20 has box; then
        look opmode-question "$(box | cut -f2)"
        name=$(box | cut -f1)
        grep -q 'Is it OK to change to Opmode 2' "$places" || fail "the keys did not choose in the list"
        no=$(rect_by_caption "$name" "&No")
        [ -n "$no" ] && click "$no" || fail "the question has no No"
        until_ok 20 gone box || fail "No did not close the question"
        until_ok 20 grep -qx 'Serial Velocity' <(awk -F'\t' '$2 == "cboOpmode" { print $4 }' "$places") ||
          fail "the mode shown is not the drive's after No"
      else
        fail "Down and Enter at the list did not reach it (no question)"
      fi
    else
      fail "the Operation Mode list did not open"
    fi
    grep -Eq '^OPMODE *[0-9]' "$work/home/drive-transcript.txt" && fail "the drive was sent a mode"

    # A file dialog: File > Backup opens the editor, Load its file dialog.
    set -- $bar
    xdotool mousemove $(($1 + 14)) $(($2 + $4 / 2)) click 1
    if until_ok 20 has rect mnuFileMenu .; then
      set -- $(rect mnuFileMenu .)
      xdotool mousemove $(($1 + 40)) $(($2 + 12)) click 1
    fi
    if until_ok 30 has rect frmEditor "pbtFile(0)"; then
      click "$(rect frmEditor "pbtFile(0)")"
      if until_ok 20 has window_of_class '^QFileDialog$'; then
        look file-dialog "$(window_of_class '^QFileDialog$' | cut -f2)"
        xdotool key Escape
        until_ok 20 gone window_of_class '^QFileDialog$' || fail "Esc did not close the file dialog"
      else
        fail "Load did not open a file dialog"
      fi
      click "$(rect frmEditor pbtExit)"
      until_ok 30 gone rect frmEditor . || fail "the editor did not close"
    else
      fail "File > Backup did not open the editor"
    fi
  fi

  # A tool screen from the diagram, and its first list.
  opened=""
  for button in pbtSetMotor pbtFeedback pbtIO pbtVelocity pbtCurrent; do
    r=$(rect frmTuneDeck3 "$button")
    [ -n "$r" ] || continue
    before=$(awk -F'\t' '$2 == "." { print $1 }' "$places" | sort)
    click "$r"
    new_window() {
      comm -13 <(echo "$before") <(awk -F'\t' '$2 == "." { print $1 }' "$places" | sort) | grep -v '^$' | head -1 | grep .
    }
    if until_ok 30 new_window >/dev/null; then
      opened=$(new_window)
      break
    fi
  done
  if [ -n "$opened" ]; then
    look "$opened" "$(rect "$opened" .)"
    list=$(awk -F'\t' -v t="$opened" '$1 == t && $3 ~ /ComboBox$/ { print $2; exit }' "$places")
    if [ -n "$list" ]; then
      look_at_list "$opened" "$list" "$opened-$list"
    else
      fail "$opened shows no list"
    fi
    if [ "$road" = serial ] && [ "$opened" = frmMotrCfg3 ]; then
      # Down and Enter at the open motor list choose a motor there; the screen's default
      # button (TO DRIVE) under the list sends nothing.
      mark=$(wc -l <"$work/home/drive-transcript.txt")
      click "$(rect frmMotrCfg3 cboMotor)"
      if until_ok 20 has popup; then
        xdotool key Down Return
        until_ok 20 gone popup || fail "Enter did not close the motor list"
        caption() { awk -F'\t' '$1 == "frmMotrCfg3" && $2 == "cboMotor" { print $4 }' "$places"; }
        until_ok 20 eval '[ -n "$(caption)" ] && [ "$(caption)" != "Pick your motor" ]' ||
          fail "Down and Enter did not choose a motor in the list"
        has box && fail "a box came up after choosing a motor: $(box)"
        sent=$(tail -n +"$((mark + 1))" "$work/home/drive-transcript.txt" | grep -E '^[A-Z][A-Z0-9.]*[ =]+[-0-9]' | head -3)
        [ -z "$sent" ] || fail "choosing in the list sent the drive: $sent"
      else
        fail "the motor list did not open"
      fi
    fi
    close=$(rect_by_caption "$opened" "Close")
    [ -n "$close" ] || close=$(rect_by_caption "$opened" "Exit")
    [ -n "$close" ] || close=$(rect_by_caption "$opened" "&Close")
    if [ -n "$close" ]; then
      click "$close"
      until_ok 30 gone rect "$opened" . || fail "$opened did not close"
    else
      xdotool key Escape
    fi
  else
    fail "no tool screen opened from the diagram"
  fi

  # The main window's Exit asks first: the question is seen, and No keeps the program.
  until_ok 30 gone box
  click "$(rect frmTuneDeck3 pbtExit)"
  if until_ok 20 has box; then
    look exit-question "$(box | cut -f2)"
    name=$(box | cut -f1)
    no=$(rect_by_caption "$name" "&No")
    [ -n "$no" ] || no=$(rect_by_caption "$name" "Cancel")
    [ -n "$no" ] && click "$no"
    until_ok 20 gone box || fail "the exit question did not close"
    kill -0 "$run" 2>/dev/null || fail "the program ended though the exit question was answered No"
  else
    fail "Exit did not ask"
  fi
fi

if [ "$failed" != 0 ]; then
  echo "--- the program's standard error (last lines)"
  tail -20 "$work/run.err"
  echo "--- windows and controls on the screen"
  awk -F'\t' '$2 == "."' "$places" 2>/dev/null
  exit 1
fi
echo "ok $road: $looked windows looked at on the X server's screen"
