#!/usr/bin/env bash
# Filters and demosaic, ours beside OpenCV's, on one thread and on all cores.
# Usage: bench/filters_side_by_side.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target filters_bench filters_opencv_side >/dev/null
for threads in 1 "$(nproc)"; do
  echo "== threads: $threads"
  ZYLAR_THREADS=$threads "$build/bench-bin/filters_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median'
  ZYLAR_THREADS=$threads "$build/bench-bin/filters_opencv_side" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median'
done
