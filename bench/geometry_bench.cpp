// Sub-pixel shift and two-star transform of one 4096 x 4096 plane.

#include <benchmark/benchmark.h>

#include <cstring>

#include "GeometryBenchData.h"
#include "engine/Geometry.h"

namespace {

using geometry_bench::kSize;

// The plane is loaded on the first call and kept until the process ends. Each benchmark that uses
// it calls this before its loop, so the load stays out of the timings.
const std::vector<float>& Source() {
  static const std::vector<float> plane = geometry_bench::LoadPlane();
  return plane;
}

void BM_ShiftPlane(benchmark::State& state) {
  const int bicubic = static_cast<int>(state.range(0));
  std::vector<float> work(Source().size());
  for (auto _ : state) {
    state.PauseTiming();
    // The transform gets the working buffer itself, so the pixels are restored before each call;
    // otherwise shifts would pile up from one iteration to the next. The copy runs with the clock
    // paused.
    std::memcpy(work.data(), Source().data(), work.size() * sizeof(float));
    state.ResumeTiming();
    IPR_ShiftPlane(work.data(), kSize, kSize, 2.37f, -1.61f, bicubic);
    benchmark::DoNotOptimize(work.data());
  }
  // Items are pixels: 4096 x 4096 is 16,777,216 an iteration. The 64-bit iteration count stands
  // first, which keeps the whole product 64-bit; 128 iterations already reach 2^31.
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_ShiftPlane)->Arg(0)->Arg(1)->ArgName("bspline")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoStarTransform(benchmark::State& state) {
  const int bicubic = static_cast<int>(state.range(0));
  const geometry_bench::Alignment a;
  std::vector<float> work(Source().size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), Source().data(), work.size() * sizeof(float));
    state.ResumeTiming();
    IPR_TwoStarTransform(work.data(), kSize, kSize, a.x1, a.y1, a.x2, a.y2, a.tx1, a.ty1, a.tx2, a.ty2,
                         bicubic);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_TwoStarTransform)->Arg(0)->Arg(1)->ArgName("bspline")->Unit(benchmark::kMillisecond)->UseRealTime();

// One read pass over the plane: the floor of any per-pixel routine.
void BM_ReadPass(benchmark::State& state) {
  const std::vector<float>& p = Source();
  for (auto _ : state) {
    double sum = 0;
    for (float v : p) sum += v;
    // Without this use of the sum the compiler could drop the whole loop.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
