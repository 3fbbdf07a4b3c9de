#!/usr/bin/env bash
# The whole-image LRGB combine in CIE L*a*b on four SIZE x SIZE channels
# (default 4096), ours (bench/colour_combine_timing, built with
# -DZYLAR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release) on one thread and on all
# threads, side by side with numpy's run of the same formula on the same
# planes (one thread: numpy's element-wise operations do not use more).
# Medians of ROUNDS runs (default 5); the ratios are ours / numpy.
#
#   bench/colour_combine_side_by_side.sh [DATA_DIR] [SIZE]
#
# Environment: BENCH_BIN (default build/bench-bin/colour_combine_timing of
# the repository), ROUNDS.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
DATA=${1:-$here/build/bench/colour-data}
SIZE=${2:-4096}
ROUNDS=${ROUNDS:-5}
BIN=${BENCH_BIN:-$here/build/bench-bin/colour_combine_timing}
PY=/usr/bin/python3
mkdir -p "$DATA"
if [ ! -f "$DATA/in_b.f32" ] || [ "$(stat -c %s "$DATA/in_b.f32")" != "$((SIZE * SIZE * 4))" ]; then
  "$BIN" write "$DATA" "$SIZE"
fi
ours1=$("$BIN" time "$DATA" "$SIZE" 1 "$ROUNDS" | awk '{print $2}')
oursN=$("$BIN" time "$DATA" "$SIZE" 0 "$ROUNDS" | awk '{print $2}')
numpy=$("$PY" "$here/bench/colour_combine_numpy.py" "$DATA" "$SIZE" "$ROUNDS" | awk '{print $2}')
echo "LRGB CIE L*a*b, 4 channels of ${SIZE} x ${SIZE}, median of $ROUNDS"
echo "ours, 1 thread:     ${ours1} s"
echo "ours, all threads:  ${oursN} s ($(nproc) hardware threads)"
echo "numpy:              ${numpy} s"
awk -v a="$ours1" -v b="$oursN" -v n="$numpy" 'BEGIN { printf "ratio 1 thread / numpy: %.3f\nratio all threads / numpy: %.3f\n", a / n, b / n }'
