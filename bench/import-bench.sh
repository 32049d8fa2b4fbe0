#!/usr/bin/env bash
# Import benchmark: generates N 12-megapixel JPEGs, imports them as a folder
# through the real program and prints photos per second, the longest frame
# gap and the web process's peak memory beside a native pipeline on the same
# files. Usage: bench/import-bench.sh path/to/moravel [N]
# Needs ImageMagick and djpeg/cjpeg (Debian: libjpeg-turbo-progs).
set -euo pipefail
if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 path/to/moravel [N]" >&2
  exit 2
fi
for tool in convert djpeg cjpeg sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool (djpeg/cjpeg: apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"
export MORAVEL_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WEBKIT_INSPECTOR_SERVER
cd "$here/.."
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node "$here/import-bench.mjs" "${2:-40}"
