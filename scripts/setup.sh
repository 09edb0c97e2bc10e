#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then configures and builds.
# Safe to run again: apt is only called when something is missing.
# Usage: scripts/setup.sh [--no-build]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ccache pkg-config git
  qtbase5-dev qtbase5-dev-tools
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev fonts-dejavu-core
  libcurl4-openssl-dev libjsoncpp-dev libcjson-dev libssl-dev openssl
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth fonts-wqy-zenhei x11-utils libx11-dev libxext-dev
  libxrandr-dev libxdamage-dev libxcomposite-dev libxfixes-dev libxi-dev libxtst-dev libxrender-dev
  libpulse-dev pulseaudio pulseaudio-utils
  dbus at-spi2-core python3-pyatspi xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The stand-in object store runs on Node.js; a machine may already carry its own node and npm
# (with npm bundled), which Debian's npm package would conflict with.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The S3 test peer (s3rver), pinned by tests/support/s3/package-lock.json.
if [ ! -d "$top/tests/support/s3/node_modules" ]; then
  (cd "$top/tests/support/s3" && npm ci --no-audit --no-fund)
fi

[ "${1:-}" = "--no-build" ] && exit 0

build="${BUILD_DIR:-$top/build}"
# Line tables (-g1) are all that backtraces and sanitizer reports need, and build about a fifth
# faster than full debug information.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" --parallel "$(nproc)"
