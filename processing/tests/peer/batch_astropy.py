#!/usr/bin/python3
"""Three seeded star fields (256 x 256) go through the Batch Process dialog
with Flip, Mirror and Stretch, once as 16-bit integers and once as IEEE
floats: astropy reads every output as numpy's flipud, fliplr and the default
stretch (linear from 0 to the largest pixel into 0..255) of the frame, with
one HISTORY line per command and SWMODIFY once, and fitsverify finds no
error in any of them."""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "fitsverify")
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

TOOL = sys.argv[1]
folder = peer_support.scratch()
source = os.path.join(folder, "lights ü")
os.makedirs(source, exist_ok=True)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ZYLAR_REGISTRY_DIR=os.path.join(folder, "registry"))

# Sky, read noise and Gaussian stars, seeded; within 16-bit signed range.
rng = np.random.default_rng(1)
size = 256
yy, xx = np.mgrid[0:size, 0:size]
frames = []
for i in range(3):
    sky = 1000.0 + rng.normal(0.0, 10.0, (size, size))
    for _ in range(60):
        x0, y0 = rng.uniform(0, size, 2)
        peak = rng.uniform(200, 20000)
        sky += peak * np.exp(-((xx - x0) ** 2 + (yy - y0) ** 2) / (2 * 1.3 ** 2))
    data = np.clip(sky, 0, 32000).astype(np.int16)
    path = os.path.join(source, "light_%05d.fit" % (i + 1))
    fits.PrimaryHDU(data=data).writeto(path, overwrite=True)
    frames.append((path, data))

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


for size_format, tolerance, bitpix in (("0", 1.0, 16), ("1", 1e-3, -32)):
    out = os.path.join(folder, "out %s" % size_format)
    os.makedirs(out, exist_ok=True)
    run = subprocess.run([TOOL, out + "/", size_format, "7,8,3"] + [p for p, _ in frames],
                         capture_output=True, text=True, env=env)
    if run.returncode != 0:
        print(f"tool failed ({run.returncode}): {run.stderr}")
        sys.exit(1)
    for path, data in frames:
        saved = os.path.join(out, os.path.basename(path))
        with fits.open(saved) as hdul:
            h = hdul[0].header
            check(h.get("BITPIX") == bitpix, f"{saved}: BITPIX {h.get('BITPIX')}")
            history = [str(v) for v in h.get("HISTORY", [])]
            for text in ("Edit Flip", "Edit Mirror", "Process Stretch"):
                check(history.count(text) == 1, f"{saved}: HISTORY {history}")
            check(len(str(h.get("SWMODIFY", "")).splitlines()) <= 1, f"{saved}: SWMODIFY {h.get('SWMODIFY')}")
            back = hdul[0].data.astype(np.float64)
        v = np.fliplr(np.flipud(data)).astype(np.float64)
        expected = np.clip(v * 255.0 / v.max(), 0, 255)
        worst = float(np.max(np.abs(back - expected))) if back.shape == expected.shape else float("inf")
        check(worst <= tolerance, f"{saved}: largest difference {worst}")
        report = peer_support.fitsverify_errors(saved)
        check(report is None, f"fitsverify: {report}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
