#!/usr/bin/env bash
# Stacking and calibration side by side: our median spool and combine engine
# (bench/stack_bench --run) against siril-cli and ccdproc on the seeded frames
# of ../shared/bench/gen_frames.py, whole processes timed with /usr/bin/time
# (wall time and peak resident memory), warm cache, the same thread count on
# both sides, RUNS runs each (medians quoted).
#
#   bench/stack_side_by_side.sh [DATA_DIR] ["THREADS..."]
#
# DATA_DIR defaults to build/bench/stack-data (generated there when empty).
# Environment: BENCH_BIN (default build/bench/bench-bin/stack_bench, built with
# -DZYLAR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release), RUNS (default 3),
# CCDPROC=0 to skip ccdproc's median (about 160 s on 32 frames of 4096 x 4096),
# GEN (default ../shared/bench/gen_frames.py beside the repository), SIZE_ARGS for the generator
# (for example "--n 8 --size 1024" for a quick run).
#
# Notes on the comparison programs (not dependencies of the project):
#  - siril-cli comes from Debian's "siril" package (apt-get install siril). It
#    writes float results scaled by 1/65535; medians are compared after
#    undoing that and rounding to the half-integers that a median of 16-bit
#    samples can take.
#  - ccdproc is Debian's python3-ccdproc, run with /usr/bin/python3.
#  - Siril's sigma clip ("rej s 3 3") iterates its own rule; ours follow the
#    combine engine's rules, so only their times are compared.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
DATA=${1:-$here/build/bench/stack-data}
THREADS=${2:-"8 15"}
RUNS=${RUNS:-3}
BIN=${BENCH_BIN:-$here/build/bench/bench-bin/stack_bench}
GEN=${GEN:-$here/../shared/bench/gen_frames.py}
PY=/usr/bin/python3
WORK=$DATA/side_by_side
mkdir -p "$WORK"

if [ ! -d "$DATA/lights" ]; then
  echo "generating frames into $DATA"
  $PY "$GEN" "$DATA" ${SIZE_ARGS:-}
fi
[ -x "$BIN" ] || { echo "build the benchmark first: $BIN" >&2; exit 1; }

