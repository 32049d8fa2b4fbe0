#!/usr/bin/env bash
# Browsing benchmark: seeds N photo records (default 50,000), each with its own
# thumbnail in the thumbnail database, for one account; launches the program cold
# (no shader cache) and warm and prints launch to home
# view, snapshot loaded, opening an album of 10,000, re-sorting it, selecting
# all, the longest frame gap and the web process's peak memory, beside a
# native sort of the same names. Usage: bench/browse-bench.sh path/to/moravel [N]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
run_bench browse-bench.mjs "${2:-50000}"
