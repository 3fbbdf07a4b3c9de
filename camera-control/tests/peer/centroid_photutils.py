"""Centroids of the camera wrapper against photutils' centroid_2dg.

Runs the simulator test that dumps a frame with its truth and the wrapper's
centroids, then fits each star with a 2-D Gaussian (photutils) on the same
frame: the wrapper, photutils and the truth agree within 0.1 pixel.

usage: centroid_photutils.py SIMULATOR_TEST_PROGRAM   (files go to $ZYLAR_TEST_TMP)
"""
import csv
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "photutils")

import numpy as np
from astropy.io import fits
from photutils.centroids import centroid_2dg

TOLERANCE = 0.1
HALF_BOX = 7


def main():
    program, out = sys.argv[1], os.path.join(peer_support.scratch(), "centroids")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, ZYLAR_CENTROID_PEER_DIR=out)
    subprocess.run([program, "--gtest_filter=Simulator.DumpsFramesForPeers"], check=True, env=env)
    failures = 0
    rows = list(csv.DictReader(open(os.path.join(out, "centroids.csv"), newline="")))
    if not rows:
        print("no stars in centroids.csv")
        return 1
    for row in rows:
        data = fits.getdata(os.path.join(out, row["frame"])).astype(float)
        tx, ty = float(row["truth_x"]), float(row["truth_y"])
        wx, wy = float(row["wrapper_x"]), float(row["wrapper_y"])
        cx, cy = int(round(tx)), int(round(ty))
        box = data[cy - HALF_BOX:cy + HALF_BOX + 1, cx - HALF_BOX:cx + HALF_BOX + 1]
        box = box - np.median(data)
        px, py = centroid_2dg(box)
        px += cx - HALF_BOX
        py += cy - HALF_BOX
        for name, (ax, ay), (bx, by) in (("wrapper-photutils", (wx, wy), (px, py)),
                                          ("photutils-truth", (px, py), (tx, ty)),
                                          ("wrapper-truth", (wx, wy), (tx, ty))):
            if abs(ax - bx) > TOLERANCE or abs(ay - by) > TOLERANCE:
                print(f"{name}: ({ax:.3f}, {ay:.3f}) vs ({bx:.3f}, {by:.3f}) for the star at ({tx}, {ty})")
                failures += 1
        print(f"star ({tx}, {ty}): wrapper ({wx:.3f}, {wy:.3f}), photutils ({px:.3f}, {py:.3f})")
    print(f"{len(rows) * 3 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
