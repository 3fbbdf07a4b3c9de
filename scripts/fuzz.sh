#!/usr/bin/env bash
# Short fuzz runs of the readers: BMP, PNG, JPEG, TIFF, the FITS library (file
# reader and card parser), the engine's FITS load, the registry store's
# REGEDIT4 reader, the CSV reader and the camera plug-in's USB configuration
# parser. One libFuzzer target per reader, built
# with clang and the address and undefined-behaviour sanitizers in a CMake
# folder of its own (incremental: an unchanged tree builds nothing), seeded
# with the test fixtures, the seeds of tests/fuzz/seeds and what earlier runs
# found. Prints one verdict line per target; exits non-zero when a target
# crashes, leaks, times out or runs out of memory.
#
# A target whose program, seeds and time are those of its last clean run is
# not fuzzed again: its corpus is replayed instead, which takes a moment.
#
#   ZYLAR_FUZZ_SECONDS   seconds of fuzzing per target (default 5; 0 skips)
#   ZYLAR_FUZZ_DIR       CMake folder (default build/fuzz)
#   ZYLAR_JOBS           at most this many targets at a time (default: cores, at most 4)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${ZYLAR_FUZZ_SECONDS:-5}
out=${ZYLAR_FUZZ_DIR:-${ZYLAR_BUILD_DIR:-$here/build}/fuzz}

case $seconds in
  '' | *[!0-9]*) echo "fuzz: ZYLAR_FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
if [ "$seconds" -eq 0 ]; then
  echo "fuzz: skipped (ZYLAR_FUZZ_SECONDS=0)"
  exit 0
fi
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: skipped: clang is not installed (Debian packages clang and libclang-rt-14-dev)"
  exit 0
fi

mkdir -p "$out"
log=$out/build.log
if [ ! -f "$out/build.ninja" ]; then
  if ! cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DZYLAR_FUZZ=ON >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: configuring $out failed (log above, also in $log)" >&2
    rm -f "$out/build.ninja"
    exit 1
  fi
fi
if ! cmake --build "$out" --target zylar_fuzz --parallel "${ZYLAR_JOBS:-$(nproc)}" >>"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "fuzz: building the fuzz targets failed (end of the log above; all of it in $log)" >&2
  exit 1
fi

fixtures=$here/engine/tests/fixtures/files
seeds=$here/tests/fuzz/seeds
# target: the folder of its seeds and their names
declare -A seed_dir=(
  [bmp]=$fixtures [png]=$fixtures [jpeg]=$fixtures [tiff]=$fixtures
  [fits]=$seeds/fits [fits_cards]=$seeds/fits [fits_load]=$seeds/fits
  [registry]=$seeds/registry [csv]=$seeds/csv [usb_config]=$seeds/usb
)
declare -A seed_names=(
  [bmp]='*.bmp' [png]='*.png' [jpeg]='*.jpg' [tiff]='*.tif'
  [fits]='*.fit' [fits_cards]='*.fit' [fits_load]='*.fit'
  [registry]='*.reg' [csv]='*.csv' [usb_config]='*.bin'
)
targets=(bmp png jpeg tiff fits fits_cards fits_load registry csv usb_config)

# Runs one target; writes its verdict line to $out/verdict/<target>.
run_target() {
  local t=$1 exe=$out/fuzz-bin/fuzz_$1
  local corpus=$out/corpus/$t seed=$out/seeds/$t work=$out/work/$t
  local tlog=$out/logs/$t.log stamp=$out/stamps/$t verdict=$out/verdict/$t
  rm -rf "$seed" "$work"
  mkdir -p "$corpus" "$seed" "$work" "$out/crashes"
  local f
  for f in "${seed_dir[$t]}"/${seed_names[$t]}; do
    if [ -f "$f" ]; then cp "$f" "$seed/"; fi
  done
  local key
  key=$( { echo "$seconds"; sha256sum "$exe" | cut -d' ' -f1; (cd "$seed" && sha256sum -- * 2>/dev/null); } | sha256sum | cut -d' ' -f1)
  local inputs
  local -a common=(-rss_limit_mb=2048 -max_len=65536 -timeout=25 -print_final_stats=0
                   "-artifact_prefix=$out/crashes/$t-")
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    if (cd "$work" && TMPDIR=$work ASAN_OPTIONS=detect_leaks=1 "$exe" "${common[@]}" -runs=0 "$corpus" "$seed" >"$tlog" 2>&1); then
      inputs=$(find "$corpus" "$seed" -type f | wc -l)
      echo "fuzz: $t: ok (unchanged since its last clean run; $inputs inputs replayed)" >"$verdict"
      return 0
    fi
  else
    rm -f "$stamp"
    if (cd "$work" && TMPDIR=$work ASAN_OPTIONS=detect_leaks=1 "$exe" "${common[@]}" -max_total_time="$seconds" \
          "$corpus" "$seed" >"$tlog" 2>&1); then
      local runs
      runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$tlog" | tail -n 1)
      inputs=$(find "$corpus" -type f | wc -l)
      echo "$key" >"$stamp"
      echo "fuzz: $t: ok (${seconds} s, ${runs:-?} runs, corpus of $inputs inputs)" >"$verdict"
      return 0
    fi
  fi
  local found
  found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$tlog" | tail -n 1)
  echo "fuzz: $t: FAILED${found:+; input saved as $found}; log $tlog" >"$verdict"
  return 1
}

mkdir -p "$out/verdict" "$out/logs" "$out/stamps"
rm -f "$out/verdict/"*
jobs=${ZYLAR_JOBS:-$(nproc)}
[ "$jobs" -gt 4 ] && jobs=4
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  if [ -f "$out/verdict/$t" ]; then
    cat "$out/verdict/$t"
  else
    echo "fuzz: $t: FAILED (no verdict; log $out/logs/$t.log)"
  fi
  if ! grep -q ': ok ' "$out/verdict/$t" 2>/dev/null; then
    status=1
    tail -n 30 "$out/logs/$t.log" >&2 || true
  fi
done
exit $status
