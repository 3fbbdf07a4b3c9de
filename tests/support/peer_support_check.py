"""Every peer script, run where its outside tools are missing, fails with one
line that names the Debian packages to install, never with a traceback.

Each script runs with its Python modules out of reach (python3 -S leaves out
Debian's dist-packages) and an empty PATH (no outside programs); a second run
keeps the modules and only empties PATH, for the scripts that call programs.
Every script in a <module>/tests/peer/ folder must be in the table.

usage: peer_support_check.py SOURCE_ROOT
"""
import glob
import os
import subprocess
import sys

ROOT = sys.argv[1]
NO_PROGRAMS = os.path.join(os.environ.get("ZYLAR_TEST_TMP") or "/nonexistent", "empty-path")

# script, its arguments, packages named without modules, packages named
# without programs only (None: it calls no programs).
CASES = [
    ("engine/tests/peer/calibration_ccdproc.py", ["TOOL"],
     ["python3-numpy", "python3-astropy", "python3-ccdproc"], None),
    ("engine/tests/peer/camera_transfer_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy"], None),
    ("engine/tests/peer/demosaic_numpy.py", ["TOOL"], ["python3-numpy"], None),
    ("engine/tests/peer/demosaic_opencv.py", ["TOOL"], ["python3-numpy", "python3-opencv"], None),
    ("engine/tests/peer/files_outside_tools.py", ["TOOL"],
     ["python3-numpy", "python3-pil", "python3-astropy", "pngcheck"],
     ["pngcheck", "libtiff-tools", "libjpeg-turbo-progs"]),
    ("engine/tests/peer/filters_opencv.py", ["TOOL"], ["python3-numpy", "python3-opencv"], None),
    ("engine/tests/peer/fits_astropy.py", ["load", "TOOL"], ["python3-numpy", "python3-astropy", "fitsverify"],
     ["fitsverify"]),
    ("engine/tests/peer/geometry_scipy.py", ["scipy_shift", "TOOL"],
     ["python3-numpy", "python3-scipy", "python3-astropy"], None),
    ("engine/tests/peer/normal_quantile_scipy.py", ["TOOL"], ["python3-scipy"], None),
    ("engine/tests/peer/stack_numpy.py", ["TOOL"], ["python3-numpy"], None),
    ("camera-control/tests/peer/centroid_photutils.py", ["PROGRAM"],
     ["python3-numpy", "python3-astropy", "python3-photutils"], None),
    ("camera-control/tests/peer/series_astropy.py", ["PROGRAM"],
     ["python3-numpy", "python3-astropy", "fitsverify"], ["fitsverify"]),
    ("docview/tests/peer/contrast_numpy.py", ["TOOL"], ["python3-numpy"], None),
    ("app/docshell/tests/peer/autosave_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy", "fitsverify"],
     ["fitsverify"]),
    ("docview/tests/peer/history_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy", "fitsverify"],
     ["fitsverify"]),
    ("docview/tests/peer/timing_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy"], None),
    ("processing/tests/peer/crop_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy", "fitsverify"],
     ["fitsverify"]),
    ("processing/stacking/tests/peer/stack_numpy.py", ["TOOL"],
     ["python3-numpy", "python3-scipy", "python3-astropy"], None),
    ("processing/tests/peer/stretch_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy"], None),
    ("processing/tests/peer/raw_parity_astropy.py", ["TOOL"], ["python3-numpy", "python3-astropy"], None),
    ("plugins/common/tests/peer/colour_numpy.py", ["TOOL"], ["python3-numpy"], None),
    ("plugins/vistrel2/tests/peer/readout_numpy.py", ["--check", "GOLDENS"], ["python3-numpy"], None),
]

failures = []


def expect_one_sentence(script, flags, args, packages):
    os.makedirs(NO_PROGRAMS, exist_ok=True)
    r = subprocess.run(["/usr/bin/python3"] + flags + [os.path.join(ROOT, script)] + args,
                       capture_output=True, text=True, env=dict(os.environ, PATH=NO_PROGRAMS), timeout=60)
    what = "%s %s" % (" ".join(flags), script)
    lines = r.stderr.strip().split("\n")
    if r.returncode != 1:
        failures.append("%s: exit status %d, not 1" % (what, r.returncode))
    if len(lines) != 1 or "Traceback" in r.stderr:
        failures.append("%s: not one line:\n%s" % (what, r.stderr))
    for p in packages:
        if p not in r.stderr:
            failures.append("%s: %s not named in %r" % (what, p, r.stderr))
    print("%-32s %s" % (what, lines[-1] if lines else ""))


listed = {c[0] for c in CASES}
scripts = {os.path.relpath(f, ROOT)
           for pattern in ("*/tests/peer/*.py", "*/*/tests/peer/*.py")
           for f in glob.glob(os.path.join(glob.escape(ROOT), pattern))}
if scripts != listed:
    failures.append("peer scripts not in this table: %s" % sorted(scripts ^ listed))
for script, args, without_modules, without_programs in CASES:
    expect_one_sentence(script, ["-S"], args, without_modules)
    if without_programs:
        expect_one_sentence(script, [], args, without_programs)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
