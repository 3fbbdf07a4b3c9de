"""The stacking run on a seeded set of star frames, checked by independent
computations: numpy's median of the files (bit for bit), numpy's mean of the
frames shifted by scipy (cubic B-spline without prefilter, the shifts the
centroid gives on the same marks) in the interior, the shifts against the
truth, and the result's time keywords as astropy reads them.

    stack_numpy.py STACK_PEER_TOOL
"""
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "scipy", "astropy")

import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.time import Time  # noqa: E402
from scipy import ndimage  # noqa: E402

TOOL = sys.argv[1]
W = H = 256
N = 8
rng = np.random.default_rng(23)
stars = [(rng.uniform(20, W - 20), rng.uniform(20, H - 20), rng.uniform(300, 3000)) for _ in range(60)]
bright = (128.3, 121.6, 20000.0)  # the marked star, away from the others
stars = [s for s in stars if abs(s[0] - bright[0]) > 15 or abs(s[1] - bright[1]) > 15] + [bright]
yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
sigma = 3.0 / 2.3548

folder = peer_support.scratch()
files, truth = [], []
for i in range(N):
    dx, dy = (0.0, 0.0) if i == 0 else tuple(rng.uniform(-6, 6, 2))
    img = np.full((H, W), 1000.0)
    for x, y, p in stars:
        img += p * np.exp(-((xx - x - dx) ** 2 + (yy - y - dy) ** 2) / (2 * sigma * sigma))
    img += rng.normal(0, 1, img.shape) * np.sqrt(img)
    h = fits.PrimaryHDU(np.clip(np.rint(img), 0, 65535).astype(np.uint16))
    h.header["EXPTIME"] = 60.0
    h.header["DATE-OBS"] = "2024-01-01T00:%02d:%02d" % (i // 60, i % 60)
    path = os.path.join(folder, "light_%03d.fit" % (i + 1))
    h.writeto(path, overwrite=True)
    files.append(path)
    truth.append((dx, dy))
data = [fits.getdata(p).astype(np.float32) for p in files]


def run(*args):
    out = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("tool failed: " + out.stdout + out.stderr)
    return out.stdout.splitlines()


failures = []

# Median, no alignment: numpy's median of the files, bit for bit.
lines = run("--mode", "0", "--method", "2", "--out", os.path.join(folder, "median.fit"), *files)
corner = float(next(l.split()[1] for l in lines if l.startswith("corner")))
# The row order of the loader: row 0 at the top of the picture.
flipped = corner != data[0][0, 0]
if flipped and corner != data[0][-1, 0]:
    sys.exit("the first file's corner %g matches neither row order" % corner)
ours = fits.getdata(os.path.join(folder, "median.fit")).astype(np.float32)
expected = np.median(np.stack(data), axis=0).astype(np.float32)
if not np.array_equal(ours, expected):
    failures.append("median: %d pixels differ from numpy" % int(np.sum(ours != expected)))

# Average with one star: marks at the star's reference position plus the true
# shift, rounded, plus a click error of up to 2 pixels (engine rows).
marks = []
for dx, dy in truth:
    x = int(round(bright[0] + dx)) + int(rng.integers(-2, 3))
    y = int(round(bright[1] + dy)) + int(rng.integers(-2, 3))
    marks.append((x, H - 1 - y if flipped else y))
with open(os.path.join(folder, "marks.txt"), "w") as m:
    m.writelines("%d %d\n" % p for p in marks)
lines = run("--mode", "1", "--method", "1", "--centroid", "1", "--marks", os.path.join(folder, "marks.txt"),
            "--out", os.path.join(folder, "average.fit"), *files)
refined = {}
for l in lines:
    if l.startswith("refined"):
        _, i, x, y = l.split()
        fy = float(y)
        refined[int(i)] = (float(x), H - 1 - fy if flipped else fy)
errors = []
shifted = []
for i in range(N):
    # The shift the frame receives: reference star - refined star.
    sx = refined[0][0] - refined[i][0]
    sy = refined[0][1] - refined[i][1]
    errors.append((abs(sx + truth[i][0]), abs(sy + truth[i][1])))
    # The reference is not moved (a zero shift would still smooth it).
    frame = data[i].astype(np.float64)
    shifted.append(frame if i == 0 else ndimage.shift(frame, (sy, sx), order=3, prefilter=False, mode="constant"))
mean = np.mean(shifted, axis=0)
ours = fits.getdata(os.path.join(folder, "average.fit")).astype(np.float64)
inner = (slice(12, H - 12), slice(12, W - 12))
rel = np.max(np.abs(ours[inner] - mean[inner]) / np.abs(mean[inner]))
if rel > 1e-5:
    failures.append("average: largest relative difference %.3g in the interior" % rel)
ex = np.mean([e[0] for e in errors[1:]])
ey = np.mean([e[1] for e in errors[1:]])
worst = max(max(e) for e in errors[1:])
print("shift error against the truth: mean %.3f px in x, %.3f px in y, largest %.3f px" % (ex, ey, worst))
if ex > 0.11 or ey > 0.11:
    failures.append("shifts: mean error %.3f, %.3f px" % (ex, ey))

# The time keywords: the earliest start, the mean mid-exposure, the frames.
h = fits.getheader(os.path.join(folder, "average.fit"))
if h.get("SNAPSHOT") != N or abs(h.get("EXPTIME", 0) - 60.0) > 1e-9 or abs(h.get("EXPOSURE", 0) - 60.0) > 1e-9:
    failures.append("exposure keywords: SNAPSHOT %s EXPTIME %s" % (h.get("SNAPSHOT"), h.get("EXPTIME")))
start = Time(h["DATE-OBS"], format="isot", scale="utc")
if abs((start - Time("2024-01-01T00:00:00", scale="utc")).sec) > 1e-6:
    failures.append("DATE-OBS %s" % h["DATE-OBS"])
mid = Time(h["MIDPOINT"], format="isot", scale="utc")
mean_mid = np.mean([i + 30.0 for i in range(N)])  # seconds after the first start
if not -1e-6 <= (mid - start).sec - mean_mid + 0.5 < 1.0:  # whole seconds kept, cut
    failures.append("MIDPOINT %s for a mean mid-exposure %.1f s after the start" % (h["MIDPOINT"], mean_mid))
if "TIME-OBS" in h:
    failures.append("TIME-OBS stayed")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
