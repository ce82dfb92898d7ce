#!/usr/bin/env bash
# Fuzzing with libFuzzer and Debian's clang, in build-fuzz (KX_FUZZ_BUILD_DIR): installs clang and
# the engine's packages when missing, builds the targets of fuzz/, writes their seed corpora, replays
# the committed reproducers (fuzz/regressions/<target>/), then runs every target at once.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]   each target for SECONDS (default 60, npm run fuzz: 600)
#   bash scripts/fuzz.sh replay TARGET FILE...   runs the files through one target once
# A finding (crash, sanitizer report, leak, time-out, failed property) ends with a non-zero exit and
# leaves the input as build-fuzz/findings/<target>/crash-* (or leak-*, timeout-*).
# The build's parallel jobs: KX_FUZZ_JOBS, else KX_JOBS, else 8.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${KX_FUZZ_BUILD_DIR:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

PACKAGES=(clang libclang-rt-dev cmake make pkg-config libsqlite3-dev libcurl4-openssl-dev zlib1g-dev
  libssl-dev libprotobuf-dev protobuf-compiler rapidjson-dev libb64-dev)
missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -j "${KX_FUZZ_JOBS:-${KX_JOBS:-8}}"

# Some targets write files on every input (config.json, the log): kept in memory when /dev/shm is
# there (several times faster), in one directory of this run's own, removed at the end.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  FUZZ_TMP=$(mktemp -d /dev/shm/kxfuzz-run-XXXXXX)
  trap 'rm -rf "$FUZZ_TMP"' EXIT
  export TMPDIR=$FUZZ_TMP
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$ROOT/fuzz/ubsan.supp

TARGETS=()
for source in fuzz/*_fuzzer.cpp; do TARGETS+=("$(basename "$source" .cpp)"); done

# Runs the given files through one target once; the reproducers of faults found before.
replay() {
  local target=$1
  shift
  [ $# -gt 0 ] || return 0
  echo "fuzz: $target replays $# reproducer(s)"
  if ! "$BUILD/$target" -runs=1 "$@" >"$BUILD/$target.replay.log" 2>&1; then
    tail -n 60 "$BUILD/$target.replay.log"
    return 1
  fi
}

if [ "${1:-}" = replay ]; then
  shift
  target=${1:?replay TARGET FILE...}
  shift
  "$BUILD/$target" -runs=1 "$@"
  exit
fi

SECONDS_EACH=${1:-${KX_FUZZ_DEFAULT_SECONDS:-60}}
shift || true
[ $# -gt 0 ] && TARGETS=("$@")

rm -rf "$BUILD/seeds"
"$BUILD/kalvexo_fuzz_seeds" "$BUILD/seeds"

failed=()
for target in "${TARGETS[@]}"; do
  shopt -s nullglob
  files=(fuzz/regressions/"$target"/*)
  shopt -u nullglob
  replay "$target" "${files[@]}" || failed+=("$target (reproducer)")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: reproducers fail: ${failed[*]}"
  exit 1
fi

pids=()
for target in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$target"
  findings="$BUILD/findings/$target"
  mkdir -p "$corpus" "$findings" "$BUILD/seeds/$target"
  echo "fuzz: $target for ${SECONDS_EACH}s"
  "$BUILD/$target" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$BUILD/seeds/$target" \
    >"$BUILD/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!TARGETS[@]}"; do
  target=${TARGETS[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/$target.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz: $target FOUND A FAULT (log $BUILD/$target.log):"
    tail -n 60 "$BUILD/$target.log"
    ls "$BUILD/findings/$target"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets, ${SECONDS_EACH}s each, no finding"
