"""astropy reads the frames the program autosaved as they arrived from the
camera library: 16-bit data equal to the library's ramps, the screen-stretch
keywords (CSTRETCH for a preset, none for Manual; CBLACK and CWHITE) and the
exposure keywords; fitsverify finds no error in them."""
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "fitsverify")

import numpy as np
from astropy.io import fits


def ramp(seed, plane, i):
    return (seed * 30011 + plane * 7001 + i * 613) % 65536


def main():
    tool = sys.argv[1]
    folder = os.path.join(peer_support.scratch(), "autosave ü.d")
    run = subprocess.run([tool, folder], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    seeds = [int(s) for s in run.stdout.split()]
    problems = []
    for name, seed, manual in (("mono_0001.fit", seeds[0], False), ("manual_0002.fit", seeds[1], True)):
        path = os.path.join(folder, name)
        with fits.open(path) as hdul:
            hdr = hdul[0].header
            if hdr["BITPIX"] != 16:
                problems.append(f"{name}: BITPIX {hdr['BITPIX']}")
            want = np.array([ramp(seed, 0, i) for i in range(40 * 30)], dtype=np.float64).reshape(30, 40)
            got = np.asarray(hdul[0].data, dtype=np.float64)
            if got.shape != want.shape or not np.array_equal(got, want):
                problems.append(f"{name}: pixels differ from the library's frame")
            if manual:
                if "CSTRETCH" in hdr:
                    problems.append(f"{name}: CSTRETCH {hdr['CSTRETCH']} for Manual levels")
                if (hdr.get("CBLACK"), hdr.get("CWHITE")) != (100, 30000):
                    problems.append(f"{name}: levels {hdr.get('CBLACK')}..{hdr.get('CWHITE')}")
            else:
                if hdr.get("CSTRETCH") != "Medium":
                    problems.append(f"{name}: CSTRETCH {hdr.get('CSTRETCH')}")
                if not (isinstance(hdr.get("CBLACK"), int) and isinstance(hdr.get("CWHITE"), int)
                        and hdr["CBLACK"] < hdr["CWHITE"]):
                    problems.append(f"{name}: levels {hdr.get('CBLACK')}..{hdr.get('CWHITE')}")
            if abs(hdr.get("EXPTIME", -1) - 2.5) > 1e-9:
                problems.append(f"{name}: EXPTIME {hdr.get('EXPTIME')}")
            if hdr.get("DATE-OBS", "")[:19] != "2023-11-14T22:13:20":
                problems.append(f"{name}: DATE-OBS {hdr.get('DATE-OBS')}")
            if abs(hdr.get("CCD-TEMP", 0) + 10.25) > 1e-9:
                problems.append(f"{name}: CCD-TEMP {hdr.get('CCD-TEMP')}")
            if not str(hdr.get("SWCREATE", "")).startswith("Zylar QX Parvo"):
                problems.append(f"{name}: SWCREATE {hdr.get('SWCREATE')}")
        verify = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True)
        if verify.returncode != 0 or "verification OK" not in verify.stdout:
            problems.append(f"{name}: fitsverify: {verify.stdout.strip()} {verify.stderr.strip()}")
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("autosaved frames read back by astropy and passed by fitsverify")


if __name__ == "__main__":
    main()
