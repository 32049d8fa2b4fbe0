#!/usr/bin/env bash
# Host memory while the page posts pictures: 8 POSTs at once of a JPEG of
# MB megabytes to "/__intake" and then to "/__store", printing the host's
# resident memory before and its peak during each round.
# Usage: bench/post-memory.sh path/to/moravel [MB] [count]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[MB] [count]" "$@"
run_bench post-memory.mjs "${2:-200}" "${3:-8}"
