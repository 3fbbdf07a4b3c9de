#!/usr/bin/env bash
# Stacking and calibration side by side: our median spool, combine engine and
# calibration (bench/stack_bench --run) against siril-cli on the seeded frames
# of ../shared/bench/gen_frames.py. Whole processes are timed with
# /usr/bin/time; the two sides alternate job by job, the side that goes first
# alternating round by round, with "sync; sleep 1" before every command.
# Medians and ranges of ROUNDS rounds are reported, wall time and peak memory.
#
#   bench/stack_side_by_side.sh [DATA_DIR] ["THREADS..."]
#
# DATA_DIR defaults to build/bench/stack-data (generated there when empty).
# Environment: BENCH_BIN (default build/bench/bench-bin/stack_bench of the
# repository, built with -DZYLAR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release),
# ROUNDS (default 5), SAVERS (calibrated lights saved on that many threads,
# default 4), GEN (default ../shared/bench/gen_frames.py beside the repository),
# SIZE_ARGS for the generator (for example "--n 8 --size 1024" for a quick
# run), CCDPROC=1 to add ccdproc's median once as a third opinion on the
# pixels (about 160 s on 32 frames of 4096 x 4096).
#
# The jobs, the same work on both sides and the same thread count:
#  - median of the lights;
#  - 3-pass sigma clip of the lights (Siril's "rej s 3 3" iterates its own
#    rule, ours follows the combine engine's: times only are comparable);
#  - masters (plain averages: "rej n" on Siril's side) and calibration of the
#    lights, every calibrated light saved as 32-bit floats (ours with the safe
#    save: written, synced and renamed; Siril does not sync);
#  - the same calibration, then a median of the calibrated files, as two runs;
#  - the three steps in one run, as a user runs them ("end to end");
#  - median, sigma clip and end to end again with our frames forced to disk
#    (ZYLAR_SPOOL_MEMORY=0), against the same Siril runs.
# Peak memory: ours is resident memory plus the frames held in memory files,
# sampled by stack_bench; Siril's the peak resident memory.
#
# With JOBS="align" (or "stack align"; default "stack", the jobs above) the
# align-and-stack run of the Combine commands is timed instead: ours is the
# run on the file list (ALIGN_BIN, default build/tests-bin/stack_peer_tool,
# built with -DBUILD_TESTING=ON), one star, "Use Centroid", star 1 of each
# light marked at one bright star's reference position plus the true shift,
# rounded, plus a seeded click error of up to 2 px (bench/align_marks.py);
# outputs "Sigma-Clip" (sigma 3, normalisation None) and "Median". Siril
# registers the lights ("register light_", finding its own stars) and stacks
# r_light_ with "rej s 3 3 -nonorm" and "med -nonorm". Our frames go to disk
# files there (ZYLAR_SPOOL_MEMORY=0), so both peaks are resident memory. The
# same runs without alignment give our stacking phase, and their difference
# our alignment time; the shifts are checked against truth.json.
#
# Notes on the comparison program (not a dependency of the project): siril-cli
# comes from Debian's "siril" package (apt-get install siril). It writes float
# results scaled by 1/65535; medians are compared after undoing that and
# rounding to the half-integers that a median of 16-bit samples can take.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
DATA=${1:-$here/build/bench/stack-data}
THREADS=${2:-"8 15"}
ROUNDS=${ROUNDS:-5}
SAVERS=${SAVERS:-4}
BIN=${BENCH_BIN:-$here/build/bench/bench-bin/stack_bench}
ALIGN_BIN=${ALIGN_BIN:-$here/build/tests-bin/stack_peer_tool}
JOBS=${JOBS:-stack}
GEN=${GEN:-$here/../shared/bench/gen_frames.py}
PY=/usr/bin/python3
mkdir -p "$DATA"
# Siril resolves the folders of its scripts itself: they must be absolute.
DATA=$(cd "$DATA" && pwd)
WORK=$DATA/side_by_side
mkdir -p "$WORK"

if [ ! -d "$DATA/lights" ]; then
  echo "generating frames into $DATA"
  $PY "$GEN" "$DATA" ${SIZE_ARGS:-}
fi
case " $JOBS " in *" stack "*) [ -x "$BIN" ] || { echo "build the benchmark first: $BIN" >&2; exit 1; } ;; esac
case " $JOBS " in *" align "*) [ -x "$ALIGN_BIN" ] || { echo "build the run tool first: $ALIGN_BIN" >&2; exit 1; } ;; esac
command -v siril-cli > /dev/null || { echo "siril-cli is missing: apt-get install siril" >&2; exit 1; }

