#!/usr/bin/env bash
# One idempotent set-up: Debian packages (only when missing), npm packages, CMake configure and build.
# A second run only rebuilds what changed. KX_JOBS sets the parallel build jobs (default: the
# processors, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KX_BUILD_DIR:-build}
JOBS=${KX_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
PACKAGES=(cmake g++ make pkg-config libsqlite3-dev libcurl4-openssl-dev zlib1g-dev libssl-dev
  libprotobuf-dev protobuf-compiler rapidjson-dev libb64-dev libgtest-dev libgmock-dev
  libbenchmark-dev sqlite3 openssl)

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -f node_modules/.package-lock.json ] || [ package.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm install"
  npm install --no-audit --no-fund
fi

# `npm install` configures the folder for the add-on alone (scripts/install.js); the developer tree
# also has the tests and benchmarks.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || ! grep -q '^KX_BUILD_TESTS:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON \
    -DKX_BUILD_ADDON=ON ${KX_CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
