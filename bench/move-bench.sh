#!/usr/bin/env bash
# Library move benchmark: fills a library folder with N (500) generated
# 12-megapixel JPEGs, moves it through the user centre of the real program and
# prints MB/s beside `cp -r` of the same folder in the same run.
# Usage: bench/move-bench.sh path/to/moravel [N]
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
command -v convert >/dev/null || { echo "missing convert (ImageMagick)" >&2; exit 2; }
run_bench move-bench.mjs "${2:-500}"
