// Demosaics a raw float32 mosaic file for the outside-peer comparison:
//   zylar_demosaic_tool IN.f32 WIDTH HEIGHT PX PY OUT_BASIC.f32 OUT_GRADIENT.f32
// Each output holds the red, green and blue planes one after the other.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RawFloats.h"
#include "engine/Demosaic.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s IN W H PX PY OUT_BASIC OUT_GRADIENT\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  const int px = std::atoi(argv[4]);
  const int py = std::atoi(argv[5]);
  if (w < 2 || h < 2 || w > 16384 || h > 16384) return 2;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> raw;
  if (!peer_tools::ReadFloats(argv[1], n, &raw)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<float> work = raw;
  std::vector<float> basic(3 * n);
  IPR_DemosaicBasic(work.data(), basic.data(), basic.data() + n, basic.data() + 2 * n, w, h, px, py);
  std::vector<float> gradient = basic;
  IPR_DemosaicGradient(raw.data(), gradient.data(), gradient.data() + n, gradient.data() + 2 * n, w,
                       h, px, py);
  return peer_tools::WriteFloats(argv[6], basic) && peer_tools::WriteFloats(argv[7], gradient) ? 0 : 1;
}
