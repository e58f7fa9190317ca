#!/usr/bin/env bash
# The desktop files as installed: `cmake --install` of the component "desktop" into a
# fresh prefix, then
#   entry:    the menu entry passes desktop-file-validate, starts vltdw32, is in the
#             Development and Engineering menus, and its icon is installed as SVG and as
#             PNGs of the sizes their folders name;
#   manuals:  the manual pages of vltdw32 and tunedeck-sim are installed, format with no
#             warning (groff -man -ww, and man --warnings where man is there), and name
#             every option the program's --help names.
# Exit 77 (skipped) when the tool a part needs is missing.
#   check_desktop.sh BUILD_DIR entry
#   check_desktop.sh BUILD_DIR manuals PROGRAM=PATH...
set -u
build=$1 part=$2
shift 2
need() {
  command -v "$1" >/dev/null || { echo "SKIP $part: $1 is not installed (scripts/install-deps installs $2)"; exit 77; }
}
case "$part" in
  entry) need desktop-file-validate desktop-file-utils ;;
  manuals) need groff groff-base ;;
  *) echo "unknown part $part"; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --component desktop >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
failed=0
fail() { echo "FAIL $*"; failed=1; }

# The width and height a PNG file says it has (its IHDR chunk).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

if [ "$part" = entry ]; then
  entry="$prefix/share/applications/tunedeck.desktop"
  if [ ! -f "$entry" ]; then
    fail "no menu entry installed at $entry"
  else
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate says: $out"
    grep -qx 'Exec=vltdw32' "$entry" || fail "the entry does not start vltdw32"
    categories=$(sed -n 's/^Categories=//p' "$entry")
    for c in Development Engineering; do
      case ";$categories" in *";$c;"*) ;; *) fail "the entry is not in the $c menu ($categories)" ;; esac
    done
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -n "$icon" ] || fail "the entry names no icon"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
    sizes=0
    for png in "$prefix"/share/icons/hicolor/*x*/apps/"$icon".png; do
      [ -f "$png" ] || continue
      sizes=$((sizes + 1))
      folder=$(basename "$(dirname "$(dirname "$png")")")
      [ "$(png_size "$png")" = "$folder" ] || fail "$png is $(png_size "$png"), not $folder"
    done
    [ "$sizes" -ge 4 ] || fail "only $sizes PNG sizes of the icon"
  fi
else
  [ $# -gt 0 ] || fail "no program named"
  for program in "$@"; do
    page=${program%%=*} exe=${program#*=}
    file="$prefix/share/man/man1/$page.1"
    [ -f "$file" ] || { fail "no manual page $file"; continue; }
    warnings=$(groff -man -ww -z "$file" 2>&1)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
    if command -v man >/dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "$page.1 (man): $warnings"
    else
      echo "note: man is not installed; $page.1 checked with groff alone"
    fi
    # The page as text, its escaped hyphens plain.
    text=$(sed 's/\\-/-/g' "$file")
    grep -q "^$page - " <<<"$text" || fail "$page.1 has no NAME line for $page"
    help=$(QT_QPA_PLATFORM=offscreen "$exe" --help) || fail "$page --help failed"
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
      grep -qE -- "$option([^a-z-]|\$)" <<<"$text" || fail "$page.1 does not describe $option"
    done
  done
fi
[ "$failed" = 0 ] && echo "ok   desktop $part"
exit $failed
