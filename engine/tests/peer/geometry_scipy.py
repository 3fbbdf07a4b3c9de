#!/usr/bin/python3
"""Outside peers of the geometry kernels and the Julian-date functions.

usage: geometry_scipy.py scipy_shift|scipy_transform|astropy_dates TOOL

scipy.ndimage.shift and affine_transform with order 1 (bilinear) and order 3
without prefilter (the approximating cubic B-spline on the samples) must agree
with ours wherever the whole interpolation footprint lies inside the plane;
astropy's Time must give the same Julian dates and calendar dates (before
1582-10-15 in the Julian calendar, counted from astropy's date of the change).
"""
import math
import os
import subprocess
import sys
import tempfile

import peer_support

peer_support.require("numpy", "scipy", "astropy")

import numpy as np

TOOL = None
TMP = peer_support.scratch()
W, H = 157, 113
ATOL = 1e-3  # values 0..1000 in float32 against double


def run_plane(args, plane):
    with tempfile.TemporaryDirectory(dir=TMP) as d:
        src = os.path.join(d, "in.raw")
        dst = os.path.join(d, "out.raw")
        plane.astype("<f4").tofile(src)
        rest = [str(a) if isinstance(a, int) else repr(float(a)) for a in args[1:]]
        subprocess.run([TOOL, args[0], src, dst, str(W), str(H)] + rest, check=True)
        return np.fromfile(dst, dtype="<f4").reshape(H, W).astype(np.float64)


def footprint_inside(sx, sy, order):
    lo, hi = (1, 2) if order == 3 else (0, 1)
    x0 = np.floor(sx)
    y0 = np.floor(sy)
    # A margin of a millionth keeps positions that rounding may put on either
    # side of the edge out of the comparison.
    eps = 1e-6
    return ((np.floor(sx - eps) - lo >= 0) & (np.floor(sx + eps) + hi <= W - 1) &
            (np.floor(sy - eps) - lo >= 0) & (np.floor(sy + eps) + hi <= H - 1) &
            (x0 - lo >= 0) & (y0 - lo >= 0))


def compare(name, ours, ref, inside):
    n_inside = int(inside.sum())
    diff = np.where(inside, np.abs(ours - ref), -1.0)
    worst = float(diff.max()) if n_inside else 0.0
    print(f"{name}: {n_inside} interior samples, worst difference {worst:.3g}")
    if n_inside < W * H // 4:
        print(f"{name}: too few interior samples")
        return False
    if worst > ATOL:
        iy, ix = np.unravel_index(np.argmax(diff), ours.shape)
        print(f"{name}: at ({ix}, {iy}) ours {ours[iy, ix]} scipy {ref[iy, ix]}")
        return False
    return True


def scipy_shift():
    from scipy import ndimage
    rng = np.random.default_rng(4)
    plane = rng.uniform(0, 1000, (H, W)).astype(np.float32)
    ok = True
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    for dx, dy in [(0.37, -1.81), (2.0, 3.0), (-4.62, 0.125), (0.0, 0.0), (10.5, -7.25)]:
        for order in (1, 3):
            ours = run_plane(["shift", dx, dy, 1 if order == 3 else 0], plane)
            ref = ndimage.shift(plane.astype(np.float64), (dy, dx), order=order, mode="constant",
                                cval=0.0, prefilter=False)
            sx = xx - np.float64(np.float32(dx))
            sy = yy - np.float64(np.float32(dy))
            inside = footprint_inside(sx, sy, order)
            ok &= compare(f"shift ({dx}, {dy}) order {order}", ours, ref, inside)
            # Our zero border: every output whose footprint leaves the plane is 0.
            lo, hi = (1, 2) if order == 3 else (0, 1)
            outside = ((np.floor(sx) - lo < 0) | (np.floor(sx) + hi > W - 1) |
                       (np.floor(sy) - lo < 0) | (np.floor(sy) + hi > H - 1))
            if np.count_nonzero(ours[outside]):
                print(f"shift ({dx}, {dy}) order {order}: nonzero outside the footprint")
                ok = False
    return ok


