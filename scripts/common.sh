# Sourced by the scripts: one place for the build folder and the configure step.
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# One compile job per core, but no more than the free memory carries (a Qt test's compile
# takes about 600 MB): on a shared machine a build must not push the others into thrashing.
# JOBS set in the environment wins.
if [ -z "${JOBS:-}" ]; then
  JOBS=$(nproc)
  avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo 2>/dev/null || echo 0)
  if [ "${avail_mb:-0}" -gt 0 ]; then
    by_mem=$(( avail_mb / 700 ))
    [ "$by_mem" -lt 2 ] && by_mem=2
    [ "$by_mem" -lt "$JOBS" ] && JOBS=$by_mem
  fi
fi
export CCACHE_BASEDIR="$TOP"
export CCACHE_NOHASHDIR=1
# The test programs compile with precompiled headers (cmake/BuildSpeed.cmake); ccache caches
# those compiles only with these relaxations.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

configure() { # configure BUILD_DIR [cmake args...]
  local dir=$1; shift
  cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
}
