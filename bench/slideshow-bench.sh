#!/usr/bin/env bash
# Slideshow benchmark: 20 generated 12-megapixel photos with originals and
# notes, played in the slideshow for 150 s (default); prints the frame times
# (median, 95th percentile, longest gap away from and at a slide change),
# how many slide changes showed a high-resolution copy, how long each display
# copy took against ImageMagick scaling the same file, the web process's
# memory at the start, at 30 s and at the end, the time from a double-click
# to the lightbox's full-size picture, and the load average.
# Usage: bench/slideshow-bench.sh path/to/moravel [seconds] [light]
# ("light": the same show without originals, for comparison)
set -euo pipefail
source "$(dirname "$0")/bench-env.sh"
bench_program "[seconds] [light]" "$@"
run_bench slideshow-bench.mjs "${2:-150}" "${3:-}"
