#!/usr/bin/env bash
# Geometry side by side in one run: our B-spline and bilinear shift and
# two-star transform of one 4096 x 4096 plane against OpenCV's warpAffine
# (bilinear, bicubic) and scipy's ndimage, on the same data.
#
# usage: bench/geometry_side_by_side.sh [BUILD_DIR]   (default build/bench, built here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/bench}
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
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

# OpenCV's and our side in separate processes, taken in turns: OpenCV's
# worker pool keeps spinning for a while after each call and would take the
# cores from whatever runs next in the same process.
for round in 1 2 3; do
  for side in OpenCV Ours; do
    ZYLAR_BENCH_PLANE="$work/plane.raw" "$build/bench-bin/geometry_opencv_bench" \
      --benchmark_filter="BM_${side}_" --benchmark_repetitions=3 \
      --benchmark_format=json > "$work/$side.$round.json"
  done
done
/usr/bin/python3 "$here/geometry_scipy.py" "$work/plane.raw" 3 > "$work/scipy.json"

/usr/bin/python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
times = {}
for f in glob.glob(os.path.join(work, "*.json")):
    if os.path.basename(f) == "scipy.json":
        continue
    for b in json.load(open(f))["benchmarks"]:
        if b.get("run_type") == "iteration":
            times.setdefault(b["run_name"], []).append(b["real_time"])
runs = {k: statistics.median(v) for k, v in times.items()}
scipy = json.load(open(os.path.join(work, "scipy.json")))
def t(name):
    return runs[name + "/real_time"]
print("4096 x 4096 float plane; medians of 9 runs in 3 alternating rounds")
for threads, label in ((0, "every core"), (1, "one core")):
    cv_lin = t(f"BM_OpenCV_WarpAffine/bicubic:0/threads:{threads}")
    cv_cub = t(f"BM_OpenCV_WarpAffine/bicubic:1/threads:{threads}")
    print(f"\n{label}: OpenCV warpAffine bilinear {cv_lin:.1f} ms, bicubic {cv_cub:.1f} ms")
    print(f"{'routine':32} {'ours ms':>8} {'/cv cubic':>9} {'/cv linear':>10} {'scipy ms':>9} {'/scipy':>7}")
    rows = [
        ("two-star transform, B-spline", f"BM_Ours_TwoStarTransform/bspline:1/threads:{threads}", "scipy_affine_order3"),
        ("two-star transform, bilinear", f"BM_Ours_TwoStarTransform/bspline:0/threads:{threads}", "scipy_affine_order1"),
        ("shift, B-spline", f"BM_Ours_ShiftPlane/bspline:1/threads:{threads}", "scipy_shift_order3"),
        ("shift, bilinear", f"BM_Ours_ShiftPlane/bspline:0/threads:{threads}", "scipy_shift_order1"),
    ]
    for name, ours_name, sp_name in rows:
        ours, sp = t(ours_name), scipy[sp_name]
        print(f"{name:32} {ours:8.1f} {ours / cv_cub:9.2f} {ours / cv_lin:10.2f} {sp:9.0f} {ours / sp:7.3f}")
print("(scipy runs on one core)")
PY
