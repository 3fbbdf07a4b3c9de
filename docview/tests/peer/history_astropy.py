#!/usr/bin/python3
"""A FITS file written by astropy is opened as a document, takes two undoable
steps and is saved; astropy reads back every HISTORY line (the file's own and
one "Edit Flip" per step), SWMODIFY keeps the file's line and gains the
program's version once, the pixels are turned by 180 degrees, and fitsverify
finds no error in the file."""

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
source = os.path.join(folder, "m42 raw.fit")
saved = os.path.join(folder, "m42 steps.fit")
data = (np.arange(20 * 12, dtype=np.int16).reshape(12, 20) * 7) % 3000
header = fits.Header()
header["OBJECT"] = "M42"
header["SWMODIFY"] = "OtherSoft 1.0"
header["HISTORY"] = "made by astropy"
fits.PrimaryHDU(data=data, header=header).writeto(source)

run = subprocess.run([TOOL, "history", source, saved], capture_output=True, text=True,
                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
check(run.returncode == 0, f"tool failed ({run.returncode}): {run.stderr}")
version = run.stdout.strip()
check(bool(version) and "Edition Version" not in version, f"version text {version!r}")

if run.returncode == 0:
    with fits.open(saved) as hdul:
        h = hdul[0].header
        history = [str(v) for v in h["HISTORY"]]
        check(history == ["made by astropy", "Edit Flip", "Edit Flip"], f"HISTORY {history}")
        swmodify = [c.value for c in h.cards if c.keyword == "SWMODIFY"]
        check(swmodify == ["OtherSoft 1.0", version], f"SWMODIFY {swmodify}, expected the file's and {version!r}")
        check(h.get("OBJECT") == "M42", f"OBJECT {h.get('OBJECT')}")
        back = hdul[0].data.astype(np.int64)
        check(np.array_equal(back, data[::-1, ::-1].astype(np.int64)), "pixels are not turned by 180 degrees")

    report = subprocess.run(["fitsverify", saved], capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", report)
    check(m is not None and int(m.group(2)) == 0, "fitsverify: " + report)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
