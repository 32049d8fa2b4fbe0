#!/usr/bin/env bash
# Backup and restore benchmark: generates N 12-megapixel JPEGs (default 500,
# about 1.7 GB), takes them into an account, backs it up and restores the
# package into a second account through the real program, and prints MB/s
# of each beside `cp -r` and `sha256sum` of the same files in the same run,
# with the web process's memory. Usage: bench/backup-bench.sh path/to/moravel [N]
# Needs ImageMagick.
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
for tool in convert sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
run_bench backup-bench.mjs "${2:-500}"
