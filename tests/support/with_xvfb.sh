#!/usr/bin/env bash
# Runs a command on a private Xvfb server whose display number the server picks itself
# (-displayfd), so that servers started at the same moment never race for one number as
# "xvfb-run -a" does. The server goes when the command ends.
#
# Usage: with_xvfb.sh [--screen WxHxD] [--] command [args...]
set -uo pipefail
screen=1920x1080x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
[ "${1:-}" = -- ] && shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-xvfb-XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
# The server writes the number and a newline once it accepts clients.
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$dir/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
export DISPLAY=":$(head -n 1 "$dir/display")"
"$@"
