"""IPR_NormalQuantile against scipy.stats.norm.ppf on a table of probabilities."""
import subprocess
import sys

import peer_support

peer_support.require("scipy")

from scipy.stats import norm

PROBABILITIES = [
    1e-12, 1e-9, 3e-7, 1e-5, 0.0001, 0.001349898, 0.01, 0.025, 0.1, 0.158655,
    0.25, 0.370699, 0.432506, 0.49, 0.5, 0.51, 0.75, 0.841345, 0.9, 0.97725,
    0.975, 0.99, 0.999, 0.999968, 0.99999, 0.9999999, 1 - 1e-9,
]
TOLERANCE = 1e-6


def main():
    tool = sys.argv[1]
    out = subprocess.run([tool] + [repr(p) for p in PROBABILITIES], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    rows = [line.split() for line in out if line.strip()]
    if len(rows) != len(PROBABILITIES):
        print(f"expected {len(PROBABILITIES)} lines, got {len(rows)}")
        return 1
    failures = 0
    for p, (_, ours) in zip(PROBABILITIES, rows):
        theirs = float(norm.ppf(p))
        diff = abs(float(ours) - theirs)
        status = "ok" if diff <= TOLERANCE else "MISMATCH"
        failures += status != "ok"
        print(f"{p:<22.15g} ours {float(ours):+.9f} scipy {theirs:+.9f} diff {diff:.2e} {status}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