def scipy_transform():
    from scipy import ndimage
    rng = np.random.default_rng(5)
    plane = rng.uniform(0, 1000, (H, W)).astype(np.float32)
    ok = True
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    cases = [
        (30.0, 40.0, 120.0, 70.0, 33.5, 38.25, 121.0, 80.0),   # rotation, shift
        (50.0, 50.0, 100.0, 50.0, 60.0, 40.0, 60.0, 90.0),     # quarter turn
        (40.0, 30.0, 80.0, 60.0, 40.0, 30.0, 120.0, 90.0),     # twice as large
        (20.0, 20.0, 140.0, 100.0, 30.0, 25.0, 120.0, 85.0),    # smaller
    ]
    for c in cases:
        x1, y1, x2, y2, tx1, ty1, tx2, ty2 = [np.float64(np.float32(v)) for v in c]
        theta = math.atan2(ty2 - ty1, tx2 - tx1) - math.atan2(y2 - y1, x2 - x1)
        ds2 = (x2 - x1) ** 2 + (y2 - y1) ** 2
        dt2 = (tx2 - tx1) ** 2 + (ty2 - ty1) ** 2
        scale = math.sqrt(dt2 / ds2) if ds2 > 0.5 and dt2 > 0.5 else 1.0
        kc = math.cos(theta) / scale
        ks = math.sin(theta) / scale
        # (row, column) order: source = matrix @ output + offset.
        matrix = np.array([[kc, -ks], [ks, kc]])
        offset = np.array([y1 + ks * tx1 - kc * ty1, x1 - kc * tx1 - ks * ty1])
        sx = x1 + kc * (xx - tx1) + ks * (yy - ty1)
        sy = y1 - ks * (xx - tx1) + kc * (yy - ty1)
        for order in (1, 3):
            ours = run_plane(["transform"] + list(c) + [1 if order == 3 else 0], plane)
            ref = ndimage.affine_transform(plane.astype(np.float64), matrix, offset=offset, order=order,
                                           mode="constant", cval=0.0, prefilter=False)
            inside = footprint_inside(sx, sy, order)
            ok &= compare(f"transform {c} order {order}", ours, ref, inside)
    return ok


def astropy_dates():
    import warnings
    from astropy.time import Time
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(6)
    dates = [(1582, 10, 15, 0), (1600, 2, 29, 43200), (1858, 11, 17, 0), (1900, 1, 1, 0),
             (1970, 1, 1, 0), (1999, 12, 31, 86399), (2000, 1, 1, 43200), (2000, 2, 29, 1),
             (2038, 1, 19, 11647), (2100, 3, 1, 0), (2400, 12, 31, 3600)]
    for _ in range(200):
        y = int(rng.integers(1583, 2500))
        m = int(rng.integers(1, 13))
        days = [31, 29 if (y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)) else 28, 31, 30, 31, 30,
                31, 31, 30, 31, 30, 31][m - 1]
        dates.append((y, m, int(rng.integers(1, days + 1)), int(rng.integers(0, 86400))))
    lines = "".join(f"{y} {m} {d + s / 86400.0!r}\n" for y, m, d, s in dates)
    out = subprocess.run([TOOL, "jd"], input=lines, capture_output=True, text=True, check=True).stdout.split("\n")
    ok = True
    jds = []
    for (y, m, d, s), line in zip(dates, out):
        jd, day_number = (float(v) for v in line.split())
        iso = f"{y:04d}-{m:02d}-{d:02d}T{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"
        ref = Time(iso, format="isot", scale="tt").jd
        jds.append(ref)
        if abs(jd - ref) > 1e-8 or abs(day_number - (ref - 2415020.5)) > 1e-8:
            print(f"{iso}: ours {jd!r} (day number {day_number!r}), astropy {ref!r}")
            ok = False
    text = "".join(f"{v!r}\n" for v in jds)
    out = subprocess.run([TOOL, "calendar"], input=text, capture_output=True, text=True, check=True).stdout.split("\n")
    for jd, line in zip(jds, out):
        y, m, day, hour, minute, second = line.split()
        ref = Time(jd, format="jd", scale="tt")
        ry, rm, rd, rh, rmin, rs = ref.ymdhms
        ref_day = rd + (rh * 3600 + rmin * 60 + rs) / 86400.0
        ours_seconds = int(hour) * 3600 + int(minute) * 60 + float(second)
        ref_seconds = rh * 3600 + rmin * 60 + float(rs)
        if (int(y), int(m)) != (ry, rm) or abs(float(day) - ref_day) > 1e-8 or abs(ours_seconds - ref_seconds) > 1e-3:
            print(f"{jd!r}: ours {line}, astropy {ref.isot}")
            ok = False
    print(f"{len(dates)} dates compared")
    return julian_calendar_dates(Time, rng) and ok


