#!/usr/bin/env bash
# Finds number conversions that follow the process's locale in the product's code.
#
# A desktop's locale (German, French, ...) writes and reads "1,5": Qt takes it into the C
# library at start-up, and a host program may load the device API into any locale. So no
# product code converts between text and number with the C library's or an unimbued
# stream's locale-dependent calls; the run-time layer's readers and writers (from_chars,
# to_chars) or Qt's locale-free calls do it instead.
#
#   locale_guard.sh SOURCE_DIR [BUILD_DIR]
#
# The sources are searched for the calls by name (strtod and its kin, printf and scanf
# formats with a floating conversion, the system's QLocale, a changed global locale); the
# compiled objects of a BUILD_DIR are searched for what hides behind a header (std::stod,
# std::to_string of a floating value, a stream writing or reading a floating value). Test,
# fuzz and benchmark code is not the product and is not searched. ALLOWED below is the one
# place that may hold such a call, each with its reason.
# Exit 0: none found; 1: each finding printed as FILE:LINE: TEXT (or OBJECT: SYMBOL).
#
#   locale_guard.sh --self-test CXX
#
# Shows that the guard fails where it must: it plants each kind of call, in a source and in an
# object compiled with CXX, beside calls that are fine, and expects exactly the planted ones.
set -euo pipefail

if [ "${1:-}" = --self-test ]; then
  cxx=${2:?usage: locale_guard.sh --self-test CXX}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/src/configurator/x/src" "$work/src/configurator/x/tests" \
           "$work/build/configurator/x/CMakeFiles/x.dir/src" "$work/build/configurator/x/CMakeFiles/x_tests.dir/tests"
  cat >"$work/src/configurator/x/src/planted.cpp" <<'CPP'
// std::strtod(text) in a comment is no call
double a(const char* t) { return std::strtod(t, nullptr); }
double b(const char* t) { return atof(t); }
void c(char* out, double v) { std::snprintf(out, 10,
                                            "%.3f", v); }
void d(const char* in, double* v) { std::sscanf(in, "%lf", v); }
QString e(double v) { return QLocale().toString(v); }
void f(char* out, int v) { std::snprintf(out, 10, "%d%% %s", v, "x"); }
int g(const std::string& s) { return std::stoi(s); }
QString h(double v) { return QString::number(v); }
CPP
  echo 'double t(const char* s) { return strtod(s, 0); }' >"$work/src/configurator/x/tests/t.cpp"
  cat >"$work/planted_object.cpp" <<'CPP'
#include <sstream>
#include <string>
double a(const std::string& s) { return std::stod(s); }
std::string b(double v) { return std::to_string(v); }
std::string c(double v) { std::ostringstream o; o << v; return o.str(); }
double d(const std::string& s) { std::istringstream i(s); double v = 0; i >> v; return v; }
CPP
  cat >"$work/fine_object.cpp" <<'CPP'
#include <charconv>
#include <sstream>
#include <string>
std::string a(int v) { std::ostringstream o; o << v; return o.str() + std::to_string(v); }
double b(const char* s, const char* e) { double v = 0; std::from_chars(s, e, v); return v; }
CPP
  "$cxx" -std=c++20 -O0 -c "$work/planted_object.cpp" -o "$work/build/configurator/x/CMakeFiles/x.dir/src/planted.cpp.o"
  "$cxx" -std=c++20 -O0 -c "$work/fine_object.cpp" -o "$work/build/configurator/x/CMakeFiles/x.dir/src/fine.cpp.o"
  "$cxx" -std=c++20 -O0 -c "$work/planted_object.cpp" -o "$work/build/configurator/x/CMakeFiles/x_tests.dir/tests/t.cpp.o"
  set +e
  out=$("$0" "$work/src" "$work/build")
  rc=$?
  set -e
  echo "$out"
  expected=(
    'planted.cpp:2: reads a number in the locale'
    'planted.cpp:3: reads a number in the locale'
    'planted.cpp:4: writes a floating value in the locale'
    'planted.cpp:6: reads a floating value in the locale'
    'planted.cpp:7: uses the desktop'
    'planted.cpp.o: strtod'
    'planted.cpp.o: _ZN9__gnu_cxx12__to_xstring'
    'planted.cpp.o: _ZNSt7__cxx119to_stringEd'
    'planted.cpp.o: _ZNSolsEd'
    'planted.cpp.o: _ZNSirsERd'
  )
  fail=0
  [ "$rc" = 1 ] || { echo "self-test: the guard passed a tree with planted calls (exit $rc)"; fail=1; }
  for e in "${expected[@]}"; do
    grep -qF -- "$e" <<<"$out" || { echo "self-test: not found: $e"; fail=1; }
  done
  n=$(grep -c . <<<"$out")
  [ "$n" = "${#expected[@]}" ] || { echo "self-test: $n findings, ${#expected[@]} planted"; fail=1; }
  grep -q -e 'fine' -e 'tests/' <<<"$out" && { echo "self-test: a fine call or a test was reported"; fail=1; }
  exit $fail
fi

src=${1:?usage: locale_guard.sh SOURCE_DIR [BUILD_DIR]}
build=${2:-}

