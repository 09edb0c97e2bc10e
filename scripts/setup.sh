#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then configures and builds.
# Safe to run again: apt is only called when something is missing, and a build with nothing
# changed does nothing.
# Usage: scripts/setup.sh [--no-build] [--target <name>...]
#   --target: build only these targets (and what they need) instead of everything
#   JOBS: how many compilers run at once (default: the number of processors)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

build_wanted=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build_wanted= ;;
    --target)
      shift
      while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do
        targets+=("$1")
        shift
      done
      continue
      ;;
    *) echo "usage: $0 [--no-build] [--target <name>...]" >&2; exit 2 ;;
  esac
  shift
done
jobs="${JOBS:-$(nproc)}"

packages=(
  build-essential cmake ccache pkg-config git python3
  qtbase5-dev qtbase5-dev-tools
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev fonts-dejavu-core
  libcurl4-openssl-dev libjsoncpp-dev libcjson-dev libssl-dev openssl
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth fonts-wqy-zenhei x11-utils libx11-dev libxext-dev openbox
  libxrandr-dev libxdamage-dev libxcomposite-dev libxfixes-dev libxi-dev libxtst-dev libxrender-dev
  libpulse-dev pulseaudio pulseaudio-utils
  clang libclang-rt-14-dev llvm-14
  clang-format-14 clang-format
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

[ -n "$build_wanted" ] || exit 0

build="${BUILD_DIR:-$top/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
# Configured once per build folder and build type; after that the build itself configures
# again when a CMakeLists.txt changed.
if ! grep -qx "CMAKE_BUILD_TYPE:STRING=$build_type" "$build/CMakeCache.txt" 2>/dev/null \
  || { [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; }; then
  # Line tables (-g1) are all that backtraces and sanitizer reports need, and build about a
  # fifth faster than full debug information.
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "$jobs"
fi
