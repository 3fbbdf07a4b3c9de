#!/usr/bin/python3
"""The three Combine Color pixel formulas written again in numpy, in float32
with the same constants (cube roots as np.power(x, 1/3)), on the seeded
64 x 64 channels, offsets, scale factors and pedestal that colour_peer_tool
writes: each of our outputs agrees to 1e-5 of the largest output.

The formulas are functions of the planes (rgb, lrgb_rgb, lrgb_lab) so that
the benchmark can time the same numpy code (bench/colour_combine_numpy.py)."""

import os
import subprocess
import sys

import peer_support


def _store_non_negative(np, v):
    return np.where(v >= 0, v, np.float32(0)).astype(np.float32)


def rgb(l, r, g, b, offL, offR, offG, offB, kR, kG, kB, ped):
    import numpy as np
    return [_store_non_negative(np, (c + o) * k + ped) for c, o, k in ((r, offR, kR), (g, offG, kG), (b, offB, kB))]


def lrgb_rgb(l, r, g, b, offL, offR, offG, offB, kR, kG, kB, ped):
    import numpy as np
    f32 = np.float32
    i = (((r + offR) * kR + (g + offG) * kG + (b + offB) * kB) * f32(0.33333334)).astype(f32)
    imax = max(f32(0), i.max())
    s = f32(np.sqrt(imax) * f32(0.5))
    with np.errstate(divide="ignore", invalid="ignore"):
        f = np.where(i > 0, (l + offL + s) / (i + s), f32(0)).astype(f32)
    return [_store_non_negative(np, (c + o) * k * f + ped) for c, o, k in ((r, offR, kR), (g, offG, kG), (b, offB, kB))]


def lrgb_lab(l, r, g, b, offL, offR, offG, offB, kR, kG, kB, ped):
    import numpy as np
    f32 = np.float32
    m = max(f32(0), ((r + offR) * kR).max(), ((g + offG) * kG).max(), ((b + offB) * kB).max())
    lmax = max(f32(0), (l + offL).max())
    q = f32(255) / m
    rr, gg, bb = (r + offR) * q * kR, (g + offG) * q * kG, (b + offB) * q * kB
    ll = (l + offL) / lmax
    x = (f32(0.412453) * rr + f32(0.357580) * gg + f32(0.180423) * bb) / f32(242.36629)
    y = (f32(0.212671) * rr + f32(0.715160) * gg + f32(0.072169) * bb) / f32(255)
    z = (f32(0.019334) * rr + f32(0.119193) * gg + f32(0.950227) * bb) / f32(277.6323)

    def fwd(t):
        with np.errstate(invalid="ignore"):
            return np.where(t > f32(0.008856), np.power(t, 1 / 3), f32(7.787) * t + f32(0.13793103)).astype(f32)

    with np.errstate(invalid="ignore"):
        fl = np.where(ll >= f32(0.008856), np.power(ll, 1 / 3), f32(7.787) * ll + f32(0.13793103)).astype(f32)
    d = fl - fwd(y)
    fx2, fz2 = fwd(x) + d, fwd(z) + d

    def inv(t):
        return np.where(t > f32(0.206893), t * t * t, (t - f32(0.13793103)) / f32(7.787)).astype(f32)

    x2, z2 = inv(fx2) * f32(0.950456), inv(fz2) * f32(1.088754)
    red = np.minimum(f32(3.240479) * x2 - f32(1.537150) * ll - f32(0.498535) * z2, f32(1))
    green = np.minimum(f32(-0.969256) * x2 + f32(1.875992) * ll + f32(0.041556) * z2, f32(1))
    blue = np.minimum(f32(0.055648) * x2 - f32(0.204043) * ll + f32(1.057311) * z2, f32(1))
    lit = (r > 0) & (g > 0) & (b > 0) & (l > 0)
    out = []
    for c in (red, green, blue):
        v = (lmax * c + ped).astype(f32)
        out.append(np.where(lit & (v > 0), v, f32(0)).astype(f32))
    return out


def main():
    peer_support.require("numpy")
    import numpy as np

    tool = sys.argv[1]
    folder = peer_support.scratch()
    run = subprocess.run([tool, "formulas", folder], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"tool failed ({run.returncode}): {run.stderr}")
        return 1

    def plane(name):
        return np.fromfile(os.path.join(folder, name + ".f32"), dtype="<f4")

    channels = [plane("in_" + c) for c in "lrgb"]
    setup = [np.float32(v) for v in open(os.path.join(folder, "setup.txt")).read().split()]
    failures = []
    for name, formula in (("rgb", rgb), ("lrgb_rgb", lrgb_rgb), ("lrgb_lab", lrgb_lab)):
        expected = formula(*channels, *setup)
        ours = [plane(f"{name}_{c}") for c in "rgb"]
        top = max(float(e.max()) for e in expected)
        for c, e, o in zip("rgb", expected, ours):
            worst = float(np.max(np.abs(e.astype(np.float64) - o.astype(np.float64))))
            if not (top > 0 and worst <= 1e-5 * top):
                failures.append(f"{name} {c}: largest difference {worst} against largest output {top}")
        if name == "lrgb_lab":
            limit = float(np.max(channels[0] + setup[0])) + float(setup[-1]) + 1e-3
            if not all(float(o.max()) <= limit for o in ours):
                failures.append("an L*a*b output above Lmax + pedestal")
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
