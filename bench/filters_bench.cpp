// Filters and demosaic on one 4096 x 4096 plane. Thread count: ZYLAR_THREADS.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/Demosaic.h"
#include "engine/Filters.h"

namespace {

constexpr int kSize = 4096;

// The pixels vector is the master copy and is not written after construction, while the image
// behind h is the working copy that Reset refills. IPR_Startup comes before the image is made, and
// the fixed seed gives the same plane on every run.
struct Frame {
  ImageHandle h = nullptr;
  std::vector<float> pixels;
  Frame() {
    IPR_Startup();
    const int size[2] = {kSize, kSize};
    IPR_NewImage(size, 0, &h);
    pixels.resize(static_cast<std::size_t>(kSize) * kSize);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(800.0f, 30000.0f);
    for (float& v : pixels) v = d(rng);
  }
  ~Frame() { IPR_DeleteImage(&h); }
  // Copies 64 MiB, so callers keep it inside PauseTiming. Without it, each iteration would filter
  // the result of the one before instead of the same noise.
  void Reset() { std::copy(pixels.begin(), pixels.end(), IPR_FindImageSlot(h)->monoPlane); }
};

// Built on first use and shared by the benchmarks below, so the noise is generated once per
// process and the image is deleted at exit.
Frame& TheFrame() {
  static Frame f;
  return f;
}

void BM_GaussianBlurSigma2(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    state.PauseTiming();
    f.Reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(IPR_GaussianBlur(f.h, IPR_GAUSSIAN_KIND, 2.0f));
  }
}
// Wall time is what counts here, since CPU time of the calling thread would miss work done on
// other threads.
BENCHMARK(BM_GaussianBlurSigma2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnsharpStrong5x5(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    state.PauseTiming();
    f.Reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(IPR_UnsharpMask(f.h, 1, 0, 50.0f));
  }
}
BENCHMARK(BM_UnsharpStrong5x5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both 2x2 interpolation steps share the frame and planes; the gradient
// pass runs after the basic one when asked for (range(0) == 1).
void BM_Demosaic(benchmark::State& state) {
  Frame& f = TheFrame();
  const bool gradient = state.range(0) == 1;
  const std::size_t n = f.pixels.size();
  std::vector<float> work(n), r(n), g(n), b(n);
  for (auto _ : state) {
    state.PauseTiming();
    // Only the basic step is given this copy, renewed untimed for each iteration. The gradient
    // step reads the master pixels and receives the r, g and b planes the basic step has just been
    // given, so the order of the two calls matters.
    std::copy(f.pixels.begin(), f.pixels.end(), work.begin());
    state.ResumeTiming();
    IPR_DemosaicBasic(work.data(), r.data(), g.data(), b.data(), kSize, kSize, 1, 0);
    if (gradient) {
      IPR_DemosaicGradient(f.pixels.data(), r.data(), g.data(), b.data(), kSize, kSize, 1, 0);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Demosaic)->ArgName("gradient")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRawCmyg(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    state.PauseTiming();
    const int size[2] = {kSize, kSize};
    ImageHandle h = nullptr;
    // Each iteration converts a newly made image. Creating, filling and deleting it are left out
    // of the timing, so only the conversion is measured.
    IPR_NewImage(size, 0, &h);
    std::copy(f.pixels.begin(), f.pixels.end(), IPR_FindImageSlot(h)->monoPlane);
    state.ResumeTiming();
    benchmark::DoNotOptimize(IPR_ConvertRawCmyg(h, 100, 100, 100, 0, 0, 0, 0, 0));
    state.PauseTiming();
    IPR_DeleteImage(&h);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConvertRawCmyg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
