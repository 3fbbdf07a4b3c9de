"""astropy reads the series files that the program saved from the simulated
camera: the data equal the frames the simulator delivered, sample for
sample; EXPTIME, DATE-OBS, XBINNING and YBINNING, IMAGETYP and INSTRUME are
as the program writes them; fitsverify finds no error in any file.

Runs the program's series cases (tests/camera/CameraProgram_test.cpp) with
ZYLAR_SERIES_PEER_DIR set; each series folder holds its files, the frames
the simulator dumped (frames/) and manifest.csv, one line per file.

usage: series_astropy.py CAMERA_PROGRAM_TEST   (files go to $ZYLAR_TEST_TMP)
"""
import csv
import datetime
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy", "fitsverify")

import numpy as np
from astropy.io import fits

SERIES = ("light", "dark")


def start_of(header):
    """DATE-OBS as seconds since 1970 (UTC), or None."""
    text = header.get("DATE-OBS")
    if not isinstance(text, str):
        return None
    try:
        moment = datetime.datetime.fromisoformat(text)
    except ValueError:
        return None
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


def check(folder, row, problems):
    name = row["file"]
    path = os.path.join(folder, name)
    with fits.open(path) as hdul:
        header = hdul[0].header
        data = np.asarray(hdul[0].data, dtype=np.int64)
    with fits.open(os.path.join(folder, "frames", row["frame"])) as delivered:
        want = np.asarray(delivered[0].data, dtype=np.int64)
    if data.shape != want.shape or not np.array_equal(data, want):
        problems.append(f"{name}: data {data.shape} differ from the delivered {row['frame']} {want.shape}")
    if abs(float(header.get("EXPTIME", -1)) - float(row["exptime"])) > 1e-9:
        problems.append(f"{name}: EXPTIME {header.get('EXPTIME')}, not {row['exptime']}")
    binning = int(row["binning"])
    if (header.get("XBINNING"), header.get("YBINNING")) != (binning, binning):
        problems.append(f"{name}: binning {header.get('XBINNING')} x {header.get('YBINNING')}, not {binning}")
    if header.get("IMAGETYP") != row["type"]:
        problems.append(f"{name}: IMAGETYP {header.get('IMAGETYP')!r}, not {row['type']!r}")
    if header.get("INSTRUME") != row["instrume"]:
        problems.append(f"{name}: INSTRUME {header.get('INSTRUME')!r}, not {row['instrume']!r}")
    start = start_of(header)
    if start is None or not int(row["start_after"]) <= start < int(row["start_before"]) + 1:
        problems.append(f"{name}: DATE-OBS {header.get('DATE-OBS')!r} outside the series' run")
    verify = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True)
    if verify.returncode != 0 or "verification OK" not in verify.stdout:
        problems.append(f"{name}: fitsverify: {verify.stdout.strip()} {verify.stderr.strip()}")


def main():
    program = sys.argv[1]
    out = os.path.join(peer_support.scratch(), "series ü.d")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, ZYLAR_SERIES_PEER_DIR=out)
    cases = "CameraProgram.ALightSeriesAtBinning2FollowsTheHighestNumber:CameraProgram.ADarkSeriesIsTypedDark"
    subprocess.run([program, "--gtest_filter=" + cases], check=True, env=env, timeout=120)
    problems = []
    files = 0
    for series in SERIES:
        folder = os.path.join(out, series)
        with open(os.path.join(folder, "manifest.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        if not rows:
            problems.append(f"{series}: the manifest lists no file")
        for row in rows:
            check(folder, row, problems)
            files += 1
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{files} series files read back by astropy, equal to the delivered frames, passed by fitsverify")
    return 0


if __name__ == "__main__":
    sys.exit(main())
