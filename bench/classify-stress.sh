#!/usr/bin/env bash
# Stress run of the import → classify → "+ 新建相册" → Enter flow, by hand:
# many rounds of tests/e2e/classify-new-album.test.mjs while every core is
# kept busy (stress-ng when installed, else busy shell loops), with core dumps
# on, so a crash leaves a core to read with gdb.
# Usage: bench/classify-stress.sh path/to/moravel [ROUNDS]   (default 50)
# Cores land where the system puts them (see /proc/sys/kernel/core_pattern;
# with the plain "core" pattern, in the repository root).
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/moravel [ROUNDS]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
rounds=${2:-50}
cores=$(nproc)

load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
if command -v stress-ng >/dev/null; then
  stress-ng --cpu "$cores" --vm 1 --vm-bytes 256M --quiet &
  load_pids+=($!)
else
  for ((i = 0; i < cores; i++)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
fi

ulimit -c unlimited || true
started=$(date +%s)
status=0
MORAVEL_STRESS_ROUNDS=$rounds "$root/tests/e2e/run.sh" "$program" "$root/tests/e2e/classify-new-album.test.mjs" || status=$?
echo "rounds: $rounds  load: $cores busy cores  wall: $(( $(date +%s) - started )) s  result: $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit "$status"
