#!/usr/bin/env bash
# Configures and builds into build/ (or $ZYLAR_BUILD_DIR) quietly: one line,
# the whole output in build/build.log, shown when the build fails. Extra
# arguments go to cmake's configure step. ZYLAR_JOBS caps the parallel jobs
# (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYLAR_BUILD_DIR:-$here/build}
mkdir -p "$build"
log=$build/build.log
echo "Building in $build (log: $log)"
if ! { cmake -S "$here" -B "$build" -G Ninja "$@" &&
       cmake --build "$build" --parallel "${ZYLAR_JOBS:-$(nproc)}"; } >"$log" 2>&1; then
  # Ninja's progress lines say nothing about the failure; the rest is shown.
  grep -v '^\[[0-9]*/[0-9]*\] ' "$log" >&2 || true
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
