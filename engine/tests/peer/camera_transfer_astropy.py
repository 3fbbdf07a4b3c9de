"""astropy reads back a camera frame saved by the engine: DATE-OBS (a date
after 2038), EXPTIME rounded to milliseconds and the 16-bit ramp pixels."""
import os
import subprocess
import sys
from datetime import datetime, timezone

import peer_support

peer_support.require("numpy", "astropy")

import numpy as np
from astropy.io import fits


def ramp(seed, plane, i):
    return (seed * 30011 + plane * 7001 + i * 613) % 65536


def main():
    tool = sys.argv[1]
    out_dir = peer_support.scratch()
    path = os.path.join(out_dir, "camera_transfer_peer.fits")
    if os.path.exists(path):
        os.remove(path)
    subprocess.run([tool, path], check=True)
    with fits.open(path) as hdul:
        hdr = hdul[0].header
        data = hdul[0].data
        start = datetime.fromtimestamp(2200000000, tz=timezone.utc)
        expected = start.strftime("%Y-%m-%dT%H:%M:%S") + ".35"
        assert hdr["DATE-OBS"] == expected, (hdr["DATE-OBS"], expected)
        assert "TIME-OBS" not in hdr
        assert abs(hdr["EXPTIME"] - 1.235) < 1e-9, hdr["EXPTIME"]
        assert abs(hdr["EXPOSURE"] - 1.235) < 1e-9, hdr["EXPOSURE"]
        assert abs(hdr["CCD-TEMP"] + 12.5) < 1e-9, hdr["CCD-TEMP"]
        assert "SET-TEMP" not in hdr
        assert hdr["FILTER"] == "L", hdr["FILTER"]
        assert hdr["IMAGETYP"] == "Light Frame", hdr["IMAGETYP"]
        assert data.shape == (12, 16), data.shape
        want = np.array([ramp(7, 0, i) for i in range(16 * 12)], dtype=np.float64).reshape(12, 16)
        got = np.asarray(data, dtype=np.float64)
        assert np.array_equal(got, want), np.argwhere(got != want)[:5]
    print("camera frame keywords and pixels read back by astropy")


if __name__ == "__main__":
    main()
