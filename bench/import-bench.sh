#!/usr/bin/env bash
# Import benchmark: generates N 12-megapixel JPEGs, imports them as a folder
# through the real program and prints photos per second, the longest frame
# gap and the web and host processes' peak memory beside a native pipeline
# (eight parallel jobs) on the same files. Usage: bench/import-bench.sh path/to/moravel [N]
# Needs ImageMagick and djpeg/cjpeg (Debian: libjpeg-turbo-progs).
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N]" "$@"
for tool in convert djpeg cjpeg sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool (djpeg/cjpeg: apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
done
run_bench import-bench.mjs "${2:-40}"
