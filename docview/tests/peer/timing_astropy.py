#!/usr/bin/python3
"""astropy writes a table of DATE-OBS, TIME-OBS, UT and exposure keywords into
FITS headers; the document reads each file's observation time and exposure.
Where a date and a time are found, the days since 1970-01-01 0h agree with
astropy's Time to 1e-8 days; the flags (1 date, 2 time, 4 exposure) are those
of each row, and garbled dates give no date."""

import os
import subprocess
import sys

import peer_support

peer_support.require("numpy", "astropy")
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402
from astropy.time import Time  # noqa: E402

TOOL = sys.argv[1]
EPOCH = Time("1970-01-01T00:00:00", format="isot", scale="tai")

# keywords written, expected flags, the instant astropy reads (None: no
# date and time), the exposure expected (None: none)
CASES = [
    ({"DATE-OBS": "2005-03-04T01:02:03.5", "EXPTIME": 30.0}, 7, "2005-03-04T01:02:03.5", 30.0),
    ({"DATE-OBS": "2005-03-04T01:02:03.5"}, 3, "2005-03-04T01:02:03.5", None),
    ({"DATE-OBS": "2005-03-04", "TIME-OBS": "01:02:03.5", "EXPTIME": 12.5}, 7, "2005-03-04T01:02:03.5", 12.5),
    # the day-first form; its two-digit year is of the 1900s
    ({"DATE-OBS": "04/03/05", "TIME-OBS": "23:59:59.25"}, 3, "1905-03-04T23:59:59.25", None),
    ({"DATE-OBS": "04/03/2005", "TIME-OBS": "12:00:00"}, 3, "2005-03-04T12:00:00", None),
    # without TIME-OBS the time comes from UT
    ({"DATE-OBS": "2005-03-04", "UT": "22:30:15"}, 3, "2005-03-04T22:30:15", None),
    ({"DATE-OBS": "1999-12-31T23:59:59.9", "EXPOSURE": 120}, 7, "1999-12-31T23:59:59.9", 120.0),
    ({"DATE-OBS": "2024-02-29T12:34:56.789", "FEXPTIME": 0.001}, 7, "2024-02-29T12:34:56.789", 0.001),
    ({"DATE-OBS": "1969-07-20T20:17:40"}, 3, "1969-07-20T20:17:40", None),
    ({"DATE-OBS": "2100-03-01T00:00:00"}, 3, "2100-03-01T00:00:00", None),
    # a date alone, and garbled ones: no date
    ({"DATE-OBS": "2005-03-04", "EXPTIME": 5}, 5, None, 5.0),
    ({"DATE-OBS": "2005-13-45", "TIME-OBS": "01:02:03"}, 2, None, None),
    ({"DATE-OBS": "garbage", "EXPTIME": 1.5}, 4, None, 1.5),
    ({"DATE-OBS": "2005-03"}, 0, None, None),
    ({"DATE-OBS": ""}, 0, None, None),
    ({"DATE-OBS": "2005-03-04", "TIME-OBS": "01:02:1e30"}, 1, None, None),
    ({"DATE-OBS": "2005-03-04", "TIME-OBS": "01:02"}, 1, None, None),
    ({"DATE-OBS": "2005-03-04", "EXPTIME": "abc"}, 1, None, None),
]

failures = []
folder = peer_support.scratch()
paths = []
for i, (keywords, _, _, _) in enumerate(CASES):
    header = fits.Header()
    for key, value in keywords.items():
        header[key] = value
    path = os.path.join(folder, f"timing {i}.fit")
    fits.PrimaryHDU(data=np.zeros((4, 4), dtype=np.int16), header=header).writeto(path, overwrite=True)
    paths.append(path)

run = subprocess.run([TOOL, "timing"] + paths, capture_output=True, text=True,
                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
lines = run.stdout.splitlines()
if run.returncode != 0 or len(lines) != len(CASES):
    print(f"tool failed ({run.returncode}): {run.stderr}{run.stdout}")
    sys.exit(1)

for (keywords, flags, instant, exposure), line in zip(CASES, lines):
    fields = line.split()
    if len(fields) != 3:
        failures.append(f"{keywords}: {line!r}")
        continue
    if int(fields[0]) != flags:
        failures.append(f"{keywords}: flags {fields[0]}, expected {flags}")
    if instant is None:
        if fields[1] != "-":
            failures.append(f"{keywords}: a date {fields[1]} where none is expected")
    else:
        days = (Time(instant, format="isot", scale="tai") - EPOCH).jd
        if fields[1] == "-" or abs(float(fields[1]) - days) > 1e-8:
            failures.append(f"{keywords}: days {fields[1]}, astropy {days!r}")
    if exposure is None:
        if fields[2] != "-":
            failures.append(f"{keywords}: exposure {fields[2]} where none is expected")
    elif fields[2] == "-" or abs(float(fields[2]) - float(np.float32(exposure))) > 1e-7 * exposure:
        failures.append(f"{keywords}: exposure {fields[2]}, expected {np.float32(exposure)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
