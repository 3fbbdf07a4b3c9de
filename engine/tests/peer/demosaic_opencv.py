#!/usr/bin/python3
"""Our 2x2 demosaic against OpenCV's bilinear one on a mosaic made from a
known RGB picture. The basic interpolation must be at least as good as
bilinear (PSNR against the truth); the gradient pass is reported beside it."""
import os
import subprocess
import sys
import tempfile

import peer_support

peer_support.require("numpy", "cv2")

import cv2
import numpy as np

tool = sys.argv[1]
w, h = 320, 240
yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
rng = np.random.default_rng(3)
truth = np.zeros((3, h, w))
for c in range(3):
    img = 8000 + 3000 * np.sin(xx / (9 + 3 * c)) * np.cos(yy / (13 - 2 * c))
    for _ in range(60):
        cx, cy = rng.uniform(8, w - 8), rng.uniform(8, h - 8)
        img += rng.uniform(2000, 20000) * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * 1.8 ** 2))
    truth[c] = img
# Red at row 0, column 0 (RGGB): our phase px = 1, py = 0.
mosaic = np.empty((h, w))
mosaic[0::2, 0::2] = truth[0, 0::2, 0::2]
mosaic[0::2, 1::2] = truth[1, 0::2, 1::2]
mosaic[1::2, 0::2] = truth[1, 1::2, 0::2]
mosaic[1::2, 1::2] = truth[2, 1::2, 1::2]

with tempfile.TemporaryDirectory() as d:
    raw = os.path.join(d, "raw.f32")
    mosaic.astype(np.float32).tofile(raw)
    basic_path, grad_path = os.path.join(d, "b.f32"), os.path.join(d, "g.f32")
    subprocess.run([tool, raw, str(w), str(h), "1", "0", basic_path, grad_path], check=True)
    basic = np.fromfile(basic_path, np.float32).reshape(3, h, w)
    grad = np.fromfile(grad_path, np.float32).reshape(3, h, w)

cv = cv2.cvtColor(mosaic.astype(np.uint16), cv2.COLOR_BayerBG2BGR).astype(np.float64)
cv = np.stack([cv[:, :, 2], cv[:, :, 1], cv[:, :, 0]])


def psnr(a):
    b = 4
    err = (a[:, b:-b, b:-b] - truth[:, b:-b, b:-b]) ** 2
    peak = truth.max()
    return 10 * np.log10(peak ** 2 / err.mean())


p_cv, p_basic, p_grad = psnr(cv), psnr(basic), psnr(grad)
print(f"PSNR dB: opencv bilinear {p_cv:.2f}, basic {p_basic:.2f}, gradient {p_grad:.2f}")
ok = p_basic >= p_cv - 0.05 and np.isfinite(p_grad)
sys.exit(0 if ok else 1)
