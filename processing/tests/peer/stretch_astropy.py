#!/usr/bin/python3
"""A FITS image written by astropy is stretched with the Stretch dialog's
processing ("Max Pixel", 8-bit, linear) and saved as 32-bit floats: astropy
reads numpy's clip(v x 255 / max, 0, 255) within float rounding."""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy")
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

TOOL = sys.argv[1]
folder = peer_support.scratch()
source = os.path.join(folder, "m31 raw.fit")
saved = os.path.join(folder, "m31 stretched.fit")
rng = np.random.default_rng(7)
data = rng.integers(0, 30000, size=(40, 64)).astype(np.int16)
fits.PrimaryHDU(data=data).writeto(source)

run = subprocess.run([TOOL, "stretch", source, saved], capture_output=True, text=True,
                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
if run.returncode != 0:
    print(f"tool failed ({run.returncode}): {run.stderr}")
    sys.exit(1)
with fits.open(saved) as hdul:
    back = hdul[0].data.astype(np.float64)
v = data.astype(np.float64)
expected = np.clip(v * 255.0 / v.max(), 0, 255)
worst = float(np.max(np.abs(back - expected)))
if back.shape != expected.shape or worst > 1e-3:
    print(f"shape {back.shape}, largest difference {worst}")
    sys.exit(1)
print("ok")
