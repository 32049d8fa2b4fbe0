#!/usr/bin/env bash
# Workshop intake benchmark, native only: N (200) generated 12-megapixel JPEGs
# through the intake core function (SHA-256, one reduced-scale decode, the
# 2048 px stage and the 400 px tile as JPEG) on the worker pool, beside a
# native baseline on the same files: sha256sum, djpeg -scale 1/4 and cjpeg
# for the stage, djpeg -scale 1/8 and cjpeg for the tile, `nproc` jobs at a
# time. Usage: bench/intake-bench.sh [build folder] [N]
# Needs ImageMagick and djpeg/cjpeg (Debian: libjpeg-turbo-progs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
count="${2:-200}"
for tool in convert djpeg cjpeg sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool (djpeg/cjpeg: apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
done
cmake --build "$build" --target intake_bench >/dev/null
work="$(mktemp -d /tmp/moravel-intake-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/native"

# One 4000×3000 picture; each copy gets a few different bytes after the end
# marker, so every file has its own hash but decodes the same.
echo "generating $count 12-megapixel JPEGs…"
convert -size 4000x3000 plasma:fractal -quality 92 "$work/base.jpg"
for ((i = 0; i < count; i++)); do
  f="$work/photos/photo-$(printf %04d "$i").jpg"
  cp "$work/base.jpg" "$f"
  printf '#%d' "$i" >>"$f"
done
sync

jobs="$(nproc)"
echo "nproc: $jobs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
export NATIVE_OUT="$work/native"
ls -1 "$work/photos"/*.jpg | xargs -P"$jobs" -n1 sh -c 'f="$1"; b=$(basename "$f" .jpg); o="$NATIVE_OUT"
  sha256sum "$f" >/dev/null &&
  djpeg -scale 1/4 "$f" | cjpeg -quality 85 >"$o/$b-2048.jpg" &&
  djpeg -scale 1/8 "$f" | cjpeg -quality 70 >"$o/$b-400.jpg"' native
native=$(echo "$(date +%s.%N) - $start" | bc -l)
printf 'native baseline (sha256sum + djpeg 1/4 + djpeg 1/8 + cjpeg, %s jobs): %d photos in %.2f s = %.1f photos/s\n' \
  "$jobs" "$count" "$native" "$(echo "$count / $native" | bc -l)"

start=$(date +%s.%N)
"$build/intake_bench" "$work/photos" "$work/cache"
core=$(echo "$(date +%s.%N) - $start" | bc -l)
printf 'ratio core/native time: %.2f\n' "$(echo "$core / $native" | bc -l)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
