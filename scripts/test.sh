#!/usr/bin/env bash
# Runs the engine's GoogleTest suites through CTest, then the JavaScript tests.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KX_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
node --test test/js/
