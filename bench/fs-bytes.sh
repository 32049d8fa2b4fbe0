#!/usr/bin/env bash
# File bytes through the page: reads and writes a 20 MB file over the page
# scheme's byte routes and prints MB/s beside cat and cp of the same file.
# Usage: bench/fs-bytes.sh path/to/moravel [MB] [rounds]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[MB] [rounds]" "$@"
run_bench fs-bytes.mjs "${2:-20}" "${3:-5}"
