#!/usr/bin/env bash
# Browsing benchmark: seeds N photo records (default 50,000) with small
# thumbnails for one account, restarts the program and prints launch to home
# view, snapshot loaded, opening an album of 10,000, re-sorting it, selecting
# all, the longest frame gap and the web process's peak memory, beside a
# native sort of the same names. Usage: bench/browse-bench.sh path/to/moravel [N]
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/moravel [N]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
export MORAVEL_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WEBKIT_INSPECTOR_SERVER
cd "$here/.."
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node "$here/browse-bench.mjs" "${2:-50000}"
