#!/usr/bin/env bash
# Workshop benchmark: generates N 12-megapixel JPEGs, imports them as a folder
# into the image workshop of the real program, then steps through 20 of them
# in the immersive view. Prints the import time, the time from the dialog
# closing to the first tile, the time per step, the frame gaps and the web
# process's peak memory, beside a native decode of the same files, and the
# load average; then the time a workshop of RESTORE_N items (default 1000)
# takes after a restart from showing to every tile in view painted.
# Usage: bench/workshop-bench.sh path/to/moravel [N] [RESTORE_N]
# Needs ImageMagick and djpeg (Debian: libjpeg-turbo-progs).
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[N] [RESTORE_N]" "$@"
for tool in convert djpeg; do
  command -v "$tool" >/dev/null || { echo "missing $tool (djpeg: apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
done
run_bench workshop-bench.mjs "${2:-200}" "${3:-1000}"
