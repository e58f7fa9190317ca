# Sourced by the scripts: one place for the build folder and the configure step.
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc)
export CCACHE_BASEDIR="$TOP"
export CCACHE_NOHASHDIR=1

configure() { # configure BUILD_DIR [cmake args...]
  local dir=$1; shift
  cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
}
