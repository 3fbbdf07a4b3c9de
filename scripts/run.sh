#!/usr/bin/env bash
# Installs what is missing, builds and starts Zylar_PV. An image file named on
# the command line is opened. Without a display the program runs under Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DBUILD_TESTING=OFF
build=${ZYLAR_BUILD_DIR:-$here/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Zylar_PV under Xvfb (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/Zylar_PV" "$@"
fi
exec "$build/bin/Zylar_PV" "$@"
