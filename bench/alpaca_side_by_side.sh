#!/usr/bin/env bash
# The camera server's image over loopback, side by side: ImageBytes of a full
# Pro frame (3040 x 2024) fetched by curl, against curl fetching a file of the
# same size from python3 -m http.server. The image is read from the simulated
# camera once; every fetch after that is the server's own work. Prints the
# medians, their ratio (ours / theirs; target at most 1.5) and the JSON
# ImageArray's median.
#
# usage: bench/alpaca_side_by_side.sh [BUILD_DIR]   (default build/bench, built here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/bench}
ZYLAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZYLAR_BUILD_BENCH=ON
work=$(mktemp -d)
runs=${ZYLAR_BENCH_RUNS:-9}

coproc SERVER { "$build/bench-bin/alpaca_bench_server" 3; }
read -r _ http _ <&"${SERVER[0]}"
py_pid=
cleanup() {
  exec {SERVER[1]}>&- || true
  [ -n "$py_pid" ] && kill "$py_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cam="http://127.0.0.1:$http/api/v1/camera/0"
curl -s -X PUT -d 'Connected=true' "$cam/connected" >/dev/null
curl -s -X PUT -d 'Duration=0.001&Light=true' "$cam/startexposure" >/dev/null
until curl -s "$cam/imageready" | grep -q '"Value":true'; do sleep 0.1; done
curl -s -H 'Accept: application/imagebytes' "$cam/imagearray" -o "$work/frame.bin"
size=$(stat -c %s "$work/frame.bin")

py_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$py_port" >/dev/null 2>&1) &
py_pid=$!
until curl -s -o /dev/null "http://127.0.0.1:$py_port/frame.bin"; do sleep 0.1; done

median() {  # command... : median seconds of $runs fetches
  for _ in $(seq "$runs"); do "$@"; done | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
fetch() { curl -s -o /dev/null -w '%{time_total}\n' "$@"; }
ours=$(median fetch -H 'Accept: application/imagebytes' "$cam/imagearray")
theirs=$(median fetch "http://127.0.0.1:$py_port/frame.bin")
json=$(median fetch "$cam/imagearray")
echo "ImageBytes of $size bytes: ${ours}s; python3 http.server, same size: ${theirs}s; ratio $(
  awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
echo "ImageArray as JSON: ${json}s"
