#!/usr/bin/env bash
# One idempotent set-up: Debian packages (only when missing), npm packages, CMake configure and build.
# A second run only rebuilds what changed. KX_JOBS sets the parallel build jobs (default: the
# processors, at most 8). Each long step prints what it does and about how long it takes.
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs a step after a line that says what it is and how long it usually takes, and says when it
# ends, so a first build of many minutes is never silent.
step() {  # what, usual duration, command...
  local what=$1 usual=$2 began=$SECONDS
  shift 2
  echo "setup: $what ($usual)"
  "$@"
  echo "setup: $what done in $((SECONDS - began)) s"
}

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
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  install_missing() {
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  }
  step "installing ${missing[*]}" "usually 1-3 min" install_missing
fi

if [ ! -f node_modules/.package-lock.json ] || [ package.json -nt node_modules/.package-lock.json ]; then
  # The package's own install script builds the add-on too (scripts/install.js); npm shows its
  # output only in the foreground.
  step "npm install, which also builds the add-on" "the first time usually 2-7 min" \
    npm install --no-audit --no-fund --foreground-scripts
fi

# `npm install` configures the folder for the add-on alone (scripts/install.js); the developer tree
# also has the tests and benchmarks.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || ! grep -q '^KX_BUILD_TESTS:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
  step "CMake configure of $BUILD_DIR" "a few seconds" \
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON \
    -DKX_BUILD_ADDON=ON ${KX_CMAKE_ARGS:-}
fi
step "build of the engine, the add-on, the tests and the benchmarks with $JOBS jobs" \
  "the first time usually 5-10 min with 8 jobs, longer with fewer; afterwards only what changed" \
  cmake --build "$BUILD_DIR" -j "$JOBS"
