# Set-up shared by the benchmark launchers; sourced after `set -euo pipefail`.
# bench_program "[args…]" "$@": checks that $1 is the executable and exports
# its absolute path as MORAVEL_BIN (otherwise prints the usage and exits 2).
# run_bench script.mjs args…: runs the node side from the repository root
# under a virtual display, with the desktop services kept quiet.

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

bench_program() {
  local usage=$1
  shift
  if [[ $# -lt 1 || ! -x $1 ]]; then
    echo "usage: $0 path/to/moravel $usage" >&2
    exit 2
  fi
  export MORAVEL_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

run_bench() {
  local script=$1
  shift
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  unset WEBKIT_INSPECTOR_SERVER
  cd "$bench_dir/.."
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node "$bench_dir/$script" "$@"
}
