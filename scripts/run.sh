#!/usr/bin/env bash
# Builds the program and starts it against the demo services on this machine, since the real
# course service cannot be reached from here. The program runs as the calling user with
# settings of its own in a private folder (the user's own settings are not touched), trusts the
# demo's test CA, and carries the test marker, so its title ends in "-test". The services stop
# when the program exits. Sign in with the account the script prints.
#
# Usage: scripts/run.sh
#   JOBS: how many compilers the build runs at once (default: the number of processors)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"

# Installs missing packages (asking for sudo only then) and builds what this script runs: the
# program with the data it reads from its folder, the hardware probe it starts, and the demo
# services. The tests and benchmarks are left to scripts/test.sh.
"$top/scripts/setup.sh" --target KXEncrypt2 kx_watermark_data accelprobe kx_demo_services

work="$(mktemp -d "${TMPDIR:-/tmp}/kxencrypt2-run-XXXXXX")"
marker="$build/bin/norvel.test"
made_marker=
demo_pid=
cleanup() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  [ -n "$made_marker" ] && rm -f "$marker"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$work/config"
"$build/bin/kx_demo_services" --out "$work/demo" --config-home "$work/config" >"$work/demo.log" 2>&1 &
demo_pid=$!

# The services print "ready" once every server answers.
until grep -qx 'ready' "$work/demo.log"; do
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    cat "$work/demo.log" >&2
    echo "the demo services did not start" >&2
    exit 1
  fi
  sleep 0.2
done
grep -v -x 'ready' "$work/demo.log"

if [ ! -e "$marker" ]; then
  echo "demo" >"$marker"
  made_marker=1
fi

XDG_CONFIG_HOME="$work/config" KX_CA_FILE="$(cat "$work/demo/ca_file")" "$build/bin/KXEncrypt2" "$@"
