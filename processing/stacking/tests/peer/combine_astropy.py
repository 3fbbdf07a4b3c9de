"""The Combine command on three FITS frames, each with its own OBJECT and
HISTORY lines: astropy reads the median result with the reference's (the
first frame's) keywords, none of the sources' HISTORY lines, exactly one
"Combine Images (Median)" line, SNAPSHOT 3 and EXPTIME 30 (a median
keeps the exposure of one frame), the
median pixels, and fitsverify finds no error in the file.

    combine_astropy.py COMBINE_PEER_TOOL
"""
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
rng = np.random.default_rng(7)
files, data = [], []
for i in range(3):
    img = rng.integers(100, 4000, size=(40, 64)).astype(np.uint16)
    h = fits.PrimaryHDU(img)
    h.header["OBJECT"] = "M 42" if i == 0 else "frame %d" % i
    h.header["EXPTIME"] = 30.0
    h.header["DATE-OBS"] = "2024-03-01T20:0%d:00" % i
    h.header["HISTORY"] = "source history %d" % i
    path = os.path.join(folder, "orion_%03d.fit" % (i + 1))
    h.writeto(path, overwrite=True)
    files.append(path)
    data.append(img.astype(np.float32))

result = os.path.join(folder, "combined.fit")
run = subprocess.run([TOOL, "--method", "2", "--out", result, *files], capture_output=True, text=True, timeout=120)
if run.returncode != 0:
    sys.exit("tool failed: " + run.stdout + run.stderr)
check("title orion_00X" in run.stdout, "title: " + run.stdout)

with fits.open(result) as hdul:
    hdr = hdul[0].header
    back = hdul[0].data
    check(hdr.get("OBJECT") == "M 42", "OBJECT %r" % hdr.get("OBJECT"))
    history = [str(h) for h in hdr.get("HISTORY", [])]
    check(not any("source history" in h for h in history), "source HISTORY kept: %r" % history)
    check(sum(1 for h in history if "Combine Images (Median)" in h) == 1, "history: %r" % history)
    check(hdr.get("SNAPSHOT") == 3, "SNAPSHOT %r" % hdr.get("SNAPSHOT"))
    check(abs(float(hdr.get("EXPTIME", -1)) - 30.0) < 1e-3, "EXPTIME %r" % hdr.get("EXPTIME"))
    check(back is not None and np.allclose(back, np.median(np.stack(data), axis=0)), "median pixels differ")

report = subprocess.run(["fitsverify", result], capture_output=True, text=True, timeout=60).stdout
m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", report)
check(m is not None and int(m.group(2)) == 0, "fitsverify: " + report)

if failures:
    print("\n".join(failures))
    sys.exit(1)
