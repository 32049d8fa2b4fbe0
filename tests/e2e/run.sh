#!/usr/bin/env bash
# End-to-end tier: runs every tests/e2e/*.test.mjs against the given
# executable under virtual X displays.
# Usage: tests/e2e/run.sh path/to/moravel [test files...]  (default: all of them)
# E2E_JOBS sets how many displays run test files side by side (default: one
# per four cores, at least one, at most four).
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

jobs=${E2E_JOBS:-$(( $(nproc) / 4 ))}
(( jobs < 1 )) && jobs=1
(( jobs > 4 )) && jobs=4
(( jobs > ${#tests[@]} )) && jobs=${#tests[@]}

# Within one display the files run one at a time: openbox and key presses of
# one test must not reach another test's window. Each display is a shard.
run_shard() {
  local first=$1; shift
  # A file ends when its tests have: a helper a failed test left running
  # (openbox, a driver) must not hold the run open, and no test runs forever.
  local cmd=(node --test --test-concurrency=1 --test-force-exit --test-timeout=1200000 "$@")
  if command -v dbus-run-session >/dev/null 2>&1; then
    cmd=(dbus-run-session -- "${cmd[@]}")
  fi
  xvfb-run -a -n "$first" -s "-screen 0 1600x1000x24 -nolisten tcp" "${cmd[@]}"
}

if (( jobs == 1 )); then
  run_shard 99 "${tests[@]}"
  exit $?
fi

# Longest files first, each to the shard with the least work so far; a
# file's weight is its size, a fair guess at how long it runs.
mapfile -t sorted < <(for t in "${tests[@]}"; do printf '%s\t%s\n' "$(stat -c %s "$t")" "$t"; done | sort -rn)
declare -a load shard
for ((i = 0; i < jobs; i++)); do load[i]=0; shard[i]=""; done
for line in "${sorted[@]}"; do
  size=${line%%$'\t'*}; file=${line#*$'\t'}
  best=0
  for ((i = 1; i < jobs; i++)); do (( load[i] < load[best] )) && best=$i; done
  load[best]=$(( load[best] + size ))
  shard[best]+="$file"$'\n'
done

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < jobs; i++)); do
  mapfile -t files < <(printf '%s' "${shard[i]}")
  # Each shard looks for a free display from its own starting number, so
  # two shards never race for the same one.
  ( run_shard $((100 + 20 * i)) "${files[@]}" >"$logs/$i.log" 2>&1 ) &
  pids+=($!)
done
status=0
for ((i = 0; i < jobs; i++)); do
  wait "${pids[i]}" || status=1
  echo "=== display $((i + 1)) of $jobs"
  cat "$logs/$i.log"
done
exit $status