JULIAN_MONTHS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def julian_day_count(y, m, d):
    """Days of the proleptic Julian calendar (a leap day every fourth year,
    year 0 and the negative years included) from a fixed day before -4800."""
    n = 365 * (y + 4800) + (y + 4800 + 3) // 4
    n += sum(JULIAN_MONTHS[:m - 1]) + (1 if m > 2 and y % 4 == 0 else 0)
    return n + d


def julian_calendar_dates(Time, rng):
    """Dates before 1582-10-15 are Julian-calendar dates. astropy counts in
    the Gregorian calendar throughout, so it gives the anchor (Gregorian
    1582-10-15 is Julian 1582-10-05) and the dates of the third century,
    where the two calendars agree; the other days are counted from the
    anchor."""
    anchor = Time("1582-10-15T00:00:00", format="isot", scale="tt").jd
    dates = [(1582, 10, 4, 0), (1582, 10, 4, 43200), (1582, 10, 4, 86399), (1582, 2, 28, 7),
             (1500, 2, 29, 0), (1500, 3, 1, 0), (1000, 2, 29, 21600), (333, 1, 27, 43200),
             (250, 5, 5, 43200), (200, 3, 1, 0), (299, 12, 31, 86000), (1, 1, 1, 0), (0, 2, 29, 3600),
             (-1, 12, 31, 80000), (-4, 2, 29, 64800), (-44, 3, 15, 43200), (-100, 3, 1, 0),
             (-4712, 1, 1, 43200), (-4712, 12, 31, 0)]
    for _ in range(200):
        y = int(rng.integers(-4711, 1582))
        m = int(rng.integers(1, 13))
        days = JULIAN_MONTHS[m - 1] + (1 if m == 2 and y % 4 == 0 else 0)
        dates.append((y, m, int(rng.integers(1, days + 1)), int(rng.integers(0, 86400))))
    lines = "".join(f"{y} {m} {d + s / 86400.0!r}\n" for y, m, d, s in dates)
    out = subprocess.run([TOOL, "jd"], input=lines, capture_output=True, text=True, check=True).stdout.split("\n")
    ok = True
    refs = []
    for (y, m, d, s), line in zip(dates, out):
        jd, day_number = (float(v) for v in line.split())
        ref = anchor + (julian_day_count(y, m, d) - julian_day_count(1582, 10, 5)) + s / 86400.0
        if (200, 3, 1) <= (y, m, d) <= (300, 2, 28):
            iso = f"{y:04d}-{m:02d}-{d:02d}T{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"
            direct = Time(iso, format="isot", scale="tt").jd
            if abs(direct - ref) > 1e-8:
                print(f"{iso}: astropy {direct!r}, counted {ref!r}")
                ok = False
        refs.append(ref)
        if abs(jd - ref) > 1e-8 or abs(day_number - (ref - 2415020.5)) > 1e-8:
            print(f"Julian calendar {y}-{m}-{d} + {s} s: ours {jd!r}, expected {ref!r}")
            ok = False
    text = "".join(f"{v!r}\n" for v in refs)
    out = subprocess.run([TOOL, "calendar"], input=text, capture_output=True, text=True, check=True).stdout.split("\n")
    for (y, m, d, s), line in zip(dates, out):
        cy, cm, cday = line.split()[:3]
        if (int(cy), int(cm)) != (y, m) or abs(float(cday) - (d + s / 86400.0)) > 1e-8:
            print(f"Julian calendar {y}-{m}-{d} + {s} s: ours back {line}")
            ok = False
    print(f"{len(dates)} Julian-calendar dates compared")
    return ok


def main():
    global TOOL
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    TOOL = sys.argv[2]
    test = {"scipy_shift": scipy_shift, "scipy_transform": scipy_transform,
            "astropy_dates": astropy_dates}[sys.argv[1]]
    return 0 if test() else 1


if __name__ == "__main__":
    sys.exit(main())
