"""Star marks for the align-and-stack side by side, and the accuracy of the
shifts they give.

    align_marks.py marks DATA_DIR MARKS_FILE
        Rebuilds the star catalogue of gen_frames.py from the seed in
        DATA_DIR/truth.json, picks one bright star with no other star near it,
        and writes one "x y" line per light: the star's reference position
        plus the frame's true shift, rounded, plus a seeded click error of up
        to 2 pixels (image rows from the top, as the files' first row).

    align_marks.py check DATA_DIR TOOL_OUTPUT
        Compares the shift each frame receives (reference star - refined
        star, from the "refined" lines of the tool) with the true shifts:
        mean error per axis and the largest.
"""
import json
import os
import sys

import numpy as np


def catalogue(truth):
    W = H = truth["size"]
    rng = np.random.default_rng(truth["seed"])
    # The same draws in the same order as the generator.
    hot = np.zeros((H, W), np.float32)
    nh = W * H // 10000
    hot[rng.integers(0, H, nh), rng.integers(0, W, nh)] = rng.uniform(500, 5000, nh).astype(np.float32)
    ns = 2500
    sx = rng.uniform(20, W - 20, ns)
    sy = rng.uniform(20, H - 20, ns)
    peak = (200.0 * (1.0 - rng.uniform(0, 1, ns)) ** (-1.0 / 1.2)).clip(200, 30000)
    return W, H, sx, sy, peak, hot


def pick(W, H, sx, sy, peak, hot):
    order = np.argsort(-peak)
    for k in order:
        if not (40 < sx[k] < W - 40 and 40 < sy[k] < H - 40):
            continue
        d2 = (sx - sx[k]) ** 2 + (sy - sy[k]) ** 2
        near = (d2 < 15 ** 2) & (np.arange(len(sx)) != k)
        if near.any():
            continue
        ix, iy = int(round(sx[k])), int(round(sy[k]))
        if hot[iy - 12:iy + 13, ix - 12:ix + 13].any():
            continue
        return sx[k], sy[k]
    sys.exit("no isolated bright star")


def main():
    what, data = sys.argv[1], sys.argv[2]
    truth = json.load(open(os.path.join(data, "truth.json")))
    shifts = [(s["dx"], s["dy"]) for s in truth["shifts"]]
    if what == "marks":
        x, y = pick(*catalogue(truth))
        click = np.random.default_rng(4711)
        with open(sys.argv[3], "w") as out:
            for dx, dy in shifts:
                out.write("%d %d\n" % (int(round(x + dx)) + int(click.integers(-2, 3)),
                                       int(round(y + dy)) + int(click.integers(-2, 3))))
        print("marked star at (%.2f, %.2f)" % (x, y))
        return
    refined = {}
    for line in open(sys.argv[3]):
        if line.startswith("refined"):
            _, i, x, y = line.split()
            refined[int(i)] = (float(x), float(y))
    ex, ey = [], []
    for i, (dx, dy) in enumerate(shifts):
        ex.append(abs(refined[0][0] - refined[i][0] + dx - shifts[0][0]))
        ey.append(abs(refined[0][1] - refined[i][1] + dy - shifts[0][1]))
    print("shift error against truth.json over %d frames: mean %.3f px in x, %.3f px in y, largest %.3f px"
          % (len(shifts) - 1, np.mean(ex[1:]), np.mean(ey[1:]), max(max(ex[1:]), max(ey[1:]))))


main()
