#!/usr/bin/env bash
# Image files side by side in one run, on one seeded 4096 x 4096 16-bit sky
# frame: the engine's TIFF load + save against libtiff's own tiffcp copying
# the same file, and the engine's PNG save and load against Pillow saving the
# same pixels and loading the same file. Prints medians and ratios (ours /
# theirs). The engine syncs each saved file to disk before renaming it into
# place; tiffcp does not, so its time is also given with an fsync added.
#
# usage: bench/files_side_by_side.sh [BUILD_DIR]   (default build/bench, built here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/bench}
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${ZYLAR_BENCH_RUNS:-7}

/usr/bin/python3 - "$work/frame.tif" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(1)
n = 4096
img = rng.normal(1000.0, 30.0, (n, n)).astype(np.float32)
ys, xs = rng.integers(8, n - 8, (2, 3000))
yy, xx = np.mgrid[-3:4, -3:4]
star = (20000.0 / (1 + xx * xx + yy * yy)).astype(np.float32)
for x, y in zip(xs, ys):
    img[y - 3:y + 4, x - 3:x + 4] += star
Image.fromarray(np.clip(img, 0, 65535).astype(np.uint16)).save(sys.argv[1])
PY

/usr/bin/python3 -c "from PIL import Image; Image.open('$work/frame.tif').save('$work/pillow_in.png')"
ZYLAR_FILES_BENCH_INPUT="$work/frame.tif" ZYLAR_FILES_BENCH_DIR="$work" \
  ZYLAR_FILES_BENCH_LOAD_TIF="$work/frame.tif" ZYLAR_FILES_BENCH_LOAD_PNG="$work/pillow_in.png" \
  "$build/bench-bin/files_bench" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json"

# tiffcp reads and writes the same file: the library's own load + save.
/usr/bin/python3 - "$work" "$runs" >"$work/theirs.json" <<'PY'
import json, os, statistics, subprocess, sys, time
import numpy as np
from PIL import Image
work, runs = sys.argv[1], int(sys.argv[2])
def median_ms(fn):
    fn()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)
frame = np.asarray(Image.open(work + "/frame.tif"))
pixels = Image.fromarray(frame)
def tiffcp_synced():
    # The engine syncs every file it saves before renaming it into place.
    subprocess.run(["tiffcp", work + "/frame.tif", work + "/tiffcp.tif"], check=True)
    fd = os.open(work + "/tiffcp.tif", os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
out = {
    "tiffcp": median_ms(lambda: subprocess.run(["tiffcp", work + "/frame.tif", work + "/tiffcp.tif"], check=True)),
    "tiffcp_fsync": median_ms(tiffcp_synced),
    "pillow_png_save": median_ms(lambda: pixels.save(work + "/pillow.png")),
    "pillow_png_load": median_ms(lambda: Image.open(work + "/pillow_in.png").load()),
}
json.dump(out, sys.stdout)
PY

/usr/bin/python3 - "$work/ours.json" "$work/theirs.json" <<'PY'
import json, sys
ours = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
theirs = json.load(open(sys.argv[2]))
def t(name):
    return next(v for k, v in ours.items() if k.startswith(name))
rows = [
    ("TIFF load + save vs tiffcp", t("BM_TiffLoad16") + t("BM_TiffSave16"), theirs["tiffcp"]),
    ("  ... vs tiffcp + fsync", t("BM_TiffLoad16") + t("BM_TiffSave16"), theirs["tiffcp_fsync"]),
    ("PNG save vs Pillow save", t("BM_PngSave16"), theirs["pillow_png_save"]),
    ("PNG load vs Pillow load", t("BM_PngLoad16"), theirs["pillow_png_load"]),
]
print("%-30s %10s %10s %7s" % ("4096x4096 16-bit", "ours ms", "theirs ms", "ratio"))
for name, a, b in rows:
    print("%-30s %10.1f %10.1f %7.2f" % (name, a, b, a / b))
PY
