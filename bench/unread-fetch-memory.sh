#!/usr/bin/env bash
# Memory while the page holds file answers it never reads: COUNT fetches of a
# sparse file of GIB gibibytes through "/__fs/", bodies left unread, printing
# the host's and the web process's resident memory every second for SECONDS,
# then how long a small read and a script take to answer.
# Usage: bench/unread-fetch-memory.sh path/to/moravel [count] [GiB] [seconds]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[count] [GiB] [seconds]" "$@"
run_bench unread-fetch-memory.mjs "${2:-200}" "${3:-1}" "${4:-30}"
