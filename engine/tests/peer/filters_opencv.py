#!/usr/bin/python3
"""Our Gaussian blur and unsharp mask against OpenCV on a random plane.
Blur: cv2.GaussianBlur with the same kernel size (2 trunc(3 sigma + 0.5) + 1)
and sigma builds the same normalised separable kernel. Unsharp: the low-pass
copy by cv2.filter2D with the stated kernel weights (in the log domain on the
logarithms, values below 1 counting as 1), then c x own - k x low-pass with the
mask weights, clipped at 0. Only window positions inside the frame are
compared; the border rules are checked by the unit tests."""
import os
import subprocess
import sys
import tempfile

import peer_support

peer_support.require("numpy", "cv2")

import cv2
import numpy as np

tool = sys.argv[1]
w, h = 97, 61
rng = np.random.default_rng(11)
src = rng.uniform(0, 3000, (h, w)).astype(np.float32)
src[rng.uniform(size=(h, w)) < 0.1] *= 0.0002  # some values below 1
failed = False


def run(args):
    with tempfile.TemporaryDirectory() as d:
        inp, out = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        src.tofile(inp)
        subprocess.run([tool, inp, str(w), str(h), out] + [str(a) for a in args], check=True)
        return np.fromfile(out, np.float32).reshape(h, w).astype(np.float64)


def compare(name, ours, ref, r, scale):
    global failed
    inner = (slice(r, h - r), slice(r, w - r))
    err = np.abs(ours[inner] - ref[inner]).max() / scale
    print(f"{name}: largest difference {err:.3g} of the value range")
    if not err < 2e-6:
        failed = True


for sigma in (0.8, 1.0, 2.0, 3.7):
    r = int(3 * sigma + 0.5)
    n = 2 * r + 1
    ref = cv2.GaussianBlur(src.astype(np.float64), (n, n), sigma, borderType=cv2.BORDER_REFLECT)
    compare(f"blur sigma {sigma} ({n}x{n})", run(["blur", sigma]), ref, r, 3000.0)

mild = np.full((3, 3), np.float32(0.0625), np.float32)
mild[1, 1] = np.float32(0.5)
strong = np.full((5, 5), np.float32(0.0208333), np.float32)
strong[1:4, 1:4] = np.float32(0.04166)
strong[2, 2] = np.float32(0.3333)
for kernel, weights in ((0, mild), (1, strong)):
    for log_domain in (0, 1):
        for percent in (30.0, 75.0):
            f = 1.0 - 0.005 * percent
            c, k = f / (2 * f - 1), (1 - f) / (2 * f - 1)
            s64 = src.astype(np.float64)
            base = np.where(s64 < 1, 0.0, np.log(np.maximum(s64, 1))) if log_domain else s64
            low = cv2.filter2D(base, cv2.CV_64F, weights.astype(np.float64), borderType=cv2.BORDER_REFLECT)
            if log_domain:
                low = np.exp(low)
            ref = np.maximum(0.0, c * s64 - k * low)
            ours = run(["unsharp", kernel, log_domain, percent])
            compare(f"unsharp kernel {kernel} log {log_domain} {percent}%", ours, ref,
                    weights.shape[0] // 2, 3000.0 * c)

sys.exit(1 if failed else 0)
