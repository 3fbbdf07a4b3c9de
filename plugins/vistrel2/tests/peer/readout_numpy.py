"""Golden readouts of the second-generation camera plug-in.

An independent numpy model of the plug-in's readout (what it asks the camera
for and how it reduces, interleaves, drops and crops the raw words) on the
simulated camera's pattern: word k of a readout started with readout mode m is
the top half of (k * 2654435761 + m * 0x9E3779B9) mod 2^32. For each case of
the table it gives the SHA-256 of the image (width x height little-endian
16-bit words) that ReadOut leaves at the start of the buffer.

usage: readout_numpy.py --write GOLDENS | --check GOLDENS
"""

import hashlib
import sys

import peer_support

peer_support.require("numpy")

import numpy as np

# id: raw row length, raw rows, width, height, first column, first row, Pro, one-pass
MODELS = {
    1: (795, 596, 752, 581, 34, 14, False, False),
    2: (795, 596, 752, 581, 34, 14, False, False),
    3: (3110, 2034, 3040, 2024, 60, 6, True, False),
    4: (3110, 2034, 3040, 2024, 60, 6, True, False),
    5: (1434, 1052, 1392, 1040, 31, 12, True, True),
}

# model, duration in ms, binning, x, y, width, height
CASES = [
    (1, 1000, 1, 0, 0, 752, 581),      # two fields, short
    (1, 20000, 1, 0, 0, 752, 581),     # two fields, long: one read of the full frame
    (1, 1000, 2, 0, 0, 376, 290),      # binned
    (1, 1000, 2, 10, 20, 100, 50),     # binned subframe
    (2, 5000, 1, 100, 51, 200, 100),   # mono, odd y
    (2, 15001, 1, 3, 4, 5, 6),         # long, tiny subframe
    (3, 1000, 1, 0, 0, 3040, 2024),    # Pro, two fields
    (3, 1000, 1, 100, 33, 640, 480),   # Pro, odd y: the first row from the second field
    (4, 9000, 1, 0, 7, 3040, 2017),    # Pro long, odd y
    (4, 1000, 2, 0, 0, 1520, 1012),    # Pro binned
    (3, 1000, 1, 3000, 2000, 40, 24),  # Pro corner
    (5, 1000, 1, 0, 0, 1392, 1040),    # Mono III, one pass
    (5, 1000, 2, 8, 5, 600, 400),      # Mono III binned
]


def pattern(mode, n):
    k = np.arange(n, dtype=np.uint64)
    h = (k * np.uint64(2654435761) + np.uint64(mode) * np.uint64(0x9E3779B9)) & np.uint64(0xFFFFFFFF)
    return (h >> np.uint64(16)).astype(np.uint16)


def readout(model, duration, b, x, y, w, h):
    L, R, W, H, C0, R0, pro, one_pass = MODELS[model]
    threshold = 8000 if pro else 15000  # the simulated camera answers command 7 with 0
    long_exposure = duration > threshold or one_pass
    mode = 0
    if long_exposure:
        mode = 3 if one_pass else 2
    if b > 1:
        mode = 7 if one_pass else 3
    if pro:
        count = (h + R0) // 2 + 2 if b == 1 and not one_pass else h + R0

    def rows(full):
        if pro:
            return count * (2 if full else 1)
        return R if full else R // 2

    frame = np.zeros(L * R, np.uint16)

    def reduce():
        half = L // 2
        grid = frame.copy().reshape(R, L)
        frame[:R * half] = (grid[:, 0:2 * half:2] & 0xFFFE).reshape(-1)
        drop = R0 * half // 2
        n = H * half // 2
        frame[:n] = frame[drop:drop + n].copy()
        if not pro:
            binned = H // 2
            rowsv = frame[:binned * half].reshape(binned, half).astype(np.uint32)
            rowsv[:-1] = (rowsv[:-1] + rowsv[1:]) // 2
            frame[:binned * half] = rowsv.reshape(-1).astype(np.uint16)

    def drop_rows():
        frame[:H * L] = frame[R0 * L:R0 * L + H * L].copy()

    if one_pass or b == 2:
        n = rows(False) * L
        frame[:n] = pattern(mode, n)
        if one_pass and b == 1:
            drop_rows()
        else:
            reduce()
    else:
        work = np.zeros(2 * L * R, np.uint16)
        if long_exposure:
            n = rows(True) * L
            work[:n] = pattern(mode, n)
        else:
            n = rows(False) * L
            work[:n] = pattern(mode, n)
            at = (R // 2) * L
            work[at:at + n] = pattern(1, n)
        shifted = pro and y % 2 == 1
        for i in range(R):
            k = i + 1 if shifted else i
            start = (k // 2) * L if k % 2 == 0 else (k // 2) * L + L + (R // 2) * L
            frame[i * L:(i + 1) * L] = work[start:start + L]
        drop_rows()

    first = C0 // 2 if b > 1 else C0
    pitch = L // b
    src = first + x + (0 if pro else y * pitch)
    for row in range(h):
        frame[row * w:(row + 1) * w] = frame[src:src + w].copy()
        src += pitch
    return frame[:w * h]


def lines():
    for case in CASES:
        digest = hashlib.sha256(readout(*case).astype("<u2").tobytes()).hexdigest()
        yield " ".join(str(v) for v in case) + " " + digest


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--write", "--check"):
        print(__doc__)
        return 2
    want = list(lines())
    if sys.argv[1] == "--write":
        with open(sys.argv[2], "w") as f:
            f.write("# model duration binning x y width height sha256 (readout_numpy.py)\n")
            f.write("\n".join(want) + "\n")
        return 0
    with open(sys.argv[2]) as f:
        have = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    if have != want:
        for a, b in zip(have, want):
            if a != b:
                print(f"committed {a}\nmodel     {b}")
        print(f"{len(have)} committed, {len(want)} from the model")
        return 1
    print(f"{len(want)} goldens agree with the model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
