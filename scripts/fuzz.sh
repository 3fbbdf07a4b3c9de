#!/usr/bin/env bash
# Short fuzz runs of the image file readers (BMP, PNG, JPEG, TIFF and the
# TIFF metadata block) and of the USB configuration parser. Builds one libFuzzer target per reader with clang in
# its own folder, seeds each with the test fixtures and runs it for a few
# seconds. Exits non-zero when a target crashes, leaks, or runs out of
# memory. Skips cleanly when clang or its fuzzer runtime is missing.
#
#   ZYLAR_FUZZ_SECONDS   seconds per target (default 5)
#   ZYLAR_FUZZ_DIR       build folder (default build-fuzz beside build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${ZYLAR_FUZZ_SECONDS:-5}
out=${ZYLAR_FUZZ_DIR:-$here/build-fuzz}

cxx=""
for c in clang++ clang++-14; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found; fuzz runs skipped"
  exit 0
fi
mkdir -p "$out"
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "fuzz: $cxx cannot link libFuzzer (libclang-rt missing?); fuzz runs skipped"
  exit 0
fi

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$here/engine/include" -I"$here/engine/src" -I"$here/tests/fuzz")
codecs=("$here/engine/src/files/Bmp.cpp" "$here/engine/src/files/Png.cpp" "$here/engine/src/files/Jpeg.cpp"
        "$here/engine/src/files/Tiff.cpp" "$here/engine/src/files/ImageFilesAtomic.cpp"
        "$here/engine/src/files/ImageFilesPlanes.cpp")
libs=(-lpng -ljpeg -ltiff)

# The codec objects are built once and linked into every target.
objs=()
for src in "${codecs[@]}"; do
  obj="$out/$(basename "${src%.cpp}").o"
  "$cxx" "${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" \
    -c "$src" -o "$obj"
  objs+=("$obj")
done

fixtures="$here/engine/tests/fixtures/files"
status=0
for target in bmp png jpeg tiff; do
  exe="$out/fuzz_$target"
  "$cxx" "${flags[@]}" "$here/tests/fuzz/fuzz_$target.cpp" "${objs[@]}" "${libs[@]}" -o "$exe"
  corpus="$out/corpus_$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  case $target in
    bmp) pattern='*.bmp' ;;
    png) pattern='*.png' ;;
    jpeg) pattern='*.jpg' ;;
    tiff) pattern='*.tif' ;;
  esac
  find "$fixtures" -maxdepth 1 -name "$pattern" -exec cp {} "$corpus/" \;
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$out" && ASAN_OPTIONS=detect_leaks=1 "$exe" "$corpus" -max_total_time="$seconds" \
          -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 >"$out/fuzz_$target.log" 2>&1); then
    echo "fuzz: $target FAILED; see $out/fuzz_$target.log"
    tail -n 40 "$out/fuzz_$target.log" >&2
    status=1
  fi
done

# The USB configuration parser of the second-generation camera plug-in,
# seeded with a camera's configuration (one interface, two bulk endpoints).
usb_exe="$out/fuzz_usb_config"
"$cxx" "${flags[@]}" -I"$here/plugins/vistrel2" -I"$here/platform/include" $(pkg-config --cflags libusb-1.0) \
  "$here/tests/fuzz/fuzz_usb_config.cpp" "$here/plugins/vistrel2/UsbDescriptors.cpp" \
  "$here/platform/src/Usb.cpp" "$here/platform/src/UsbLibusb.cpp" $(pkg-config --libs libusb-1.0) -lpthread \
  -o "$usb_exe"
usb_corpus="$out/corpus_usb_config"
rm -rf "$usb_corpus"
mkdir -p "$usb_corpus"
printf '\x09\x02\x20\x00\x01\x01\x00\x80\x32\x09\x04\x00\x00\x02\xff\x00\x00\x00\x07\x05\x08\x02\x00\x02\x00\x07\x05\x82\x02\x00\x02\x00' \
  >"$usb_corpus/camera"
echo "fuzz: usb_config for ${seconds}s"
if ! (cd "$out" && "$usb_exe" "$usb_corpus" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
        >"$out/fuzz_usb_config.log" 2>&1); then
  echo "fuzz: usb_config FAILED; see $out/fuzz_usb_config.log"
  tail -n 40 "$out/fuzz_usb_config.log" >&2
  status=1
fi
exit $status
