#!/usr/bin/env bash
# Search benchmark: seeds N photo records with notes (default 50,000) for one
# account, restarts the program and prints, for a word, a date, a two-group
# query and a facet change, the time from the applied query to the results
# painted, beside the same filter written as a plain loop over the same records
# in the page; and the longest frame while typing.
# Usage: bench/search-bench.sh path/to/moravel [N]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
run_bench search-bench.mjs "${2:-50000}"
