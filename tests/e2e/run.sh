#!/usr/bin/env bash
# End-to-end tier: runs every tests/e2e/*.test.mjs against the given
# executable under a virtual X display.
# Usage: tests/e2e/run.sh path/to/moravel [test files...]  (default: all of them)
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/moravel [test files...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export MORAVEL_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
tests=()
for t in "$@"; do tests+=("$(cd "$(dirname "$t")" && pwd)/$(basename "$t")"); done
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
unset WEBKIT_INSPECTOR_SERVER
cd "$root"
mkdir -p test-artifacts

(( ${#tests[@]} )) || tests=("$here"/*.test.mjs)
# One test file at a time: they share the display, and openbox or key
# presses of one test must not reach another test's window.
cmd=(node --test --test-concurrency=1 "${tests[@]}")
if command -v dbus-run-session >/dev/null 2>&1; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "${cmd[@]}"