lights=("$DATA"/lights/*.fit)
shopt -s nullglob
darks=("$DATA"/darks/*.fit)
flats=("$DATA"/flats/*.fit)
shopt -u nullglob
S=$WORK/siril
mkdir -p "$S" "$WORK/samples" "$WORK/ourpp" "$WORK/oure2e"
rm -f "$WORK"/samples/*

if [ ! -d "$S/lights" ]; then
  {
    printf 'requires 1.0.0\ncd %s/lights\nlink light -out=%s/lights\n' "$DATA" "$S"
    # The align jobs need lights only (a set made with --darks 0 --flats 0).
    if [ -d "$DATA/darks" ]; then printf 'cd %s/darks\nlink dark -out=%s/darks\n' "$DATA" "$S"; fi
    if [ -d "$DATA/flats" ]; then printf 'cd %s/flats\nlink flat -out=%s/flats\n' "$DATA" "$S"; fi
  } > "$S/link.ssf"
  siril-cli -s "$S/link.ssf" > "$S/link.log"
fi

siril_script() {  # name threads body...
  local f=$S/$1.ssf
  { echo "requires 1.0.0"; echo "setcpu $2"; shift 2; printf '%s\n' "$@"; } > "$f"
  echo "$f"
}

# One timed command: appends "wall peak_kib" to the samples of job $1, side $2.
timed() {
  local job=$1 side=$2
  shift 2
  sync
  sleep 1
  /usr/bin/time -f "%e %M" -o "$WORK/time.log" "$@" > "$WORK/last.out" 2>&1 || {
    cat "$WORK/last.out" >&2
    return 1
  }
  local wall rss peak
  cut -d ' ' -f 1 /proc/loadavg >> "$WORK/samples/load"
  read -r wall rss < "$WORK/time.log"
  peak=$(grep -o 'peak=[0-9]*' "$WORK/last.out" | tail -n 1 | cut -d= -f2 || true)
  echo "$wall ${peak:-$rss}" >> "$WORK/samples/${job}_$side"
}

# Two runs counted as one: the sum of the walls, the larger peak.
add_pair() {  # job side first second
  paste -d ' ' <(tail -n 1 "$WORK/samples/$3_$2") <(tail -n 1 "$WORK/samples/$4_$2") |
    awk '{printf "%.2f %d\n", $1 + $3, ($2 > $4 ? $2 : $4)}' >> "$WORK/samples/$1_$2"
}

ours_jobs() {  # threads [env...]
  local t=$1 tag=$2
  shift 2
  timed "median$tag$t" ours env "$@" "$BIN" --run median --threads "$t" --out "$WORK/our_median.fit" "${lights[@]}"
  timed "sigma$tag$t" ours env "$@" "$BIN" --run sigmaclip --threads "$t" --k 3 --passes 3 \
    --out "$WORK/our_sigma.fit" "${lights[@]}"
  if [ -z "$tag" ]; then
    rm -f "$WORK"/ourpp/*
    timed "cal$t" ours "$BIN" --run calibrate --threads "$t" --savers "$SAVERS" --out "$WORK/ourpp" \
      --darks "${darks[@]}" --flats "${flats[@]}" --lights "${lights[@]}"
    timed "ppmed$t" ours "$BIN" --run median --threads "$t" --out "$WORK/our_ppmedian.fit" "$WORK"/ourpp/pp_*.fit
    add_pair "caltwo$t" ours "cal$t" "ppmed$t"
  fi
  rm -f "$WORK"/oure2e/*
  timed "e2e$tag$t" ours env "$@" "$BIN" --run endtoend --threads "$t" --savers "$SAVERS" \
    --out "$WORK/our_e2e.fit" --work "$WORK/oure2e" --darks "${darks[@]}" --flats "${flats[@]}" --lights "${lights[@]}"
}

MARKS=$WORK/align_marks.txt
ours_align_jobs() {  # threads
  local t=$1
  local run=(env ZYLAR_SPOOL_MEMORY=0 QT_QPA_PLATFORM=offscreen "$ALIGN_BIN" --threads "$t" --no-refine)
  timed "alignsigma$t" ours "${run[@]}" --mode 1 --method 3 --sigma 3 --sigma-normalization 0 --marks "$MARKS" \
    --out "$WORK/our_align_sigma.fit" "${lights[@]}"
  timed "alignmedian$t" ours "${run[@]}" --mode 1 --method 2 --marks "$MARKS" --out "$WORK/our_align_median.fit" \
    "${lights[@]}"
  timed "stacksigma$t" ours "${run[@]}" --mode 0 --method 3 --sigma 3 --sigma-normalization 0 \
    --out "$WORK/our_stack_sigma.fit" "${lights[@]}"
  timed "stackmedian$t" ours "${run[@]}" --mode 0 --method 2 --out "$WORK/our_stack_median.fit" "${lights[@]}"
}

siril_align_jobs() {  # threads
  local t=$1 f
  rm -f "$S"/lights/r_light_*
  f=$(siril_script "register_$t" "$t" "cd $S/lights" "register light_")
  timed "register$t" siril siril-cli -s "$f"
  f=$(siril_script "rsigma_$t" "$t" "cd $S/lights" "stack r_light_ rej s 3 3 -nonorm -out=$S/siril_rsigma")
  timed "rsigma$t" siril siril-cli -s "$f"
  f=$(siril_script "rmedian_$t" "$t" "cd $S/lights" "stack r_light_ med -nonorm -out=$S/siril_rmedian")
  timed "rmedian$t" siril siril-cli -s "$f"
  add_pair "regsigma$t" siril "register$t" "rsigma$t"
  add_pair "regmedian$t" siril "register$t" "rmedian$t"
}

siril_jobs() {  # threads
  local t=$1 f
  f=$(siril_script "median_$t" "$t" "cd $S/lights" "stack light_ med -nonorm -out=$S/siril_median")
  timed "median$t" siril siril-cli -s "$f"
  f=$(siril_script "sigma_$t" "$t" "cd $S/lights" "stack light_ rej s 3 3 -nonorm -out=$S/siril_sigma")
  timed "sigma$t" siril siril-cli -s "$f"
  local masters=("cd $S/darks" "stack dark_ rej n -nonorm -out=$S/master_dark"
    "cd $S/flats" "stack flat_ rej n -nonorm -out=$S/master_flat"
    "cd $S/lights" "preprocess light_ -dark=$S/master_dark -flat=$S/master_flat -prefix=pp_")
  rm -f "$S"/lights/pp_*
  f=$(siril_script "cal_$t" "$t" "${masters[@]}")
  timed "cal$t" siril siril-cli -s "$f"
  f=$(siril_script "ppmed_$t" "$t" "cd $S/lights" "stack pp_light_ med -nonorm -out=$S/siril_ppmedian")
  timed "ppmed$t" siril siril-cli -s "$f"
  add_pair "caltwo$t" siril "cal$t" "ppmed$t"
  rm -f "$S"/lights/pp_*
  f=$(siril_script "e2e_$t" "$t" "${masters[@]}" "stack pp_light_ med -nonorm -out=$S/siril_e2e")
  timed "e2e$t" siril siril-cli -s "$f"
}

case " $JOBS " in *" align "*)
  $PY "$here/bench/align_marks.py" marks "$DATA" "$MARKS"
  QT_QPA_PLATFORM=offscreen "$ALIGN_BIN" --mode 1 --method 1 --marks "$MARKS" --out "$WORK/our_align_check.fit" \
    "${lights[@]}" > "$WORK/align_refined.txt" 2> /dev/null
  ;;
esac
for round in $(seq "$ROUNDS"); do
  for t in $THREADS; do
    echo "round $round of $ROUNDS, $t threads"
    case " $JOBS " in *" align "*)
      if [ $((round % 2)) = 1 ]; then
        ours_align_jobs "$t" && siril_align_jobs "$t"
      else
        siril_align_jobs "$t" && ours_align_jobs "$t"
      fi
      ;;
    esac
    case " $JOBS " in *" stack "*) ;; *) continue ;; esac
    if [ $((round % 2)) = 1 ]; then
      ours_jobs "$t" "" && siril_jobs "$t"
    else
      siril_jobs "$t" && ours_jobs "$t" ""
    fi
    ours_jobs "$t" disk ZYLAR_SPOOL_MEMORY=0
  done
done

# "median [min-max]" of column $2 of a sample file, scaled by $3, printed
# with $4 decimals.
summary() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" -v s="$3" -v d="$4" '{v[NR] = $c * s}
    END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
         f = "%." d "f"; printf f " [" f "-" f "]", m, v[1], v[NR]}'
}
median() { sort -g -k "$2,$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

results=$WORK/results.txt
{
  echo "stacking side by side: ${#lights[@]} lights, ${#darks[@]} darks, ${#flats[@]} flats in $DATA"
  echo "$ROUNDS alternating rounds; medians [ranges]; wall in s, peak memory in MiB"
  echo "(ours: resident memory plus frames in memory files; Siril: peak resident memory)"
  echo "machine load before the commands (1-minute average): $(summary "$WORK/samples/load" 1 1 1) on $(nproc) processors"
  printf '\n%-26s %4s  %-20s %-20s %-6s  %-20s %-20s %-6s\n' job thr "ours wall" "siril wall" ratio "ours peak" "siril peak" ratio
  row() {  # label job ours-job threads
    local o=$WORK/samples/$3$4_ours s=$WORK/samples/$2$4_siril
    [ -s "$o" ] && [ -s "$s" ] || return 0
    printf '%-26s %4s  %-20s %-20s %-6s  %-20s %-20s %-6s\n' "$1" "$4" "$(summary "$o" 1 1 2)" "$(summary "$s" 1 1 2)" \
      "$(awk "BEGIN{printf \"%.2f\", $(median "$o" 1) / $(median "$s" 1)}")" \
      "$(summary "$o" 2 0.0009765625 0)" "$(summary "$s" 2 0.0009765625 0)" \
      "$(awk "BEGIN{printf \"%.2f\", $(median "$o" 2) / $(median "$s" 2)}")"
  }
  for t in $THREADS; do
    row "median of lights" median median "$t"
    row "3-pass sigma clip (time)" sigma sigma "$t"
    row "masters + calibrate" cal cal "$t"
    row "calibrate, median: 2 runs" caltwo caltwo "$t"
    row "end to end, one run" e2e e2e "$t"
    row "disk: median" median mediandisk "$t"
    row "disk: sigma clip (time)" sigma sigmadisk "$t"
    row "disk: end to end" e2e e2edisk "$t"
    row "align + sigma clip" regsigma alignsigma "$t"
    row "align + median" regmedian alignmedian "$t"
    row "stacking phase: sigma clip" rsigma stacksigma "$t"
    row "stacking phase: median" rmedian stackmedian "$t"
    a=$WORK/samples/alignsigma${t}_ours b=$WORK/samples/stacksigma${t}_ours
    if [ -s "$a" ] && [ -s "$b" ]; then
      echo "our alignment alone, $t threads: $(awk "BEGIN{printf \"%.2f\", $(median "$a" 1) - $(median "$b" 1)}") s (given the stars; Siril finds its own)"
    fi
  done
  if [ -s "$WORK/align_refined.txt" ]; then $PY "$here/bench/align_marks.py" check "$DATA" "$WORK/align_refined.txt"; fi
  echo
  echo "The sigma clips follow different rules on the two sides: compare their times only."
  echo "Masters are plain averages on both sides; calibrated lights are 32-bit floats on both."
} | tee "$results"

if [ "${CCDPROC:-0}" != 0 ]; then
  cat > "$WORK/ccdproc_median.py" <<'EOF'
import sys
import numpy as np
from astropy.io import fits
from astropy.nddata import CCDData
import ccdproc
frames = [CCDData(fits.getdata(p).astype(np.float32), unit="adu") for p in sys.argv[2:]]
ccdproc.combine(frames, method="median", dtype=np.float32, mem_limit=8e9).write(sys.argv[1], overwrite=True)
EOF
  $PY "$WORK/ccdproc_median.py" "$WORK/ccdproc_median.fit" "${lights[@]}"
fi

# Our median must equal Siril's (and ccdproc's when it ran).
case " $JOBS " in *" stack "*) ;; *) exit 0 ;; esac
$PY - "$WORK" "$S" <<'EOF' | tee -a "$results"
import os, sys
import numpy as np
from astropy.io import fits
work, siril = sys.argv[1], sys.argv[2]
ours = fits.getdata(os.path.join(work, "our_median.fit")).astype(np.float64)
p = os.path.join(work, "ccdproc_median.fit")
if os.path.exists(p):
    c = fits.getdata(p).astype(np.float64)
    print("median ours vs ccdproc: %d of %d pixels differ (largest %.3g)" % (np.sum(ours != c), ours.size, np.abs(ours - c).max()))
p = os.path.join(siril, "siril_median.fit")
if os.path.exists(p):
    s = np.round(fits.getdata(p).astype(np.float64) * 65535 * 2) / 2
    print("median ours vs siril (x 65535, to the half): %d of %d pixels differ" % (np.sum(ours != s), ours.size))
EOF
