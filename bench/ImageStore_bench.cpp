// Fresh 64 MiB planes: the engine's plane allocator (2 MiB aligned, offered
// for transparent huge pages) against plain malloc, each written once as a
// file reader writes a plane it has just allocated.

#include "engine/ImageStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr std::size_t kCount = std::size_t{4096} * 4096;

void Write(float* p) {
  for (std::size_t i = 0; i < kCount; ++i) p[i] = static_cast<float>(i & 0xFFFF);
  benchmark::DoNotOptimize(p);
  benchmark::ClobberMemory();
}

void BM_FreshPlane_EngineAllocator(benchmark::State& state) {
  for (auto _ : state) {
    float* p = IPR_AllocPlane(kCount, false);
    if (p == nullptr) {
      state.SkipWithError("no memory");
      return;
    }
    Write(p);
    IPR_FreePlane(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_FreshPlane_Malloc(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = static_cast<float*>(std::malloc(kCount * sizeof(float)));
    if (p == nullptr) {
      state.SkipWithError("no memory");
      return;
    }
    Write(p);
    std::free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

// A zeroed plane as IPR_AllocMono makes it, then written.
void BM_NewImage_4096(benchmark::State& state) {
  IPR_Startup();
  const int size[2] = {4096, 4096};
  for (auto _ : state) {
    ImageHandle h = nullptr;
    if (IPR_NewImage(size, 0, &h) != IPR_OK) {
      state.SkipWithError("no image");
      return;
    }
    Write(IPR_FindImageSlot(h)->monoPlane);
    IPR_DeleteImage(&h);
  }
}

}  // namespace

BENCHMARK(BM_FreshPlane_EngineAllocator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshPlane_Malloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewImage_4096)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
