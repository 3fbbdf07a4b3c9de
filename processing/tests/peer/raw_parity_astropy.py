#!/usr/bin/python3
"""A seeded RGGB frame (a star field on sky, channel weights 0.9, 1.0 and 0.7,
with noise) is written by astropy four times, once for each parity of
(XORGSUBF, YORGSUBF), and converted by the Convert Raw to Color dialog's
processing through "Vistrel Pro Fast" and "Vistrel Pro High Quality":
exactly one parity gives the weights back as mean red/green and blue/green
within 2 %, the same for both types; the other three do not. The colour
mosaic conversion applies its own channel factors (0.958, 0.983, 1.055) on
top of the scales, so the expected ratios are 0.9 x 0.958 / 0.983 and
0.7 x 1.055 / 0.983."""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy")
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

TOOL = sys.argv[1]
folder = peer_support.scratch()
size = 256
rng = np.random.default_rng(11)
yy, xx = np.mgrid[0:size, 0:size].astype(np.float64)
base = np.full((size, size), 1000.0)
for _ in range(60):
    x, y = rng.uniform(10, size - 10, 2)
    base += rng.uniform(500, 20000) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * 1.3 ** 2))
cfa = np.empty_like(base)
cfa[0::2, 0::2] = base[0::2, 0::2] * 0.9
cfa[0::2, 1::2] = base[0::2, 1::2] * 1.0
cfa[1::2, 0::2] = base[1::2, 0::2] * 1.0
cfa[1::2, 1::2] = base[1::2, 1::2] * 0.7
cfa += rng.normal(0, 5, cfa.shape)
raw = np.clip(np.rint(cfa), 0, 32767).astype(np.int16)

failures = []
for camera in (2, 3):
    good = []
    for px in (0, 1):
        for py in (0, 1):
            source = os.path.join(folder, f"cfa {px}{py}.fit")
            saved = os.path.join(folder, f"rgb {camera} {px}{py}.fit")
            header = fits.Header()
            header["XORGSUBF"] = px
            header["YORGSUBF"] = py
            fits.PrimaryHDU(data=raw, header=header).writeto(source, overwrite=True)
            run = subprocess.run([TOOL, "raw", source, saved, str(camera)], capture_output=True, text=True,
                                 env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            if run.returncode != 0:
                failures.append(f"camera {camera} parity {px}{py}: tool failed ({run.returncode}) {run.stderr}")
                continue
            with fits.open(saved) as hdul:
                rgb = hdul[0].data.astype(np.float64)
            if rgb.shape != (3, size, size):
                failures.append(f"camera {camera} parity {px}{py}: shape {rgb.shape}")
                continue
            inner = rgb[:, 4:-4, 4:-4]
            r, g, b = (float(inner[i].mean()) for i in range(3))
            want_rg, want_bg = 0.9 * 0.958 / 0.983, 0.7 * 1.055 / 0.983
            if abs(r / g / want_rg - 1) <= 0.02 and abs(b / g / want_bg - 1) <= 0.02:
                good.append((px, py))
    if len(good) != 1:
        failures.append(f"camera {camera}: parities matching the weights {good}")
    else:
        print(f"camera {camera}: parity {good[0]}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
