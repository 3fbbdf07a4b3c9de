#!/usr/bin/python3
"""Monochrome FITS channels written by astropy (a luminance binned 1 x 1, a
red binned 2 x 2 at half the size, green and blue; filters with names longer
than a card's value holds when joined) are combined by the Combine Color
dialog's run in LRGB and saved: astropy reads a 3 x 48 x 64 result, XBINNING
1 from the luminance, one HISTORY line "Color Combine" and a FILTER taken
from the joined filter names; fitsverify finds no error. An RGB run with the
filters Red, Green and none gives FILTER "Red+Green+(unknown)"."""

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


def channel(name, w, h, filt=None, binning=None):
    data = (rng.normal(300, 20, (h, w)) + (rng.random((h, w)) > 0.99) * 5000).astype(np.float32)
    hdu = fits.PrimaryHDU(data=data)
    if filt is not None:
        hdu.header["FILTER"] = filt
    if binning is not None:
        hdu.header["XBINNING"] = binning
        hdu.header["YBINNING"] = binning
    path = os.path.join(folder, name)
    hdu.writeto(path)
    return path


def run(*args):
    r = subprocess.run([TOOL, "combine", *args], capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(r.returncode == 0, f"tool failed ({r.returncode}): {r.stderr}")
    return r.returncode == 0


def verify(path):
    report = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", report)
    check(m is not None and int(m.group(2)) == 0, "fitsverify: " + report)


long_red = "Astrodon Tru-Balance Red E-series Gen 2 filter"
long_green = "Astrodon Tru-Balance Green E-series Gen 2 filter"
lum = channel("Star L.fit", 64, 48, "Luminance", 1)
red = channel("Star R.fit", 32, 24, long_red, 2)
green = channel("Star G.fit", 64, 48, long_green, 1)
blue = channel("Star B.fit", 64, 48, None, 1)
saved = os.path.join(folder, "Star LRGB.fit")
if run(saved, red, green, blue, lum):
    with fits.open(saved) as hdul:
        h = hdul[0].header
        check(hdul[0].data.shape == (3, 48, 64), f"shape {hdul[0].data.shape}")
        check(h.get("XBINNING") == 1 and h.get("YBINNING") == 1, f"binning {h.get('XBINNING')} {h.get('YBINNING')}")
        history = [str(v) for v in h.get("HISTORY", [])]
        check(history.count("Color Combine") == 1, f"HISTORY {history}")
        joined = long_red + "+" + long_green + "+(unknown)"
        filt = str(h.get("FILTER", ""))
        check(len(filt) > 0 and filt in joined, f"FILTER {filt!r}")
        check(np.isfinite(hdul[0].data).all() and float(hdul[0].data.max()) > 0, "pixels")
    verify(saved)

saved = os.path.join(folder, "Star RGB.fit")
if run(saved, channel("r.fit", 40, 30, "Red"), channel("g.fit", 40, 30, "Green"), channel("b.fit", 40, 30)):
    with fits.open(saved) as hdul:
        check(hdul[0].header.get("FILTER") == "Red+Green+(unknown)", f"FILTER {hdul[0].header.get('FILTER')}")
    verify(saved)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
