#!/usr/bin/env bash
# Configures and builds into build/ (or $ZYLAR_BUILD_DIR). Extra arguments go to cmake.
# ZYLAR_JOBS caps the parallel jobs (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYLAR_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "${ZYLAR_JOBS:-$(nproc)}"
