#!/usr/bin/env bash
# Builds the program and starts it against the demo services on this machine, since the real
# course service cannot be reached from here. The program runs as the calling user with
# settings, data folder (where its encrypted files go), cache and temporary files of its own in
# a private folder (the user's own settings and folders are not touched), trusts the demo's
# test CA, and carries the test marker, so its title ends in "-test". The services stop when
# the program exits, and the private folder goes with them: nothing of the demo stays behind.
# Sign in with the account the script prints.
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

# The demo's own folders. The program's encrypted files go to its data folder's "output"
# unless another folder is chosen in the upload window. Temporary files of the services and
# the program go to a folder of their own too, and so does the runtime folder that Qt would
# otherwise make in the system's temporary folder when the session names none.
mkdir -m 700 "$work/config" "$work/data" "$work/cache" "$work/tmp"
outputs="$work/data/KXEncrypt2/output"
runtime="${XDG_RUNTIME_DIR:-}"
if [ -z "$runtime" ]; then
  runtime="$work/runtime"
  mkdir -m 700 "$runtime"
fi
export TMPDIR="$work/tmp"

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
echo "encrypted files: $outputs (removed when the program closes; copy what you want to keep)"

if [ ! -e "$marker" ]; then
  echo "demo" >"$marker"
  made_marker=1
fi

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$runtime" KX_CA_FILE="$(cat "$work/demo/ca_file")" "$build/bin/KXEncrypt2" "$@"
