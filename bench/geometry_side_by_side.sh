#!/usr/bin/env bash
# Geometry side by side in one run: our B-spline and bilinear shift and
# two-star transform of one 4096 x 4096 plane against OpenCV's warpAffine
# (bilinear, bicubic) and scipy's ndimage, on the same data.
#
# usage: bench/geometry_side_by_side.sh [BUILD_DIR]   (configured with -DZYLAR_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sky frame with noise and stars, seeded.
/usr/bin/python3 - "$work/plane.raw" <<'PY'
import sys
import numpy as np
rng = np.random.default_rng(1)
n = 4096
img = rng.normal(1000.0, 30.0, (n, n)).astype(np.float32)
ys, xs = rng.uniform(8, n - 8, (2, 3000))
for x, y in zip(xs, ys):
    ix, iy = int(x), int(y)
    yy, xx = np.mgrid[iy - 6:iy + 7, ix - 6:ix + 7]
    img[iy - 6:iy + 7, ix - 6:ix + 7] += (20000 * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / 3.2)).astype(np.float32)
img.astype("<f4").tofile(sys.argv[1])
PY

ZYLAR_BENCH_PLANE="$work/plane.raw" "$build/bench-bin/geometry_opencv_bench" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/ours.json"
/usr/bin/python3 "$here/geometry_scipy.py" "$work/plane.raw" 3 > "$work/scipy.json"

/usr/bin/python3 - "$work/ours.json" "$work/scipy.json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
scipy = json.load(open(sys.argv[2]))
def t(name):
    return next(v for k, v in runs.items() if k.startswith(name))
cv_lin, cv_cub = t("BM_OpenCV_WarpAffine/bicubic:0"), t("BM_OpenCV_WarpAffine/bicubic:1")
rows = [
    ("two-star transform, B-spline", t("BM_Ours_TwoStarTransform/bspline:1"), scipy["scipy_affine_order3"]),
    ("two-star transform, bilinear", t("BM_Ours_TwoStarTransform/bspline:0"), scipy["scipy_affine_order1"]),
    ("shift, B-spline", t("BM_Ours_ShiftPlane/bspline:1"), scipy["scipy_shift_order3"]),
    ("shift, bilinear", t("BM_Ours_ShiftPlane/bspline:0"), scipy["scipy_shift_order1"]),
]
print(f"OpenCV warpAffine 4096x4096: bilinear {cv_lin:.1f} ms, bicubic {cv_cub:.1f} ms (medians of 5)")
print(f"{'routine':32} {'ours ms':>8} {'/cv cubic':>9} {'/cv linear':>10} {'scipy ms':>9} {'/scipy':>7}")
for name, ours, sp in rows:
    print(f"{name:32} {ours:8.1f} {ours / cv_cub:9.2f} {ours / cv_lin:10.2f} {sp:9.0f} {ours / sp:7.3f}")
PY
