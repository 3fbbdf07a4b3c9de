"""What every peer script needs first: its outside tools, each named with the
Debian package that brings it. Peer tests find this module through the
PYTHONPATH that zylar_add_peer_test gives them.

    import peer_support
    peer_support.require("numpy", "astropy", "fitsverify")

require() ends the script with one sentence on stderr (exit status 1) when any
of them is missing, before the script imports them, so that a machine
without a tool gives that sentence rather than a traceback.
"""
import importlib.util
import os
import shutil
import sys
import tempfile

# Python modules, imported by Debian's /usr/bin/python3.
MODULES = {
    "numpy": "python3-numpy",
    "scipy": "python3-scipy",
    "astropy": "python3-astropy",
    "ccdproc": "python3-ccdproc",
    "PIL": "python3-pil",
    "cv2": "python3-opencv",
    "photutils": "python3-photutils",
}

# Programs found on PATH.
PROGRAMS = {
    "fitsverify": "fitsverify",
    "pngcheck": "pngcheck",
    "tiffinfo": "libtiff-tools",
    "tiffdump": "libtiff-tools",
    "tiffcp": "libtiff-tools",
    "raw2tiff": "libtiff-tools",
    "djpeg": "libjpeg-turbo-progs",
    "cjpeg": "libjpeg-turbo-progs",
}


def scratch():
    """The folder a peer writes in: the test's scratch folder, else the
    system's temporary folder (when a script is run by hand)."""
    return os.environ.get("ZYLAR_TEST_TMP") or tempfile.gettempdir()


def missing(names):
    """(name, Debian package) of each of names this machine lacks."""
    out = []
    for name in names:
        if name in MODULES:
            try:
                found = importlib.util.find_spec(name) is not None
            except (ImportError, ValueError):
                found = False
            if not found:
                out.append((name, MODULES[name]))
        elif name in PROGRAMS:
            if shutil.which(name) is None:
                out.append((name, PROGRAMS[name]))
        else:
            raise ValueError("peer_support knows no tool named %r" % name)
    return out


def require(*names):
    lacking = missing(names)
    if not lacking:
        return
    script = os.path.basename(sys.argv[0])
    tools = ", ".join("%s (Debian package %s)" % pair for pair in lacking)
    packages = " ".join(sorted({package for _, package in lacking}))
    sys.stderr.write("%s cannot run: missing %s; install with apt-get install %s "
                     "or bash scripts/install-deps.sh test.\n" % (script, tools, packages))
    sys.exit(1)


def fitsverify_errors(path):
    """None when fitsverify finds no error in the FITS file at path, else its
    report."""
    import re
    import subprocess
    report = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", report)
    return None if m is not None and int(m.group(2)) == 0 else report
