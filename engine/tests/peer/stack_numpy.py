"""Outside reference for the median spool and the combine engine.

Small seeded stacks go to the engine through zylar_stack_tool as raw float32
files; an independent computation of the same rules, written here in plain
Python doubles and numpy float32 in the engine's order of summation, must
give the same values bit for bit.

usage: stack_numpy.py TOOL   (files go to $ZYLAR_TEST_TMP)
"""

import math
import os
import subprocess
import sys

import peer_support

peer_support.require("numpy")

import numpy as np

F32 = np.float32
FLT_MAX = float(np.finfo(np.float32).max)


def run(tool, args):
    r = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("tool failed: %s %s" % (args[:4], r.stderr))


def write_frames(work, frames):
    paths = []
    for i, f in enumerate(frames):
        p = os.path.join(work, "frame%03d.raw" % i)
        f.astype("<f4" if sys.byteorder == "little" else ">f4").tofile(p)
        paths.append(p)
    return paths


def read_result(path, shape):
    return np.fromfile(path, dtype=np.float32).reshape(shape)


def total_sorted(values):
    """Ascending, NaN above every number."""
    nums = sorted(v for v in values if not math.isnan(v))
    return nums + [float("nan")] * (len(values) - len(nums))


# --- median spool -----------------------------------------------------------

def ref_normalize(frames):
    out = [frames[0].copy()]
    first = frames[0][0]
    h, w = first.shape
    r0, r1, c0, c1 = h // 4, (3 * h) // 4, w // 4, (3 * w) // 4
    for f in frames[1:]:
        sa = sb = 0.0
        n = 0
        for y in range(r0, r1):
            for x in range(c0, c1):
                a, b = float(first[y, x]), float(f[0, y, x])
                if a > 0 and b > 0:
                    sa += a
                    sb += b
                    n += 1
        if n:
            out.append((f * F32(sa / sb)).astype(np.float32))
        else:
            out.append(f.copy())
    return out


def ref_median(frames):
    stack = np.stack(frames)  # n, planes, h, w
    n = stack.shape[0]
    res = np.empty(stack.shape[1:], dtype=np.float32)
    m = n // 2
    for idx in np.ndindex(res.shape):
        v = total_sorted([float(x) for x in stack[(slice(None),) + idx]])
        if n % 2:
            res[idx] = F32(v[m])
        else:
            res[idx] = (F32(v[m]) + F32(v[m - 1])) * F32(0.5)
    return res


# --- combine engine -----------------------------------------------------------

def ref_fit(frames, mode, rect, upper, mask=None):
    coef = [(F32(0), F32(1))]
    first = frames[0]
    planes, h, w = first.shape
    left, top, right, bottom = rect
    x0 = min(max(left, 0), w); x1 = min(max(right, x0), w)
    y0 = min(max(top, 0), h); y1 = min(max(bottom, y0), h)
    upper = float(F32(upper))
    for f in frames[1:]:
        n = 0
        sa = sb = sbb = sab = 0.0
        for p in range(planes):
            for y in range(y0, y1):
                for x in range(x0, x1):
                    if mask is not None and mask[p, y, x] != 1:
                        continue
                    a, b = float(first[p, y, x]), float(f[p, y, x])
                    if a > 0 and b > 0 and a < upper and b < upper:
                        n += 1
                        sa += a; sb += b; sbb += b * b; sab += a * b
        off, sc = F32(0), F32(1)
        if n:
            if mode == 1:
                d = n * sbb - sb * sb
                if d != 0:
                    o = F32((sbb * sa - sab * sb) / d)
                    s = F32((n * sab - sa * sb) / d)
                    if np.isfinite(o) and np.isfinite(s):
                        off, sc = o, s
            elif mode == 2:
                o = F32((sa - sb) / n)
                if np.isfinite(o):
                    off = o
        coef.append((off, sc))
    return coef


def gather(frames, idx, null, coef):
    out = []
    for i, f in enumerate(frames):
        v = f[idx]
        if v == F32(null):
            continue
        if coef is not None and i > 0:
            v = coef[i][1] * v + coef[i][0]
        out.append(float(v))
    return out


def trimmed(values):
    n = len(values)
    lo = hi = values[0]
    drop_lo = drop_hi = False
    if n > 2:
        for v in values:
            lo = v if v < lo else lo
            hi = v if v > hi else hi
        drop_lo = sum(1 for v in values if v == lo) == 1
        drop_hi = sum(1 for v in values if v == hi) == 1
    s1 = s2 = 0.0
    m = 0
    for v in values:
        if (drop_lo and v == lo) or (drop_hi and v == hi):
            continue
        s1 += v; s2 += v * v; m += 1
    if m == 0:
        return 0.0, 0.0
    mean = s1 / m
    sd = 0.0
    if m >= 2:
        r = (s2 - s1 * s1 / m) / (m - 1)
        sd = math.sqrt(r) if r > 0 else 0.0
    return mean, sd


