#pragma once

// The plane every geometry benchmark works on: 4096 x 4096 floats, read from
// the raw float32 file named by ZYLAR_BENCH_PLANE (the side-by-side script
// writes one for all programs), or seeded noise over a sky level when unset.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace geometry_bench {

inline constexpr int kSize = 4096;

// The transform of the benchmarks: a typical alignment of two frames, a
// quarter of a degree of rotation and a few pixels of shift.
struct Alignment {
  float x1 = 1000.0f, y1 = 1100.0f, x2 = 3000.0f, y2 = 3150.0f;
  float tx1 = 1003.4f, ty1 = 1096.2f, tx2 = 2994.4f, ty2 = 3155.0f;
};

inline std::vector<float> LoadPlane() {
  std::vector<float> p(static_cast<std::size_t>(kSize) * kSize);
  if (const char* path = std::getenv("ZYLAR_BENCH_PLANE")) {
    if (std::FILE* f = std::fopen(path, "rb")) {
      const std::size_t n = std::fread(p.data(), sizeof(float), p.size(), f);
      std::fclose(f);
      if (n == p.size()) return p;
    }
    std::fprintf(stderr, "cannot read %s; using generated data\n", path);
  }
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(1000.0f, 30.0f);
  for (float& v : p) v = noise(rng);
  return p;
}

}  // namespace geometry_bench
