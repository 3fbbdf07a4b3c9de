// Stacking benchmarks: the median spool and the combine engine.
//
// Without arguments (or with Google Benchmark's own flags) it runs kernels on
// synthetic frames. With --run it stacks real frames once, as the stacking
// step does, for timing whole processes side by side (stack_side_by_side.sh):
//
//   stack_bench --run median|combine|sigmaclip --threads N [--k K] [--passes P]
//               --out RESULT.fit FRAME.fit...
//   stack_bench --run calibrate --threads N --out DIR --darks D.fit... --flats F.fit...
//               --lights L.fit...
//
// Frames are FITS files read with the engine's FITS reader; results are
// saved as 32-bit float FITS. calibrate builds averaged dark and flat masters
// (as the calibration set-up does), calibrates every light and saves it as
// DIR/pp_NNNNN.fit.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/Calibration.h"
#include "engine/CombineEngine.h"
#include "engine/Threads.h"
#include "engine/FitsFile.h"
#include "engine/ImageStore.h"
#include "engine/Spool.h"

namespace {

ImageHandle NewImage(int w, int h, bool colour) {
  const int size[2] = {w, h};
  ImageHandle img = nullptr;
  return IPR_NewImage(size, colour ? 1 : 0, &img) == IPR_OK ? img : nullptr;
}

std::vector<float*> PlanesOf(ImageHandle img) {
  ImageSlot* s = IPR_FindImageSlot(img);
  if (s->colour != 0) return {s->redPlane, s->greenPlane, s->bluePlane};
  return {s->monoPlane};
}

ImageStatus LoadFits(FileOptions*, ImageHandle* out, const char* path) {
  ImageStatus st = IPR_NewHandle(out);
  if (st != IPR_OK) return st;
  st = IPR_FitsLoad(out, path, 1, nullptr);
  if (st != IPR_OK && *out != nullptr) IPR_FreeImage(out);
  return st;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int RunOnce(int argc, char** argv) {
  std::string method;
  std::string out;
  int threads = 0, passes = 3;
  float k = 3.0f;
  std::vector<const char*> frames, darks, flats;
  std::vector<const char*>* list = &frames;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--run") method = next();
    else if (a == "--threads") threads = std::atoi(next());
    else if (a == "--k") k = std::strtof(next(), nullptr);
    else if (a == "--passes") passes = std::atoi(next());
    else if (a == "--out") out = next();
    else if (a == "--darks") list = &darks;
    else if (a == "--flats") list = &flats;
    else if (a == "--lights") list = &frames;
    else list->push_back(argv[i]);
  }
  if (frames.empty()) {
    std::fprintf(stderr, "stack_bench --run: frames are needed\n");
    return 2;
  }
  IPR_Startup();
  zylar::engine::SetWorkerThreadLimit(threads);
  SetCalFrameLoader(LoadFits);
  const auto t0 = std::chrono::steady_clock::now();
  if (method == "calibrate") {
    int size[2], set = 0, counter = 0;
    int st = IPR_BuildCalMasters(nullptr, nullptr, 0, nullptr, darks.data(), static_cast<int>(darks.size()), nullptr,
                                 flats.data(), static_cast<int>(flats.size()), 0, 0, 0, size, &set, &counter);
    if (st != IPR_OK) {
      std::fprintf(stderr, "masters: status %d (set %d, file %d)\n", st, set, counter);
      return 5;
    }
    const auto t1 = std::chrono::steady_clock::now();
    int index = 1;
    for (const char* path : frames) {
      ImageHandle light = nullptr;
      st = LoadFits(nullptr, &light, path);
      if (st == IPR_OK) st = IPR_CalibrateImage(light);
      char name[4096];
      std::snprintf(name, sizeof name, "%s/pp_%05d.fit", out.c_str(), index++);
      if (st == IPR_OK) st = IPR_FitsSave(name, IPR_FindImageSlot(light), -32);
      if (light != nullptr) IPR_DeleteImage(&light);
      if (st != IPR_OK) {
        std::fprintf(stderr, "%s: status %d\n", path, st);
        return 6;
      }
    }
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("calibrate darks=%zu flats=%zu lights=%zu threads=%d masters=%.3f s lights=%.3f s\n", darks.size(),
                flats.size(), frames.size(), zylar::engine::WorkerThreadLimit(), Seconds(t0, t1), Seconds(t1, t2));
    return 0;
  }
  CCombineEngine engine;
  ImageHandle result = nullptr;
  int index = 1;
  double loading = 0.0;
  for (const char* path : frames) {
    ImageHandle frame = nullptr;
    const auto l0 = std::chrono::steady_clock::now();
    int st = LoadFits(nullptr, &frame, path);
    loading += Seconds(l0, std::chrono::steady_clock::now());
    if (st != IPR_OK) {
      std::fprintf(stderr, "cannot read %s: status %d\n", path, st);
      return 4;
    }
    ImageSlot* s = IPR_FindImageSlot(frame);
    if (result == nullptr) result = NewImage(s->width, s->height, s->colour != 0);
    if (method == "median") {
      st = IPR_SpoolImage(frame, index++);
    } else {
      const auto p = PlanesOf(frame);
      st = engine.AddFrame(p[0], p.size() == 3 ? p[1] : nullptr, p.size() == 3 ? p[2] : nullptr,
                           static_cast<std::int64_t>(s->width) * s->height);
    }
    IPR_DeleteImage(&frame);
    if (st != IPR_OK) {
      std::fprintf(stderr, "adding %s: status %d\n", path, st);
      return 5;
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  const ImageRect none = {0, 0, 0, 0};
  int st = IPR_E_ARGUMENT;
  if (method == "median") st = IPR_MedianSpooled(result);
  else if (method == "combine") st = engine.Combine(0, none, FLT_MAX, 0, k, result);
  else if (method == "sigmaclip") st = engine.SigmaClipCombine(0, none, FLT_MAX, passes, 0, k, result);
  const auto t2 = std::chrono::steady_clock::now();
  if (st != IPR_OK) {
    std::fprintf(stderr, "%s: status %d\n", method.c_str(), st);
    return 6;
  }
  if (!out.empty()) {
    st = IPR_FitsSave(out.c_str(), IPR_FindImageSlot(result), -32);
    if (st != IPR_OK) return 7;
  }
  std::printf("%s frames=%zu threads=%d load=%.3f s spool=%.3f s combine=%.3f s\n", method.c_str(), frames.size(),
              zylar::engine::WorkerThreadLimit(), loading, Seconds(t0, t1) - loading, Seconds(t1, t2));
  return 0;
}

// --- kernels on synthetic frames -------------------------------------------

struct Synthetic {
  int w, h, n;
  std::vector<std::vector<float>> frames;
  Synthetic(int w_, int h_, int n_) : w(w_), h(h_), n(n_) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(1000.0f, 25.0f);
    frames.resize(static_cast<std::size_t>(n));
    for (auto& f : frames) {
      f.resize(static_cast<std::size_t>(w) * h);
      for (auto& v : f) v = noise(rng);
    }
  }
};

void BM_SpoolMedian(benchmark::State& state) {
  IPR_Startup();
  const int n = static_cast<int>(state.range(0));
  zylar::engine::SetWorkerThreadLimit(static_cast<int>(state.range(1)));
  Synthetic data(1024, 1024, n);
  ImageHandle result = NewImage(1024, 1024, false);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      IPR_SpoolPlanes(data.frames[static_cast<std::size_t>(i)].data(), nullptr, nullptr, 1024 * 1024, i + 1);
    }
    IPR_MedianSpooled(result);
  }
  IPR_DeleteImage(&result);
}
BENCHMARK(BM_SpoolMedian)->Args({32, 1})->Args({32, 8})->Unit(benchmark::kMillisecond);

void BM_CombineEngine(benchmark::State& state) {
  IPR_Startup();
  const int n = static_cast<int>(state.range(0));
  const bool multiPass = state.range(2) != 0;
  zylar::engine::SetWorkerThreadLimit(static_cast<int>(state.range(1)));
  Synthetic data(1024, 1024, n);
  ImageHandle result = NewImage(1024, 1024, false);
  CCombineEngine engine;
  for (auto& f : data.frames) engine.AddFrame(f.data(), nullptr, nullptr, 1024 * 1024);
  const ImageRect rect = {256, 256, 768, 768};
  for (auto _ : state) {
    if (multiPass) {
      engine.SigmaClipCombine(1, rect, FLT_MAX, 3, 0, 3.0f, result);
    } else {
      engine.Combine(1, rect, FLT_MAX, 0, 3.0f, result);
    }
  }
  IPR_DeleteImage(&result);
}
BENCHMARK(BM_CombineEngine)->Args({32, 1, 0})->Args({32, 8, 0})->Args({32, 8, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0) return RunOnce(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
