// The AVI tools of the video library on 300 frames of 640 x 480: MakeAVI
// writing them (each frame its own pixels) and SplitAVI delivering all of
// them from the file MakeAVI wrote. The library is loaded from
// $ZYLAR_AVI_BENCH_LIB_DIR (default: the build's bin folder); the files go to
// $ZYLAR_AVI_BENCH_DIR (default: the system's temporary folder), where
// avi_side_by_side.sh finds made.avi for gst-launch-1.0. MakeAVI's source
// class is registered first, in the registry store of $ZYLAR_REGISTRY_DIR
// (the script gives it a folder of its own).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../plugins/video/MakeAvi.h"
#include "platform/ModuleLoader.h"
#include "platform/ObjectLayer.h"
#include "zylar/SplitAvi.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 300;

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

struct Library {
  zylar::platform::Module module;
  MakeAviFunction make = nullptr;
  SplitAviFunction split = nullptr;
  Library() {
    module = zylar::platform::Module::Load(Env("ZYLAR_AVI_BENCH_LIB_DIR", ZYLAR_BIN_DIR), kSplitAviModule);
    make = module.Function<MakeAviFunction>(kMakeAviExport);
    split = module.Function<SplitAviFunction>(kSplitAviExport);
    const auto reg = module.Function<zylar::platform::DllRegisterServerFn>("DllRegisterServer");
    if (!reg || zylar::platform::Failed(reg())) make = nullptr;
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

std::string Folder() { return Env("ZYLAR_AVI_BENCH_DIR", std::filesystem::temp_directory_path().string()); }

struct Source {
  AviFrameHeader header = MakeAviFrameHeader(kWidth, kHeight);
  std::vector<std::uint8_t> bits;
  Source() : bits(static_cast<std::size_t>(kWidth) * 3 * kHeight) {
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 13 + i / 1920);
  }
  static int Proc(int index, AviFrameHeader** header, void** bits, void* user) {
    auto* s = static_cast<Source*>(user);
    if (index >= kFrames) return 1;
    s->bits[0] = static_cast<std::uint8_t>(index);  // every frame its own
    *header = &s->header;
    *bits = s->bits.data();
    return 0;
  }
};

void BM_MakeAvi300(benchmark::State& state) {
  if (!Lib().make) return state.SkipWithError("CCDPlugKinevo.so cannot be loaded or its source class registered");
  Source source;
  const std::string path = Folder() + "/made.avi";
  for (auto _ : state) {
    if (Lib().make(path.c_str(), 400000, &Source::Proc, &source) != 0) return state.SkipWithError("MakeAVI failed");
  }
}
BENCHMARK(BM_MakeAvi300)->Unit(benchmark::kMillisecond)->UseRealTime();

int Count(const AviFrameHeader* header, const void*, void* user) {
  if (header) ++*static_cast<int*>(user);
  return 0;
}

void BM_SplitAvi300(benchmark::State& state) {
  if (!Lib().make || !Lib().split) return state.SkipWithError("CCDPlugKinevo.so cannot be loaded or its source class registered");
  const std::string path = Folder() + "/made.avi";
  Source source;
  if (!std::filesystem::exists(path) && Lib().make(path.c_str(), 400000, &Source::Proc, &source) != 0)
    return state.SkipWithError("MakeAVI failed");
  for (auto _ : state) {
    int frames = 0;
    if (Lib().split(path.c_str(), 0, kFrames, &Count, &frames) != 0 || frames != kFrames)
      return state.SkipWithError("SplitAVI did not deliver every frame");
  }
}
BENCHMARK(BM_SplitAvi300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
