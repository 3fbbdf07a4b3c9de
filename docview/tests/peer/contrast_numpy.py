#!/usr/bin/python3
"""The contrast rules computed independently with numpy on small fixtures
(flat, bright disc, off-centre disc, disc at the edge, noise, the smallest
sizes) and compared with the document library's bright-disc search and
contrast ratio: the same verdict, centre, radius and ratio."""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy")
import numpy as np  # noqa: E402

TOOL = sys.argv[1]


def disc_mask(shape, cx, cy, r):
    h, w = shape
    mask = np.zeros(shape, dtype=bool)
    for dy in range(-r, r + 1):
        y = cy + dy
        if not 0 <= y < h:
            continue
        half = int(np.trunc(np.sqrt(float(r * r - dy * dy)) + 0.5))
        x0, x1 = max(0, cx - half), min(w - 1, cx + half)
        if x0 <= x1:
            mask[y, x0:x1 + 1] = True
    return mask


def disc_score(p, cx, cy, r):
    # Only finite pixels take part.
    finite = np.isfinite(p)
    mask = disc_mask(p.shape, cx, cy, r)
    outside = p[~mask & finite].astype(np.float64)
    background = outside.mean() if outside.size else 0.0
    ys, xs = np.nonzero(mask & finite)
    d = p[mask & finite].astype(np.float64) - background
    above = d > 0
    if not above.any():
        return 0.0, 0.0, 0.0
    weight = d[above].sum()
    return (above.sum() / d.size, (xs[above] * d[above]).sum() / weight, (ys[above] * d[above]).sum() / weight)


def bright_disc(p):
    h, w = p.shape
    cx, cy = w // 2, h // 2
    r = min(cx, cy) - 2
    if r <= 10:
        return False, 0.0, 0.0, 0.0
    step = r // 8
    best, centre, score = 0.0, (0.0, 0.0), 0.0
    while True:
        score, mx, my = disc_score(p, cx, cy, r)
        if score > best:
            best, centre = score, (mx, my)
        if score >= 1.0:
            break
        cx, cy = int(np.trunc(mx + 0.5)), int(np.trunc(my + 0.5))
        r = min(r - step, cx, cy, w - cx - 1, h - cy - 1)
        if r < 10:
            break
    # The centre travels as float32, as the document keeps it.
    return score >= 0.95, float(np.float32(centre[0])), float(np.float32(centre[1])), float(r)


def contrast_ratio(p, x, y, r):
    h, w = p.shape
    R = int(np.trunc(r)) * 8 // 10
    values = []
    for i in range(-R, R):
        row = int(np.trunc(i + y))
        if not 0 <= row < h:
            continue
        u = int(np.trunc(np.sqrt(float(R * R - i * i))))
        first = int(np.trunc(x - u))
        cols = np.arange(first, first + 2 * u + 1)
        cols = cols[(cols >= 0) & (cols < w)]
        values.append(p[row, cols].astype(np.float64))
    if not values:
        return None
    v = np.concatenate(values)
    v = v[np.isfinite(v)]
    top = max(v.max(), 0.0) if v.size else 0.0
    if top <= 0.0:
        return None
    bins = np.clip(np.trunc(v * 128 / top), 0, 127).astype(int)
    fractions = np.bincount(bins, minlength=128) / v.size

    def percentile(q):
        total, k = 0.0, 0
        while k < 127 and total < q:
            total += fractions[k]
            k += 1
        return 0.0 if total == 0.0 else (k + 1) * top / 128

    lo, hi = percentile(0.1), percentile(0.9)
    denominator = (hi - lo) / 2 + lo
    if denominator <= 0:
        return None
    return (hi - lo) / denominator


def fixture(w, h, f):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    return f(x, y).astype(np.float32)


def disc(cx, cy, radius, inside, outside=5.0):
    def f(x, y):
        d = np.hypot(x - cx, y - cy)
        return np.where(d <= radius, inside(d), outside)
    return f


rng = np.random.default_rng(20240611)
CASES = {
    "flat": fixture(64, 64, lambda x, y: np.full_like(x, 10.0)),
    "bright disc": fixture(120, 100, disc(60, 50, 30, lambda d: 400.0 - 8.0 * d)),
    "uniform disc": fixture(200, 200, disc(100, 100, 99, lambda d: np.where(d <= 60, 200.0, 100.0), 0.0)),
    "off-centre disc": fixture(160, 120, disc(95.3, 52.7, 25, lambda d: 1000.0 / (1.0 + d))),
    "disc at the edge": fixture(100, 100, disc(14, 50, 18, lambda d: 300.0 - d * d)),
    "noise": rng.uniform(0.0, 1000.0, size=(90, 90)).astype(np.float32),
    "noisy disc": (fixture(128, 128, disc(64, 64, 40, lambda d: 2000.0 - 30.0 * d))
                   + rng.normal(0.0, 20.0, size=(128, 128))).astype(np.float32),
    "disc with NaN and infinities": fixture(100, 90, lambda x, y: np.where(
        (x == 50) & (y == 45), np.inf, np.where(np.hypot(x - 53, y - 41) < 4, np.nan,
                                                 disc(50, 45, 30, lambda d: 600.0 - 9.0 * d)(x, y)))),
    "25 x 25": fixture(25, 25, disc(12, 12, 9, lambda d: 100.0 + 0 * d)),
    "26 x 26": fixture(26, 26, disc(13, 13, 12.5, lambda d: 100.0 + 10.0 * d)),
}

failures = []
folder = peer_support.scratch()
for name, plane in CASES.items():
    path = os.path.join(folder, name.replace(" ", "_") + ".raw")
    plane.astype("<f4").tofile(path)
    h, w = plane.shape
    out = subprocess.run([TOOL, "contrast", path, str(w), str(h)], check=True, capture_output=True,
                         text=True).stdout.split()
    found, x, y, radius = bool(int(out[0])), float(out[1]), float(out[2]), float(out[3])
    ratio = None if out[4] == "none" else float(out[4])
    e_found, ex, ey, e_radius = bright_disc(plane)
    e_ratio = contrast_ratio(plane, ex, ey, e_radius) if e_found else None
    line = f"{name}: ours {found} ({x:.4f}, {y:.4f}) r {radius} ratio {ratio}; " \
           f"numpy {e_found} ({ex:.4f}, {ey:.4f}) r {e_radius} ratio {e_ratio}"
    print(line)
    same = (found == e_found and radius == e_radius and abs(x - ex) <= 1e-4 * max(1.0, abs(ex))
            and abs(y - ey) <= 1e-4 * max(1.0, abs(ey)))
    if e_ratio is None or ratio is None:
        same = same and ratio is None and e_ratio is None
    else:
        same = same and abs(ratio - e_ratio) <= 1e-5 * max(1.0, abs(e_ratio))
    if not same:
        failures.append(line)

# The fixtures must exercise both verdicts, or the comparison proves little.
verdicts = {bright_disc(p)[0] for p in CASES.values()}
if verdicts != {True, False}:
    failures.append(f"the fixtures give only {verdicts}")
if failures:
    print("MISMATCH:\n" + "\n".join(failures))
    sys.exit(1)
