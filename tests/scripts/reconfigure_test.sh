#!/usr/bin/env bash
# Configures the project twice into a scratch build folder, as every start of scripts/run.sh
# does, and fails when the second configure rewrote any file outside CMake's own bookkeeping
# (a resource list, a generated header or source): its newer time makes the targets that read
# it build again.
# Usage: reconfigure_test.sh <source folder> [cmake]
set -euo pipefail
src="$1"
cmake="${2:-cmake}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kx-reconfigure-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

configure() {
  "$cmake" -S "$src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/configure.log" 2>&1 || {
    cat "$scratch/configure.log" >&2
    echo "configure failed" >&2
    exit 1
  }
}

configure
touch "$scratch/stamp"
configure

# CMake regenerates its makefiles and bookkeeping at every configure; build steps do not read
# them as inputs.
rewritten="$(cd "$scratch/build" && find . -type f -newer "$scratch/stamp" \
  ! -path '*/CMakeFiles/*' ! -name Makefile ! -name '*.cmake' ! -name CMakeCache.txt | sort)"
if [ -n "$rewritten" ]; then
  echo "a configure with nothing changed rewrote:" >&2
  echo "$rewritten" >&2
  exit 1
fi
echo "nothing rewritten"
