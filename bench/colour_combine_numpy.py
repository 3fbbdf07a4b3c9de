#!/usr/bin/python3
"""numpy's side of the Combine Color timing: the LRGB CIE L*a*b formula of
the numpy peer (processing/colour/tests/peer/formulas_numpy.py) on the planes
colour_combine_timing wrote; prints the median wall time of ROUNDS runs.

    colour_combine_numpy.py DIR SIZE ROUNDS"""
import importlib.util
import os
import statistics
import sys
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
spec = importlib.util.spec_from_file_location(
    "formulas_numpy", os.path.join(here, "..", "processing", "colour", "tests", "peer", "formulas_numpy.py"))
formulas = importlib.util.module_from_spec(spec)
spec.loader.exec_module(formulas)

folder, size, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
channels = [np.fromfile(os.path.join(folder, f"in_{c}.f32"), dtype="<f4", count=size * size) for c in "lrgb"]
setup = [np.float32(v) for v in open(os.path.join(folder, "setup.txt")).read().split()]
times = []
for _ in range(rounds):
    start = time.perf_counter()
    formulas.lrgb_lab(*channels, *setup)
    times.append(time.perf_counter() - start)
print(f"seconds {statistics.median(times):.4f}")
