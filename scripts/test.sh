#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, runs the whole
# suite with CTest and then the short fuzz runs of the readers
# (scripts/fuzz.sh). Exits non-zero on any failure. ZYLAR_JOBS caps the
# parallel jobs; ZYLAR_FUZZ_SECONDS=0 leaves the fuzz step out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" test
build=${ZYLAR_BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh" -DBUILD_TESTING=ON
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure --parallel "${ZYLAR_JOBS:-$(nproc)}" --timeout 600)
start=$SECONDS
bash "$here/scripts/fuzz.sh"
echo "fuzz step: $((SECONDS - start)) s"
