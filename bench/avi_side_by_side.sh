#!/usr/bin/env bash
# The AVI tools side by side with GStreamer's own command line on 300 frames
# of 640 x 480 at 25 per second: MakeAVI against gst-launch-1.0 writing
# videotestsrc's frames through avimux, and SplitAVI (every frame as a
# bottom-up bitmap) against gst-launch-1.0 decoding the same file to BGR in
# fakesink. Prints medians and ratios (ours / theirs; the target is 1.5 at
# most). gst-launch-1.0's times include its start-up.
#
# usage: bench/avi_side_by_side.sh [BUILD_DIR]   (default build/bench, built here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/bench}
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
build=$(cd "$build" && pwd)
command -v gst-launch-1.0 >/dev/null || { echo "gst-launch-1.0 is missing (Debian package gstreamer1.0-tools)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${ZYLAR_BENCH_RUNS:-7}

ZYLAR_REGISTRY_DIR="$work/registry" ZYLAR_AVI_BENCH_DIR="$work" ZYLAR_AVI_BENCH_LIB_DIR="$build/bin" "$build/bench-bin/avi_bench" \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json"

/usr/bin/python3 - "$work" "$runs" "$work/ours.json" <<'PY'
import json, statistics, subprocess, sys, time
work, runs, ours_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def median_ms(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)
benchmarks = json.load(open(ours_file))["benchmarks"]
for b in benchmarks:
    if b.get("error_occurred"):
        sys.exit(b["name"] + ": " + b.get("error_message", "failed"))
ours = {b["run_name"]: b["real_time"] for b in benchmarks if b.get("aggregate_name") == "median"}
write = median_ms(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=300", "!",
                   "video/x-raw,format=BGR,width=640,height=480,framerate=25/1", "!", "avimux", "!",
                   "filesink", "location=" + work + "/theirs.avi"])
decode = median_ms(["gst-launch-1.0", "-q", "filesrc", "location=" + work + "/made.avi", "!", "decodebin", "!",
                    "videoconvert", "!", "video/x-raw,format=BGR", "!", "fakesink", "sync=false"])
def t(name):
    return next(v for k, v in ours.items() if k.startswith(name))
rows = [("MakeAVI vs avimux of videotestsrc", t("BM_MakeAvi300"), write),
        ("SplitAVI vs decode to fakesink", t("BM_SplitAvi300"), decode)]
print("%-36s %10s %10s %7s" % ("300 frames 640x480", "ours ms", "theirs ms", "ratio"))
for name, a, b in rows:
    print("%-36s %10.1f %10.1f %7.2f" % (name, a, b, a / b))
PY
