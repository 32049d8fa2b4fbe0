#!/usr/bin/env bash
# Restore of a large index: writes a package whose index.json holds N photo
# entries (default 200,000) that share one small thumbnail, restores it into
# an account through the real program, and prints the time, the entries per
# second and the web process's memory beside node's own JSON.parse of the
# same index. Usage: bench/restore-index-bench.sh path/to/moravel [N]
# Needs ImageMagick.
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
command -v convert >/dev/null || { echo "missing convert" >&2; exit 2; }
run_bench restore-index-bench.mjs "${2:-200000}"