# The product's folders, and what inside them is not the product.
product_dirs=(platform sim win2k VLMC32 LanboxControl Driver CPAPPLET configurator)
not_product='(^|/)(tests|fuzz|testkit|bench)(/|$)'

# Files that may hold a locale-dependent call, with why. None today: every conversion goes
# through the run-time layer (platform/vbrt), which itself uses only from_chars and to_chars.
ALLOWED=(
)

allowed() {
  local f
  for f in "${ALLOWED[@]+"${ALLOWED[@]}"}"; do [ "$1" = "${f%%:*}" ] && return 0; done
  return 1
}

found=0
report() { echo "$1"; found=1; }

# ---- sources ------------------------------------------------------------------------------
files=()
for d in "${product_dirs[@]}"; do
  [ -d "$src/$d" ] || continue
  while IFS= read -r -d '' f; do
    rel=${f#"$src"/}
    [[ $rel =~ $not_product ]] && continue
    allowed "$rel" && continue
    files+=("$rel")
  done < <(find "$src/$d" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' \
                                      -o -name '*.hpp' -o -name '*.inc' \) -print0)
done

if [ ${#files[@]} -gt 0 ]; then
  # Comments are blanked (keeping the lines), then each pattern is matched over the whole
  # file, so a call whose format stands on the next line is found too.
  while IFS= read -r line; do report "$line"; done < <(cd "$src" && perl -0777 -ne '
    my $file = $ARGV;
    my $t = $_;
    $t =~ s{/\*.*?\*/}{ my $c = $&; $c =~ tr/\n//cd; $c }gse;
    $t =~ s{//[^\n]*}{}g;
    my @rules = (
      [qr/(?<![\w.>:])(?:std::)?(?:strtod|strtof|strtold|atof|stod|stof|stold)\s*\(/,
       "reads a number in the locale"],
      [qr/(?<![\w.>:])(?:std::)?v?(?:s|sn|f|as|d)?printf\s*\((?:[^;"]|"(?:[^"\\]|\\.)*")*?"(?:[^"\\]|\\.)*%[-+ #0\x27]*(?:\d+|\*)?(?:\.(?:\d+|\*))?[lLq]?[fFeEgGaA]/s,
       "writes a floating value in the locale"],
      [qr/(?<![\w.>:])(?:std::)?v?(?:s|f)?scanf\s*\((?:[^;"]|"(?:[^"\\]|\\.)*")*?"(?:[^"\\]|\\.)*%\*?\d*[lLq]?[fFeEgGaA]/s,
       "reads a floating value in the locale"],
      [qr/\bQLocale\s*\(\s*\)|\bQLocale::system\s*\(/, "uses the desktop'"'"'s locale"],
      [qr/\blocale::global\s*\(/, "changes the global locale"],
    );
    for my $r (@rules) {
      my ($re, $why) = @$r;
      while ($t =~ /$re/g) {
        my $at = $-[0];
        my $line = 1 + (substr($t, 0, $at) =~ tr/\n//);
        my ($text) = substr($t, $at) =~ /^([^\n]*)/;
        print "$file:$line: $why: $text\n";
      }
    }
    close ARGV;
  ' "${files[@]}")
fi

# ---- compiled objects ---------------------------------------------------------------------
# What a header call leaves behind: the C reader it calls, the formatter std::to_string uses
# for a floating value, and the streams' floating inserters and extractors.
if [ -n "$build" ]; then
  symbols='^(strtod|strtof|strtold|atof|__strtod_internal|__strtof_internal|__strtold_internal)$'
  symbols+='|^_ZN9__gnu_cxx12__to_xstring'
  symbols+='|^_ZNSo9_M_insertI[def]EERSoT_$|^_ZNSi10_M_extractI[def]EERSiRT_$'
  symbols+='|^_ZNSolsE[def]$|^_ZNSirsER[def]$'
  symbols+='|^_ZNSt7__cxx119to_stringE[def]$'
  objects=()
  while IFS= read -r -d '' o; do
    rel=${o#"$build"/}
    [[ $rel =~ $not_product ]] && continue
    [[ $rel == scripts/* || $rel == bench/* || $rel == */__/*cmake/* || $rel == _deps/* ]] && continue
    [[ $rel =~ (^|/)CMakeFiles/[^/]*(_tests?|_test_[^/]*|fuzz_[^/]*)\.dir/ ]] && continue
    # The object of a source file the list above allows.
    srcrel=${rel#*.dir/}; srcrel=${srcrel%.o}
    allowed "$srcrel" && continue
    objects+=("$o")
  done < <(find "$build" -path "$build/CMakeFiles" -prune -o -name '*.o' -path '*/CMakeFiles/*' -print0)
  if [ ${#objects[@]} -gt 0 ]; then
    while IFS= read -r line; do report "$line"; done < <(
      printf '%s\0' "${objects[@]}" | xargs -0 nm -A 2>/dev/null |
        awk -v re="$symbols" '{ s = $NF; if (s ~ re) { f = $1; sub(/\.o:.*$/, ".o", f); print f ": " s } }' |
        sed "s|^$build/||" | sort -u)
  fi
fi

exit $found
