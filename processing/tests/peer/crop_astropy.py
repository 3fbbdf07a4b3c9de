#!/usr/bin/python3
"""A 100 x 80 FITS image written by astropy is cropped to 41 x 21 pixels from
(10, 20) by the Crop dialog's processing and saved: astropy reads NAXIS1 41
and NAXIS2 21, exactly one HISTORY line "Edit Crop", the pixels of that
rectangle, and fitsverify finds no error in the file."""

import os
import re
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "fitsverify")
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

TOOL = sys.argv[1]
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


folder = peer_support.scratch()
source = os.path.join(folder, "m51 full.fit")
saved = os.path.join(folder, "m51 cropped.fit")
data = (np.arange(80 * 100, dtype=np.int32).reshape(80, 100) % 3001).astype(np.int16)
fits.PrimaryHDU(data=data).writeto(source)

left, top, width, height = 10, 20, 41, 21
run = subprocess.run([TOOL, "crop", source, saved, str(left), str(top), str(width), str(height)],
                     capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
check(run.returncode == 0, f"tool failed ({run.returncode}): {run.stderr}")

if run.returncode == 0:
    with fits.open(saved) as hdul:
        h = hdul[0].header
        check(h.get("NAXIS1") == width and h.get("NAXIS2") == height, f"NAXIS1 {h.get('NAXIS1')} NAXIS2 {h.get('NAXIS2')}")
        history = [str(v) for v in h.get("HISTORY", [])]
        check(history.count("Edit Crop") == 1, f"HISTORY {history}")
        back = hdul[0].data.astype(np.int64)
        check(np.array_equal(back, data[top:top + height, left:left + width].astype(np.int64)), "pixels differ")

    report = subprocess.run(["fitsverify", saved], capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", report)
    check(m is not None and int(m.group(2)) == 0, "fitsverify: " + report)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
