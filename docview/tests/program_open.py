#!/usr/bin/python3
"""Zylar_PV started offscreen with an image file on its command line opens
it: the program ends cleanly, named nothing as failed, and the file it
opened, titled by its name, is the newest entry of the recent-file list it
keeps in its registry. Runs in the test's scratch folder ($ZYLAR_TEST_TMP,
whose registry folder is $ZYLAR_REGISTRY_DIR). usage: program_open.py ZYLAR_PV"""

import os
import struct
import subprocess
import sys

program = sys.argv[1]
scratch = os.environ.get("ZYLAR_TEST_TMP") or sys.exit("run through zylar_scratch_run")
folder = os.path.join(scratch, "images ü.d")
registry = os.environ.get("ZYLAR_REGISTRY_DIR") or os.path.join(scratch, "registry")
os.makedirs(folder, exist_ok=True)
os.makedirs(registry, exist_ok=True)
# A runtime folder of its own: the single-instance channel lives there, so a
# program started by another test at the same time is not handed this file.
runtime = os.path.join(scratch, "run")
os.makedirs(runtime, mode=0o700, exist_ok=True)

# A 16 x 16 16-bit FITS image.
cards = ["SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
         "NAXIS1  =                   16", "NAXIS2  =                   16", "END"]
head = "".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii")
data = b"".join(struct.pack(">h", (i * 37) % 1000) for i in range(256)).ljust(2880, b"\0")
path = os.path.join(folder, "m42.fit")
with open(path, "wb") as f:
    f.write(head + data)

env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ZYLAR_EXIT_AFTER_MS="500", ZYLAR_REGISTRY_DIR=registry,
           XDG_RUNTIME_DIR=runtime)
run = subprocess.run([program, path], env=env, capture_output=True, text=True, timeout=45)
problems = []
if run.returncode != 0:
    problems.append(f"exit code {run.returncode}: {run.stderr}")

hive = ""
for name in os.listdir(registry):
    with open(os.path.join(registry, name), encoding="utf-8", errors="replace") as f:
        hive += f.read()
section = hive.split("Recent File List]", 1)
if len(section) != 2:
    problems.append("no recent-file list in the registry")
else:
    first = [line for line in section[1].splitlines() if line.lower().startswith('"file1"=')]
    if not first or not first[0].replace("\\\\", "\\").endswith('m42.fit"'):
        problems.append(f"File1 is {first}")
    if any(line.lower().startswith('"file2"=') for line in section[1].split("[", 1)[0].splitlines()):
        problems.append("more than one file was opened")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
