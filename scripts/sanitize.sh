#!/usr/bin/env bash
# Builds the whole tree under AddressSanitizer and UndefinedBehaviorSanitizer (KX_SANITIZE=ON)
# in build-san/ and runs the suite there. Every library, plug-in, C host and program of ours is
# built with the sanitizers and linked with their runtime, so a process the suite starts
# carries the runtime from its start; nothing is preloaded. Leaks are reported except the
# third-party ones listed in tests/sanitizers/lsan.supp.
# Tests that cannot run under AddressSanitizer by their nature carry the label "not_sanitized"
# and are left out; the list with each one's reason is printed first.
# Usage: scripts/sanitize.sh [--ci] [ctest arguments...]
#   --ci: build and run only the tests labelled "sanitize_ci", those of the code that reads
#         outside input (the MP4 analyser, the container readers, the picture loader and
#         plug-in, the probe and reply readers), a share meant for CI
#   JOBS: how many compilers and tests run at once (default: the number of processors)
#   BUILD_DIR: the build folder (default: build-san/ in the source tree)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$top/build-san}"
jobs="${JOBS:-$(nproc)}"
targets=()
labels=()
if [ "${1:-}" = "--ci" ]; then
  shift
  targets=(--target sanitize_ci)
  labels=(--label-regex sanitize_ci)
fi

# The packages are the ordinary build's.
"$top/scripts/setup.sh" --no-build

start=$(date +%s)
if ! grep -qx "KX_SANITIZE:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$top" -B "$build" -DKX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
built=$(date +%s)

# Defaults for every process of the run; tests that set their own keep theirs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

if [ -s "$build/not-sanitized.txt" ]; then
  echo "Left out of the sanitized run:"
  sed 's/^/  /' "$build/not-sanitized.txt"
fi

status=0
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --label-exclude not_sanitized "${labels[@]}" "$@") || status=$?
finished=$(date +%s)
echo "sanitized build: $((built - start)) s, suite: $((finished - built)) s"
exit $status
