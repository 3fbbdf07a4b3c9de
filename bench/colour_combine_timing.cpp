// Times the Combine Color LRGB combine in the CIE L*a*b colour space over
// four seeded channels, the way the dialog's OK runs it on the whole image.
//
//   colour_combine_timing write DIR SIZE   seeded SIZE x SIZE float32 planes
//                                          in_l.f32 .. in_b.f32 and setup.txt
//   colour_combine_timing time DIR SIZE THREADS ROUNDS
//                                          the median wall time (seconds) of
//                                          ROUNDS combines on THREADS threads
//                                          (0: all), one line "seconds N"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/Threads.h"
#include "processing/ColourCombinePixels.h"

namespace {

namespace cc = zylar::colour;
const char* kNames[4] = {"l", "r", "g", "b"};

cc::ColourCombineSetup Setup() {
  cc::ColourCombineSetup s;
  s.mode = 1;
  s.colourSpace = 0;
  s.offset[cc::kLuminance] = -61.5f;
  s.offset[cc::kRed] = -48.25f;
  s.offset[cc::kGreen] = -55.0f;
  s.offset[cc::kBlue] = -40.75f;
  s.scale[0] = 1.25f;
  s.scale[1] = 0.8f;
  s.scale[2] = 1.1f;
  s.pedestal = 17.5f;
  return s;
}

int Write(const std::string& dir, std::size_t size) {
  const std::size_t n = size * size;
  std::mt19937 gen(2027);
  std::uniform_real_distribution<float> sky(50.0f, 400.0f), star(0.0f, 1.0f);
  std::vector<float> plane(n);
  for (const char* name : kNames) {
    for (float& v : plane) v = sky(gen) + (star(gen) > 0.98f ? 20000.0f * star(gen) : 0.0f);
    std::ofstream out(dir + "/in_" + name + ".f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(plane.data()), static_cast<std::streamsize>(n * sizeof(float)));
    if (!out) return 3;
  }
  const cc::ColourCombineSetup s = Setup();
  std::ofstream text(dir + "/setup.txt");
  text.precision(9);
  for (float v : s.offset) text << v << ' ';
  for (float v : s.scale) text << v << ' ';
  text << s.pedestal << '\n';
  return 0;
}

int Time(const std::string& dir, std::size_t size, int threads, int rounds) {
  const std::size_t n = size * size;
  std::vector<float> in[4], out[3];
  for (int c = 0; c < 4; ++c) {
    in[c].resize(n);
    std::ifstream file(dir + "/in_" + kNames[c] + ".f32", std::ios::binary);
    file.read(reinterpret_cast<char*>(in[c].data()), static_cast<std::streamsize>(n * sizeof(float)));
    if (!file) return 3;
  }
  for (auto& o : out) o.assign(n, 0.0f);
  cc::ColourCombinePlanes planes;
  for (int c = 0; c < 4; ++c) planes.channel[c] = in[c].data();
  for (int c = 0; c < 3; ++c) planes.out[c] = out[c].data();
  planes.count = n;
  zylar::engine::SetWorkerThreadLimit(threads);
  const cc::ColourCombineSetup s = Setup();
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (!cc::CombineColourPixels(s, planes, nullptr)) return 4;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("seconds %.4f\n", times[times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return Write(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "time" && argc == 6)
    return Time(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
  std::fprintf(stderr, "usage: %s write DIR SIZE | time DIR SIZE THREADS ROUNDS\n", argv[0]);
  return 2;
}
