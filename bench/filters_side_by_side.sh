#!/usr/bin/env bash
# Filters and demosaic, ours beside OpenCV's, on one thread and on all cores.
# Usage: bench/filters_side_by_side.sh [BUILD_DIR]   (default build/bench, built here)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
for threads in 1 "$(nproc)"; do
  echo "== threads: $threads"
  ZYLAR_THREADS=$threads "$build/bench-bin/filters_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median'
  ZYLAR_THREADS=$threads "$build/bench-bin/filters_opencv_side" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median'
done