lights=("$DATA"/lights/*.fit)
darks=("$DATA"/darks/*.fit)
flats=("$DATA"/flats/*.fit)

# One timed run: prints "wall_seconds peak_kib".
timed() {
  local log=$WORK/time.log
  /usr/bin/time -f "%e %M" -o "$log" "$@" > "$WORK/last.out" 2>&1 || { cat "$WORK/last.out" >&2; return 1; }
  cat "$log"
}

# Median of RUNS timed runs of a command: "wall peak".
median_of() {
  local walls=() peaks=()
  for _ in $(seq "$RUNS"); do
    read -r w p < <(timed "$@")
    walls+=("$w"); peaks+=("$p")
  done
  printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%s ", a[int((NR+1)/2)]}'
  printf '%s\n' "${peaks[@]}" | sort -g | awk '{a[NR]=$1} END {print a[NR]}'
}

have_siril=0
if command -v siril-cli > /dev/null; then have_siril=1; fi
if [ $have_siril = 1 ]; then
  mkdir -p "$WORK/siril"
  cat > "$WORK/siril/link.ssf" <<EOF
requires 1.0.0
cd $DATA/lights
link light -out=$WORK/siril/lights
cd $DATA/darks
link dark -out=$WORK/siril/darks
cd $DATA/flats
link flat -out=$WORK/siril/flats
EOF
  [ -d "$WORK/siril/lights" ] || siril-cli -s "$WORK/siril/link.ssf" > /dev/null
fi

siril_script() {  # name threads body...
  local f=$WORK/siril/$1.ssf
  { echo "requires 1.0.0"; echo "setcpu $2"; shift 2; printf '%s\n' "$@"; } > "$f"
  echo "$f"
}

results=$WORK/results.txt
: > "$results"
say() { echo "$*" | tee -a "$results"; }

say "frames: ${#lights[@]} lights, ${#darks[@]} darks, ${#flats[@]} flats in $DATA; $RUNS runs each, medians"
for t in $THREADS; do
  say ""
  say "== $t threads =="
  read -r ow op < <(median_of "$BIN" --run median --threads "$t" --out "$WORK/our_median.fit" "${lights[@]}")
  say "ours  median            wall ${ow} s  peak $((op / 1024)) MiB"
  read -r cw cp < <(median_of "$BIN" --run combine --threads "$t" --k 3 --out "$WORK/our_combine.fit" "${lights[@]}")
  say "ours  sigma-clip (single pass, drop farthest)  wall ${cw} s  peak $((cp / 1024)) MiB"
  read -r sw sp < <(median_of "$BIN" --run sigmaclip --threads "$t" --k 3 --passes 3 --out "$WORK/our_sigma.fit" "${lights[@]}")
  say "ours  sigma-clip (3 passes)  wall ${sw} s  peak $((sp / 1024)) MiB"
  mkdir -p "$WORK/ourpp"
  read -r kw kp < <(median_of "$BIN" --run calibrate --threads "$t" --out "$WORK/ourpp" --darks "${darks[@]}" --flats "${flats[@]}" --lights "${lights[@]}")
  say "ours  masters + calibrate lights  wall ${kw} s  peak $((kp / 1024)) MiB"
  if [ $have_siril = 1 ]; then
    f=$(siril_script median_$t "$t" "cd $WORK/siril/lights" "stack light_ med -nonorm -out=$WORK/siril_median")
    read -r Sw Sp < <(median_of siril-cli -s "$f")
    say "siril median            wall ${Sw} s  peak $((Sp / 1024)) MiB   ratio ours/siril $(awk "BEGIN{printf \"%.2f\", $ow/$Sw}") (memory $(awk "BEGIN{printf \"%.2f\", $op/$Sp}"))"
    f=$(siril_script sigma_$t "$t" "cd $WORK/siril/lights" "stack light_ rej s 3 3 -nonorm -out=$WORK/siril_sigma")
    read -r Rw Rp < <(median_of siril-cli -s "$f")
    say "siril sigma-clip        wall ${Rw} s  peak $((Rp / 1024)) MiB   ratio single-pass/siril $(awk "BEGIN{printf \"%.2f\", $cw/$Rw}"), 3-pass/siril $(awk "BEGIN{printf \"%.2f\", $sw/$Rw}") (memory $(awk "BEGIN{printf \"%.2f\", $cp/$Rp}"), $(awk "BEGIN{printf \"%.2f\", $sp/$Rp}"))"
    f=$(siril_script calib_$t "$t" "cd $WORK/siril/darks" "stack dark_ rej w 3 3 -nonorm -out=$WORK/siril/master_dark" \
      "cd $WORK/siril/flats" "stack flat_ rej w 3 3 -norm=mul -out=$WORK/siril/master_flat" \
      "cd $WORK/siril/lights" "preprocess light_ -dark=$WORK/siril/master_dark -flat=$WORK/siril/master_flat -prefix=pp_")
    read -r Kw Kp < <(median_of siril-cli -s "$f")
    say "siril masters + preprocess  wall ${Kw} s  peak $((Kp / 1024)) MiB   ratio ours/siril $(awk "BEGIN{printf \"%.2f\", $kw/$Kw}") (memory $(awk "BEGIN{printf \"%.2f\", $kp/$Kp}"))"
  fi
done

if [ "${CCDPROC:-1}" != 0 ]; then
  cat > "$WORK/ccdproc_median.py" <<'EOF'
import sys
import numpy as np
from astropy.io import fits
from astropy.nddata import CCDData
import ccdproc
frames = [CCDData(fits.getdata(p).astype(np.float32), unit="adu") for p in sys.argv[2:]]
ccdproc.combine(frames, method="median", dtype=np.float32, mem_limit=8e9).write(sys.argv[1], overwrite=True)
EOF
  read -r Cw Cp < <(RUNS=1 median_of $PY "$WORK/ccdproc_median.py" "$WORK/ccdproc_median.fit" "${lights[@]}")
  say ""
  say "ccdproc median (1 run)  wall ${Cw} s  peak $((Cp / 1024)) MiB"
fi

# Our median must equal ccdproc's and Siril's.
$PY - "$WORK" <<'EOF' | tee -a "$results"
import os, sys
import numpy as np
from astropy.io import fits
work = sys.argv[1]
ours = fits.getdata(os.path.join(work, "our_median.fit")).astype(np.float64)
p = os.path.join(work, "ccdproc_median.fit")
if os.path.exists(p):
    c = fits.getdata(p).astype(np.float64)
    print("median ours vs ccdproc: %d of %d pixels differ (largest %.3g)" % (np.sum(ours != c), ours.size, np.abs(ours - c).max()))
p = os.path.join(work, "siril_median.fit")
if os.path.exists(p):
    s = np.round(fits.getdata(p).astype(np.float64) * 65535 * 2) / 2
    print("median ours vs siril (x 65535, to the half): %d of %d pixels differ" % (np.sum(ours != s), ours.size))
EOF
