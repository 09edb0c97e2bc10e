#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test through ctest.
# JOBS: how many builds and tests run at once (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "${BUILD_DIR:-$top/build}"
ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" "$@"
