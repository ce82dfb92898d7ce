#!/usr/bin/env bash
# Runs the engine's GoogleTest suites through CTest, then the JavaScript tests. KX_JOBS sets
# CTest's parallel jobs (default: the processors). Each step prints what it does and about how
# long it takes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KX_BUILD_DIR:-build}
JOBS=${KX_JOBS:-$(nproc)}

step() {  # what, usual duration, command...
  local what=$1 usual=$2 began=$SECONDS
  shift 2
  echo "test: $what ($usual)"
  "$@"
  echo "test: $what done in $((SECONDS - began)) s"
}

step "C++ suites through CTest with $JOBS jobs" "usually 1-2 min" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
step "JavaScript tests with node --test" "usually 3-5 min; the packaging test, which builds the add-on, about 3 min" \
  node --test test/js/
