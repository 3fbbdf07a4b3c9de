// Display rendering and histogram on a 4096 x 4096 float image, beside the
// floor they are measured against: one read pass over the plane (a plain sum).
//
//   build/bench-bin/display_bench --benchmark_min_time=0.5
//
// Targets: a full mono render within 3x the read pass, a palette-only update
// of a mono image under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/Display.h"
#include "engine/Histogram.h"

namespace {

constexpr int kSize = 4096;

// A seeded sky: 1000 ADU background with noise and a few thousand stars.
void FillSky(float* plane, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(1000.0f, 30.0f);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(w) * h; ++i)
    plane[i] = noise(rng);
  std::uniform_int_distribution<int> px(2, w - 3), py(2, h - 3);
  std::uniform_real_distribution<float> peak(200.0f, 30000.0f);
  for (int s = 0; s < 2500; ++s) {
    const int x = px(rng), y = py(rng);
    const float p = peak(rng);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        plane[(y + dy) * w + x + dx] += p / static_cast<float>(1 + dx * dx + dy * dy);
  }
}

struct Engine {
  Engine() {
    IPR_Startup();
    const int shape[2] = {176, 80};
    IPR_SetParameters(1, shape, 0);
    for (int p = 0; p < 3; ++p)
      IPR_UpdateStretchFactors(p);
    const int size[2] = {kSize, kSize};
    IPR_NewImage(size, 0, &mono);
    IPR_NewImage(size, 1, &colour);
    FillSky(IPR_FindImageSlot(mono)->monoPlane, kSize, kSize, 1);
    ImageSlot* c = IPR_FindImageSlot(colour);
    FillSky(c->redPlane, kSize, kSize, 2);
    FillSky(c->greenPlane, kSize, kSize, 3);
    FillSky(c->bluePlane, kSize, kSize, 4);
    ScreenStretchState st{};
    IPR_ScreenStretch(mono, kStretchOpInit, &st);
    IPR_ScreenStretch(colour, kStretchOpInit, &st);
  }
  ImageHandle mono = nullptr;
  ImageHandle colour = nullptr;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

void Render(ImageHandle h, int forceFull) {
  unsigned char* bits = nullptr;
  int count = 0;
  BitmapInfo* info = nullptr;
  IPR_RenderDisplay(h, kPaletteGrey, &bits, &count, &info, forceFull);
  benchmark::DoNotOptimize(info);
}

// The floor: one pass reading every pixel, summed the plain way.
void BM_SumPass(benchmark::State& state) {
  const float* p = IPR_FindImageSlot(TheEngine().mono)->monoPlane;
  const std::int64_t n = std::int64_t{kSize} * kSize;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
      sum += p[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * n * 4);
}

// The same pass with eight independent sums, so that the loop runs at the speed
// of memory rather than of one chain of additions: the stricter floor.
void BM_SumPassEightWay(benchmark::State& state) {
  const float* p = IPR_FindImageSlot(TheEngine().mono)->monoPlane;
  const std::int64_t n = std::int64_t{kSize} * kSize;
  for (auto _ : state) {
    double s[8] = {};
    for (std::int64_t i = 0; i < n; i += 8)
      for (int k = 0; k < 8; ++k)
        s[k] += p[i + k];
    double sum = 0.0;
    for (double v : s)
      sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * n * 4);
}

void BM_RenderMonoFull(benchmark::State& state) {
  const ImageHandle h = TheEngine().mono;
  for (auto _ : state)
    Render(h, 1);
}

void BM_RenderColourFull(benchmark::State& state) {
  const ImageHandle h = TheEngine().colour;
  for (auto _ : state)
    Render(h, 1);
}

// Levels move between two widenings of the rendered range, so that every call
// is a palette-only update.
void PaletteOnly(benchmark::State& state, ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  const float low = s->displayLow, high = s->displayHigh;
  Render(h, 1);
  bool flip = false;
  for (auto _ : state) {
    s->displayHigh = low + (high - low) * (flip ? 1.5f : 2.0f);
    flip = !flip;
    Render(h, 0);
  }
  state.counters["full_renders"] = (s->renderedHigh == high) ? 0 : 1;
  s->displayHigh = high;
  Render(h, 1);
}

void BM_PaletteOnlyMono(benchmark::State& state) { PaletteOnly(state, TheEngine().mono); }
void BM_PaletteOnlyColour(benchmark::State& state) { PaletteOnly(state, TheEngine().colour); }

void BM_CameraFramePath(benchmark::State& state) {
  const ImageHandle h = TheEngine().mono;
  std::vector<unsigned short> frame(static_cast<std::size_t>(kSize) * kSize);
  const float* p = IPR_FindImageSlot(h)->monoPlane;
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<unsigned short>(p[i] < 0 ? 0 : p[i] > 65535 ? 65535 : p[i]);
  ImageSlot* s = IPR_FindImageSlot(h);
  Render(h, 1);  // the bitmap exists before a camera frame is drawn into it
  int declined = 0;
  for (auto _ : state) {
    state.PauseTiming();
    IPR_CacheCameraBuffer(frame.data(), kSize, kSize, h);
    state.ResumeTiming();
    declined += IPR_RenderCameraBuffer(s) ? 0 : 1;
  }
  state.counters["declined"] = declined;
}

void Histogram(benchmark::State& state, int fast) {
  const int shape[2] = {176, 80};
  IPR_SetParameters(fast, shape, 0);
  ImageSlot* s = IPR_FindImageSlot(TheEngine().mono);
  for (auto _ : state) {
    IPR_InvalidateSlot(s);
    benchmark::DoNotOptimize(IPR_EnsureHistogram(s));
  }
  state.counters["samples"] = s->sampleCount;
  IPR_SetParameters(1, shape, 0);
}

void BM_HistogramFast(benchmark::State& state) { Histogram(state, 1); }
void BM_HistogramFull(benchmark::State& state) { Histogram(state, 0); }

}  // namespace

BENCHMARK(BM_SumPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumPassEightWay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderMonoFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderColourFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteOnlyMono)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PaletteOnlyColour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraFramePath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramFast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramFull)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
