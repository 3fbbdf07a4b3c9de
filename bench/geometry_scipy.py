#!/usr/bin/python3
"""scipy's side of the geometry side by side: ndimage.shift and
affine_transform (order 1; order 3 without prefilter, the approximating
B-spline) of the same 4096 x 4096 plane and alignment as geometry_bench.
Prints one JSON object of median wall times in milliseconds.

usage: geometry_scipy.py PLANE.raw [REPEATS]
"""
import json
import math
import sys
import time

import numpy as np
from scipy import ndimage

N = 4096
plane = np.fromfile(sys.argv[1], dtype="<f4").reshape(N, N)
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3

x1, y1, x2, y2 = 1000.0, 1100.0, 3000.0, 3150.0
tx1, ty1, tx2, ty2 = 1003.4, 1096.2, 2994.4, 3155.0
theta = math.atan2(ty2 - ty1, tx2 - tx1) - math.atan2(y2 - y1, x2 - x1)
scale = math.hypot(tx2 - tx1, ty2 - ty1) / math.hypot(x2 - x1, y2 - y1)
kc, ks = math.cos(theta) / scale, math.sin(theta) / scale
matrix = np.array([[kc, -ks], [ks, kc]])
offset = np.array([y1 + ks * tx1 - kc * ty1, x1 - kc * tx1 - ks * ty1])


def median_ms(f):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        f()
        times.append((time.perf_counter() - t0) * 1000.0)
    return sorted(times)[len(times) // 2]


out = {}
for order in (1, 3):
    out[f"scipy_shift_order{order}"] = median_ms(
        lambda: ndimage.shift(plane, (1.61, -2.37), order=order, mode="constant", cval=0.0, prefilter=False))
    out[f"scipy_affine_order{order}"] = median_ms(
        lambda: ndimage.affine_transform(plane, matrix, offset=offset, order=order, mode="constant",
                                         cval=0.0, prefilter=False))
print(json.dumps(out))