def ref_combine(frames, mode, k, ignore_black, upper, rect, initial):
    null = 0.0 if ignore_black else -FLT_MAX
    coef = ref_fit(frames, mode, rect, upper) if mode else None
    res = initial.copy()
    kd = float(F32(k))
    for idx in np.ndindex(res.shape):
        st = gather(frames, idx, null, coef)
        if not st:
            continue
        mean, sd = trimmed(st)
        total = 0.0
        far, fard = 0, -1.0
        for i, v in enumerate(st):
            total += v
            d = abs(v - mean)
            if d > fard:
                fard, far = d, i
        if len(st) > 1 and fard > kd * sd:
            res[idx] = F32((total - st[far]) / (len(st) - 1))
        else:
            res[idx] = F32(total / len(st))
    return res


def sample_dev(values):
    m = len(values)
    if m < 2:
        return 0.0
    s = 0.0
    for v in values:
        s += v
    mean = s / m
    q = 0.0
    for v in values:
        q += (v - mean) * (v - mean)
    return math.sqrt(q / (m - 1))


def ref_sigmaclip(frames, mode, k, ignore_black, upper, rect, passes, initial):
    null = 0.0 if ignore_black else -FLT_MAX
    planes, h, w = initial.shape
    mask = np.ones(initial.shape, dtype=np.uint8)
    res = initial.copy()
    dev = np.zeros(initial.shape, dtype=np.float32)
    kd = float(F32(k))
    for _ in range(passes):
        coef = ref_fit(frames, mode, rect, upper, mask) if mode else None
        for idx in np.ndindex(res.shape):
            dev[idx] = F32(sample_dev(gather(frames, idx, null, coef)))
        thr = []
        for p in range(planes):
            s = 0.0
            n = 0
            for y in range(h):
                rs = 0.0
                for x in range(w):
                    d = dev[p, y, x]
                    if mask[p, y, x] == 1 and d != F32(null) and not math.isnan(d):
                        rs += float(d); n += 1
                s += rs
            thr.append(math.inf if n == 0 else (kd + 1.0) * (s / n))
        for idx in np.ndindex(res.shape):
            st = gather(frames, idx, null, coef)
            if not st:
                continue
            if float(dev[idx]) >= thr[idx[0]]:
                res[idx] = F32(total_sorted(st)[(len(st) + 1) // 2 - 1])
                mask[idx] = 0
            else:
                s = 0.0
                for v in st:
                    s += v
                res[idx] = F32(s / len(st))
    return res


def same(a, b):
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def main():
    tool, work = sys.argv[1], os.path.join(peer_support.scratch(), "stack")
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(20240611)
    failures = 0

    def check(name, got, want):
        nonlocal failures
        if same(got, want):
            print("ok   %s" % name)
        else:
            bad = np.argwhere(~((got == want) | (np.isnan(got) & np.isnan(want))))
            i = tuple(bad[0])
            print("FAIL %s: %d differ, first at %s: engine %r reference %r" % (name, len(bad), i, got[i], want[i]))
            failures += 1

    for planes, n, w, h in [(1, 7, 23, 17), (3, 6, 13, 11), (1, 4, 9, 8), (1, 3, 10, 6)]:
        base = rng.normal(1000, 40, size=(planes, h, w)).astype(np.float32)
        frames = []
        for i in range(n):
            f = (base * F32(1 + 0.07 * i) + F32(5 * i) + rng.normal(0, 15, size=base.shape)).astype(np.float32)
            hot = rng.random(base.shape) < 0.03
            f[hot] = F32(60000)
            black = rng.random(base.shape) < 0.02
            f[black] = F32(0)
            if i == 1:
                f[0, 0, 0] = np.nan
            frames.append(f)
        paths = write_frames(work, frames)
        out = os.path.join(work, "out.raw")
        tag = "%dx%dx%d n=%d" % (w, h, planes, n)
        initial = np.zeros(base.shape, dtype=np.float32)

        for norm in (0, 1):
            run(tool, ["median", w, h, planes, norm, out] + paths)
            want = ref_median(ref_normalize(frames) if norm else frames)
            check("median %s normalize=%d" % (tag, norm), read_result(out, base.shape), want)

        rect = (w // 5, h // 5, w - w // 5, h - h // 4)
        for mode, k, ignore, upper in [(0, 3.0, 0, FLT_MAX), (1, 2.5, 1, 50000.0), (2, 1.0, 1, FLT_MAX)]:
            run(tool, ["combine", w, h, planes, mode, k, ignore, repr(upper)] + list(rect) + [out] + paths)
            want = ref_combine(frames, mode, k, ignore, upper, rect, initial)
            check("combine %s mode=%d k=%g black=%d" % (tag, mode, k, ignore), read_result(out, base.shape), want)
            for passes in (1, 3):
                run(tool, ["sigmaclip", w, h, planes, mode, k, ignore, repr(upper)] + list(rect) + [passes, out] + paths)
                want = ref_sigmaclip(frames, mode, k, ignore, upper, rect, passes, initial)
                check("sigmaclip %s mode=%d k=%g black=%d passes=%d" % (tag, mode, k, ignore, passes),
                      read_result(out, base.shape), want)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
