#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the
# whole suite with CTest. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=${ZYLAR_BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh" -DBUILD_TESTING=ON
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure --parallel "${ZYLAR_JOBS:-$(nproc)}" --timeout 600)
# Short fuzz runs of the file readers (built with clang when it is present).
if [ -f "$here/scripts/fuzz.sh" ]; then
  bash "$here/scripts/fuzz.sh"
fi
