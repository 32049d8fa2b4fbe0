#!/usr/bin/env bash
# File bytes through the page: reads and writes a 20 MB file over the page
# scheme's byte routes and prints MB/s beside cat and cp of the same file.
# Usage: bench/fs-bytes.sh path/to/moravel [MB] [rounds]
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/moravel [MB] [rounds]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
export MORAVEL_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WEBKIT_INSPECTOR_SERVER
cd "$here/.."
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node "$here/fs-bytes.mjs" "${2:-20}" "${3:-5}"
