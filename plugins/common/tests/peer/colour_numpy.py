"""Peer check of the plug-ins' raw-to-colour conversions.

An independent numpy model of both algorithms, in float32 throughout, run on
frames of many sizes, phases and contents (camera-like 16-bit samples with
dark samples among them, dark frames, and fractional samples for the
complementary mosaic); the converter tool's planes must equal the model's bit
for bit.

usage: colour_numpy.py COLOUR_TOOL   (files go to $ZYLAR_TEST_TMP)
"""

import itertools
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy")

import numpy as np

F = np.float32


def bayer(raw, a, b, c, d, e, f, px, py):
    h, w = raw.shape
    planes = [np.zeros((h, w), F) for _ in range(3)]  # red, green, blue
    red, green, blue = planes
    for r in range(py, h - 1, 2):
        for k in range(px, w - 1, 2):
            green[r, k] = raw[r, k]
            red[r, k + 1] = raw[r, k + 1]
            blue[r + 1, k] = raw[r + 1, k]
            green[r + 1, k + 1] = raw[r + 1, k + 1]
    filled = []
    for plane in planes:
        copy = plane.copy()
        padded = np.pad(copy, 1)  # outside the frame: 0, as the pixel itself
        total = np.zeros((h, w), F)
        count = np.zeros((h, w), np.int32)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                if dx == 0 and dy == 0:
                    continue
                n = padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
                total = (total + np.where(n != 0, n, F(0))).astype(F)
                count += (n != 0)
        mean = np.where(count > 0, total / np.maximum(count, 1).astype(F), F(0)).astype(F)
        filled.append(np.where(copy != 0, copy, mean).astype(F))
    red, green, blue = filled
    m = (F(d) + F(e) + F(f)) * F(1.0 / 3.0)
    out = []
    for plane, gain, k, off in ((red, a, 0.958, d), (green, b, 0.983, e), (blue, c, 1.055, f)):
        v = m + (F(gain) * F(0.01)) * (plane * F(k) - F(off))
        out.append(np.where(v < 0, F(0), v).astype(F))
    return out


PATTERN = {0: (2, 1), 1: (4, 3), 2: (2, 1), 3: (3, 4)}  # t -> (plane for s = 0, for s = 1)


def cmyg(raw, a, b, c, d, e, f, px, py, replace_zeros=True):
    h, w = raw.shape
    p = {k: np.zeros((h, w), F) for k in (1, 2, 3, 4)}
    for r in range(h):
        t = (py + r) % 4
        for k in range(w):
            s = (px + k) % 2
            v = raw[r, k]
            if v == 0 and replace_zeros:
                v = F(1e-6)
            p[PATTERN[t][s]][r, k] = v
    for plane in p.values():
        for k in range(w):
            left = plane[:, 1] if k == 0 else plane[:, k - 1]
            right = plane[:, k - 1] if k == w - 1 else plane[:, k + 1]
            plane[:, k] = np.where(plane[:, k] == 0, (left + right) * F(0.5), plane[:, k])
        for r in range(h):
            above = plane[1] if r == 0 else plane[r - 1]
            below = plane[r - 1] if r == h - 1 else plane[r + 1]
            plane[r] = np.where(plane[r] == 0, (above + below) * F(0.5), plane[r])
    p1, p2, p3, p4 = p[1], p[2], p[3], p[4]
    red = (F(a) * F(0.01)) * ((p3 + p2) * F(0.666) - p1 * F(0.2666) - p4 * F(0.666)) - F(d)
    green = (F(b) * F(0.01)) * ((p1 + p2) * F(0.333) - p3 * F(0.333) + p4 * F(0.57)) - F(e)
    blue = (F(c) * F(0.01)) * (p1 - p2 * F(0.8) + p3 * F(0.8) - p4 * F(0.2)) - F(f)
    # A result that is not at least 0 becomes 0.
    return [np.where(v >= 0, v, F(0)).astype(F) for v in (red, green, blue)]


def frames(rng, w, h, fractional):
    camera = rng.integers(0, 65536, size=(h, w)).astype(F)
    camera[rng.random((h, w)) < 0.12] = 0  # dark samples
    yield "camera", camera
    yield "dark", np.zeros((h, w), F)
    edge = np.zeros((h, w), F)
    edge[:, -1] = 1000  # only the last column lit
    edge[-1, :] = 500
    yield "edges", edge
    if fractional:
        frac = (rng.random((h, w)) * 5000).astype(F)
        frac[rng.random((h, w)) < 0.1] = 0
        yield "fractional", frac


def main():
    tool = sys.argv[1]
    scratch = peer_support.scratch()
    os.makedirs(scratch, exist_ok=True)
    rng = np.random.default_rng(6134)
    params = [(100, 100, 100, 0, 0, 0), (76.14, 106.4, 133.91, 0, 0, 0), (90, 110, 120, 10, 20, 30)]
    sizes = [(2, 2), (3, 5), (5, 3), (7, 6), (16, 12), (31, 17)]
    failures = 0
    checked = 0
    for kind in ("bayer", "cmyg", "cmyg-keep"):
        phases = itertools.product((0, 1), (0, 1)) if kind == "bayer" else itertools.product((0, 1), range(4))
        for (px, py), (w, h), p in itertools.product(list(phases), sizes, params):
            for what, raw in frames(rng, w, h, kind != "bayer"):
                src = os.path.join(scratch, "raw.f32")
                dst = os.path.join(scratch, "rgb.f32")
                raw.astype("<f4").tofile(src)
                args = [tool, kind, str(w), str(h), str(px), str(py)] + [repr(float(F(v))) for v in p] + [src, dst]
                subprocess.run(args, check=True)
                got = np.fromfile(dst, "<f4").reshape(3, h, w)
                if kind == "bayer":
                    want = bayer(raw, *[F(v) for v in p], px, py)
                else:
                    want = cmyg(raw, *[F(v) for v in p], px, py, kind == "cmyg")
                checked += 1
                for name, g, m in zip(("red", "green", "blue"), got, want):
                    if not np.array_equal(g.view(np.uint32), m.view(np.uint32)):
                        bad = np.argwhere(g.view(np.uint32) != m.view(np.uint32))[0]
                        print(f"{kind} {what} {w}x{h} phase {px},{py} params {p}: {name} at {tuple(bad)} "
                              f"got {g[tuple(bad)]!r} want {m[tuple(bad)]!r}")
                        failures += 1
    print(f"{checked} conversions compared, {failures} differing planes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
