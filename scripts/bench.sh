#!/usr/bin/env bash
# Runs every benchmark program with repetitions (medians; the runs of one program interleaved, as
# the machine may be shared), the store benchmark at 10,000 and 1,000,000 messages, and prints the
# ratios of the engine against the plain forms with their goals and the store's growth, then the
# add-on's figures (bench/node/run.js, rtc-bench.js, group-bench.js, chatroom-bench.js and
# e2e-bench.js, the add-on end to end against a raw protocol client), the largest gap of a 10 ms
# timer while Promise twins wait at a slow service (twin-gap-bench.js) and the add-on's memory per
# received message (memory-bench.js) and its memory over sends and receptions
# (send-memory-bench.js), needing only the add-on itself.
# KX_BENCH_REPETITIONS (default 5) and KX_BENCH_MIN_TIME (default 0.2 s) tune the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KX_BUILD_DIR:-build}
REPS=${KX_BENCH_REPETITIONS:-5}
MIN_TIME=${KX_BENCH_MIN_TIME:-0.2}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

run() {  # program, output name, extra arguments
  local program=$1 name=$2
  shift 2
  echo "== $name"
  "$program" "$@" --benchmark_min_time="$MIN_TIME" --benchmark_repetitions="$REPS" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$OUT/$name.json" --benchmark_out_format=json
}

for b in "$BUILD_DIR"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b" _bench)
  if [ "$name" = kxdatabase ]; then
    run "$b" kxdatabase_10k --kx_messages=10000
    run "$b" kxdatabase_1m --kx_messages=1000000
  else
    run "$b" "$name"
  fi
done
node scripts/bench-ratios.js "$OUT"
# The add-on's figures, from its bench module.
if [ -f "$BUILD_DIR/kalvexo_bench.node" ]; then
  KX_BENCH_REPETITIONS=$REPS node bench/node/run.js "$BUILD_DIR"
  echo "== rtc proxy"
  KX_BUILD_DIR="$BUILD_DIR" node bench/node/rtc-bench.js
  KX_BENCH_REPETITIONS=$REPS node bench/node/group-bench.js "$BUILD_DIR"
  KX_BENCH_REPETITIONS=$REPS node bench/node/chatroom-bench.js "$BUILD_DIR"
  KX_BENCH_REPETITIONS=$REPS node bench/node/e2e-bench.js "$BUILD_DIR"
fi
if [ -f "$BUILD_DIR/kalvexo.node" ]; then
  KX_BENCH_REPETITIONS=$REPS node bench/node/twin-gap-bench.js "$BUILD_DIR"
  node --expose-gc bench/node/memory-bench.js "$BUILD_DIR"
  node --expose-gc bench/node/send-memory-bench.js "$BUILD_DIR"
fi
