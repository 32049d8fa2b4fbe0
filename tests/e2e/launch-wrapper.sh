#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program, so a test can read the
# program's pid and exit code: launch-wrapper.sh STATUS_DIR PROGRAM [ARGS...]
# writes STATUS_DIR/pid at start and STATUS_DIR/exit-code when it ends.
status_dir=$1
shift
"$@" </dev/null &
child=$!
echo "$child" >"$status_dir/pid"
signalled=""
trap 'signalled=1; kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
code=$?
# A trapped signal interrupts the first wait; the second one gets the real status.
if [[ -n $signalled ]]; then
  wait "$child"
  code=$?
fi
echo "$code" >"$status_dir/exit-code.tmp"
mv "$status_dir/exit-code.tmp" "$status_dir/exit-code"
exit "$code"
