"""ccdproc as a second opinion on the calibration masters and calibration.

Small seeded FITS frames (16-bit, as cameras write them) go through the
engine's master build and calibration (zylar_stack_tool master / calibrate);
ccdproc's combine, subtract_dark and flat_correct on the same files must
agree within rtol 1e-6 (the engine works in float32, ccdproc in float64).

usage: calibration_ccdproc.py TOOL   (files go to $ZYLAR_TEST_TMP)
"""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "ccdproc")

import numpy as np
from astropy import units as u
from astropy.io import fits
from astropy.nddata import CCDData
import ccdproc

RTOL = 1e-6
ATOL = 1e-3  # values near 0 after the pedestal's clipping


def run(tool, args):
    r = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("tool failed: %s\n%s" % (" ".join(map(str, args[:3])), r.stderr))


def write16(path, data, instrume=None):
    hdu = fits.PrimaryHDU(np.clip(np.round(data), 0, 65535).astype(np.uint16))
    if instrume:
        hdu.header["INSTRUME"] = instrume
    hdu.writeto(path, overwrite=True)
    return path


def ccd(path):
    return CCDData(fits.getdata(path).astype(np.float64), unit="adu")


def main():
    tool, work = sys.argv[1], os.path.join(peer_support.scratch(), "calibration")
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(77)
    h, w = 48, 64
    yy, xx = np.mgrid[0:h, 0:w]
    vignette = 1.0 - 0.3 * (((xx - w / 2) / w) ** 2 + ((yy - h / 2) / h) ** 2)
    hot = rng.random((h, w)) < 0.01
    dark_level = 300 + 2000 * hot

    def frames(name, n, make):
        return [write16(os.path.join(work, "%s_%d.fit" % (name, i)), make(i)) for i in range(n)]

    darks = frames("dark", 5, lambda i: dark_level + rng.normal(0, 8, (h, w)))
    darkflats = frames("darkflat", 4, lambda i: 250 + rng.normal(0, 6, (h, w)))
    flats = frames("flat", 5, lambda i: 250 + 20000 * vignette * (1 + 0.02 * i) + rng.normal(0, 40, (h, w)))
    sky = 1500 + 400 * rng.random((h, w))
    lights = [write16(os.path.join(work, "light_%d.fit" % i),
                      dark_level + sky * vignette + rng.normal(0, 20, (h, w)),
                      instrume=("KavroVistrel" if i == 1 else None)) for i in range(3)]
    failures = 0

    def check(name, got, want):
        nonlocal failures
        ok = np.allclose(got, want, rtol=RTOL, atol=ATOL)
        worst = float(np.max(np.abs(got - want) / np.maximum(np.abs(want), 1e-30)))
        print("%s %s (largest relative difference %.2e)" % ("ok  " if ok else "FAIL", name, worst))
        failures += 0 if ok else 1

    # Masters on their own: average and median.
    for median, method in ((0, "average"), (1, "median")):
        out = os.path.join(work, "master_%s.fits" % method)
        run(tool, ["master", median, 0, out] + darks)
        want = ccdproc.combine([ccd(p) for p in darks], method=method).data
        check("dark master by %s" % method, fits.getdata(out).astype(np.float64), want)

    # Whole calibration, with and without darks for flats, both methods.
    for median, method in ((0, "average"), (1, "median")):
        for use_darkflats in (True, False):
            outdir = os.path.join(work, "cal_%s_%d" % (method, use_darkflats))
            os.makedirs(outdir, exist_ok=True)
            df = darkflats if use_darkflats else []
            run(tool, ["calibrate", median, outdir, len(df), len(darks), len(flats)] + df + darks + flats + lights)
            mdark = ccdproc.combine([ccd(p) for p in darks], method=method)
            mflat = ccdproc.combine([ccd(p) for p in flats], method=method)
            if median:
                # A median flat set is scaled to the first frame's level over the
                # central window first (pixels positive in both).
                first = ccd(flats[0]).data
                scaled = []
                for p in flats:
                    d = ccd(p).data
                    r0, r1, c0, c1 = h // 4, 3 * h // 4, w // 4, 3 * w // 4
                    a, b = first[r0:r1, c0:c1], d[r0:r1, c0:c1]
                    m = (a > 0) & (b > 0)
                    scaled.append(CCDData(d * (a[m].sum() / b[m].sum()), unit="adu"))
                mflat = ccdproc.combine(scaled, method="median")
            dark_for_flat = ccdproc.combine([ccd(p) for p in df], method=method) if df else mdark
            flat = ccdproc.subtract_dark(mflat, dark_for_flat, dark_exposure=1 * u.s, data_exposure=1 * u.s)
            norm = flat.data[h // 4:3 * h // 4, w // 4:3 * w // 4].mean()
            for i, light in enumerate(lights):
                cal = ccdproc.subtract_dark(ccd(light), mdark, dark_exposure=1 * u.s, data_exposure=1 * u.s)
                cal = ccdproc.flat_correct(cal, flat, norm_value=norm)
                pedestal = 1000 if i == 1 else 100
                want = np.clip(cal.data + pedestal, 0, None)
                path = os.path.join(outdir, "cal_%03d.fits" % i)
                got = fits.getdata(path).astype(np.float64)
                check("calibrated light %d, %s masters, darks for flats %s" % (i, method, use_darkflats), got, want)
                if fits.getheader(path).get("PEDESTAL") != -pedestal:
                    print("FAIL PEDESTAL of light %d: %r" % (i, fits.getheader(path).get("PEDESTAL")))
                    failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
