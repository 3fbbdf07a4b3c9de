// Runs one of the plug-ins' raw-to-colour conversions on a frame of float32
// samples from a file and writes the three planes after each other:
//   colour_tool bayer|cmyg|cmyg-keep WIDTH HEIGHT PX PY A B C D E F IN OUT

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ColourConversion.h"

int main(int argc, char** argv) {
  if (argc != 14) {
    std::fprintf(stderr, "usage: colour_tool bayer|cmyg|cmyg-keep W H PX PY A B C D E F IN OUT\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  const int px = std::atoi(argv[4]);
  const int py = std::atoi(argv[5]);
  float p[6];
  for (int i = 0; i < 6; ++i) p[i] = std::strtof(argv[6 + i], nullptr);
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<float> raw(n), out(3 * n, -1.0f);
  FILE* in = std::fopen(argv[12], "rb");
  if (!in || std::fread(raw.data(), sizeof(float), n, in) != n) return 3;
  std::fclose(in);
  bool ok = false;
  if (kind == "bayer") {
    ok = ConvertBayerMosaic(raw.data(), out.data(), out.data() + n, out.data() + 2 * n, w, h, p[0], p[1], p[2], p[3],
                            p[4], p[5], px, py);
  } else {
    ok = ConvertComplementaryMosaic(raw.data(), out.data(), out.data() + n, out.data() + 2 * n, w, h, p[0], p[1],
                                    p[2], p[3], p[4], p[5], px, py, kind == "cmyg");
  }
  if (!ok) return 4;
  FILE* o = std::fopen(argv[13], "wb");
  if (!o || std::fwrite(out.data(), sizeof(float), 3 * n, o) != 3 * n) return 5;
  std::fclose(o);
  return 0;
}
