#!/usr/bin/env bash
# Installs what is missing, builds and starts Zylar_PV with the arguments
# given (an image file named there is opened). Without a display the program
# runs under Xvfb, where its windows cannot be seen.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" run
build=${ZYLAR_BUILD_DIR:-$here/build}
# A new build folder gets the program alone; an existing one (the test
# suite's, say) keeps its configuration.
configure=()
if [ ! -f "$build/CMakeCache.txt" ]; then configure=(-DBUILD_TESTING=OFF); fi
bash "$here/scripts/build.sh" "${configure[@]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  group=$(ps -o pgid= $$ | tr -d ' ')
  echo "No display found: Zylar_PV runs under Xvfb (xvfb-run), where no window shows."
  echo "Stop it with Ctrl+C here, or from another terminal with: kill -- -$group"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/Zylar_PV" "$@"
fi
exec "$build/bin/Zylar_PV" "$@"
