// Load and save of a 4096 x 4096 16-bit mono image as TIFF and as PNG
// through the engine's entry points (planes from the image store, the file
// written beside its target and renamed). The frame comes from
// ZYLAR_FILES_BENCH_INPUT (a 16-bit TIFF, as the side-by-side script makes
// it) or, without it, a seeded sky of noise and stars made here.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/ImageFiles.h"
#include "engine/PngJpeg.h"
#include "engine/Tiff.h"

namespace {

constexpr int kSide = 4096;

std::string Folder() {
  const char* dir = std::getenv("ZYLAR_FILES_BENCH_DIR");
  return dir ? dir : "/tmp";
}

ImageHandle Frame() {
  static ImageHandle frame = nullptr;
  if (frame) return frame;
  IPR_Startup();
  if (const char* input = std::getenv("ZYLAR_FILES_BENCH_INPUT")) {
    FileOptions o;
    o.name = input;
    o.format = 1;
    if (IPR_OpenImageFile(&o, &frame) == IPR_OK) return frame;
    std::fprintf(stderr, "cannot load %s\n", input);
    std::exit(1);
  }
  const int size[2] = {kSide, kSide};
  if (IPR_NewImage(size, 0, &frame) != IPR_OK) std::exit(1);
  float* p = IPR_FindImageSlot(frame)->monoPlane;
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(1000.0f, 30.0f);
  for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i) p[i] = noise(rng);
  std::uniform_int_distribution<int> pos(8, kSide - 8);
  for (int s = 0; s < 3000; ++s) {
    const int x = pos(rng), y = pos(rng);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) p[(y + dy) * kSide + x + dx] += 20000.0f / (1 + dx * dx + dy * dy);
  }
  return frame;
}

void Save(benchmark::State& state, int format, const char* name) {
  ImageHandle frame = Frame();
  FileOptions o;
  o.name = Folder() + "/" + name;
  o.format = format;
  o.sampleType = 1;
  std::string written;
  for (auto _ : state) {
    const ImageStatus rc = IPR_SaveImageFile(frame, &o, &written);
    if (rc != IPR_OK) {
      state.SkipWithError("save failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 2);
}

// The file to load: ZYLAR_FILES_BENCH_LOAD_TIF / _PNG when set (so that the
// side-by-side run loads the very file the other tool loads), else one
// saved here once.
std::string LoadPath(int format, const char* name) {
  const char* given = std::getenv(format == 1 ? "ZYLAR_FILES_BENCH_LOAD_TIF" : "ZYLAR_FILES_BENCH_LOAD_PNG");
  if (given) return given;
  static std::string saved[5];
  if (saved[format].empty()) {
    FileOptions o;
    o.name = Folder() + "/" + name;
    o.format = format;
    o.sampleType = 1;
    std::string written;
    if (IPR_SaveImageFile(Frame(), &o, &written) != IPR_OK) return {};
    saved[format] = written;
  }
  return saved[format];
}

void Load(benchmark::State& state, int format, const char* name) {
  FileOptions o;
  o.name = LoadPath(format, name);
  o.format = format;
  if (o.name.empty()) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    ImageHandle h = nullptr;
    const ImageStatus rc = IPR_OpenImageFile(&o, &h);
    IPR_FreeImage(&h);
    if (rc != IPR_OK) {
      state.SkipWithError("load failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 2);
}

void BM_TiffSave16(benchmark::State& s) { Save(s, 1, "files_bench_save.tif"); }
void BM_TiffLoad16(benchmark::State& s) { Load(s, 1, "files_bench_load.tif"); }
void BM_PngSave16(benchmark::State& s) { Save(s, 3, "files_bench_save.png"); }
void BM_PngLoad16(benchmark::State& s) { Load(s, 3, "files_bench_load.png"); }

}  // namespace

BENCHMARK(BM_TiffSave16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffLoad16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngSave16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLoad16)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
