#!/usr/bin/env bash
# FITS load and save, the engine beside cfitsio and the plain read()/write()
# floor, on the same 4096 x 4096 16-bit file (BZERO 32768), in one run.
# Usage: bench/fits_side_by_side.sh [BUILD_DIR] [SCRATCH_DIR] [--generated]
#   BUILD_DIR    default build/bench, built here
#   --generated  use a frame of the seeded generator (ZYLAR_GEN_FRAMES, default
#                ../shared/bench/gen_frames.py beside the repository) instead of
#                the bench's own file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
scratch=${2:-$build/fits-bench-data}
mkdir -p "$scratch"
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
export ZYLAR_FITS_BENCH_DIR=$scratch
if [ "${3:-}" = "--generated" ]; then
  gen=${ZYLAR_GEN_FRAMES:-$root/../shared/bench/gen_frames.py}
  [ -f "$gen" ] || { echo "frame generator not found: $gen (set ZYLAR_GEN_FRAMES)" >&2; exit 1; }
  if [ ! -f "$scratch/gen/lights/light_00001.fit" ]; then
    /usr/bin/python3 "$gen" "$scratch/gen" --n 1 --darks 0 --flats 0 --size 4096 >/dev/null
  fi
  export ZYLAR_FITS_BENCH_FILE=$scratch/gen/lights/light_00001.fit
fi
json=$scratch/fits_bench.json
"$build/bench-bin/fits_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def t(name):
    return runs[name + "/real_time"]
rows = [
    ("load: engine decoder, reused plane / read() floor", t("BM_LoadDecoderReusedPlane"), t("BM_ReadFloor")),
    ("load: engine, new image (fresh plane) / read() floor", t("BM_LoadEngineNewImage"), t("BM_ReadFloor")),
    ("load: cfitsio TFLOAT, reused plane / read() floor", t("BM_CfitsioReadReusedPlane"), t("BM_ReadFloor")),
    ("load: engine decoder / cfitsio", t("BM_LoadDecoderReusedPlane"), t("BM_CfitsioReadReusedPlane")),
    ("fresh 64 MiB plane: 4 KiB pages / huge pages", t("BM_FreshPlaneTouch/huge:0"), t("BM_FreshPlaneTouch/huge:1")),
    ("save 16: engine / write()+fsync floor", t("BM_SaveEngine/bitpix:16"), t("BM_WriteFloor/bytes:2/fsync:1")),
    ("save 16: engine / cfitsio+fsync", t("BM_SaveEngine/bitpix:16"), t("BM_CfitsioSave/bitpix:16/fsync:1")),
    ("save 16: engine / read() floor", t("BM_SaveEngine/bitpix:16"), t("BM_ReadFloor")),
    ("save -32: engine / write()+fsync floor", t("BM_SaveEngine/bitpix:-32"), t("BM_WriteFloor/bytes:4/fsync:1")),
    ("save -32: engine / cfitsio+fsync", t("BM_SaveEngine/bitpix:-32"), t("BM_CfitsioSave/bitpix:-32/fsync:1")),
]
for name, value in sorted(runs.items()):
    print("%-55s %8.2f ms" % (name, value))
print()
for label, a, b in rows:
    print("%-55s %6.2f  (%.2f / %.2f ms)" % (label, a / b, a, b))
PY
