// Runs the engine's neighbourhood filters on a raw float32 plane for the
// outside-peer comparison:
//   zylar_filters_tool IN.f32 WIDTH HEIGHT OUT.f32 blur SIGMA
//   zylar_filters_tool IN.f32 WIDTH HEIGHT OUT.f32 unsharp KERNEL LOGDOMAIN PERCENT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RawFloats.h"
#include "engine/Filters.h"

int main(int argc, char** argv) {
  const bool blur = argc == 7 && std::strcmp(argv[5], "blur") == 0;
  const bool unsharp = argc == 9 && std::strcmp(argv[5], "unsharp") == 0;
  if (!blur && !unsharp) {
    std::fprintf(stderr, "usage: %s IN W H OUT blur SIGMA | unsharp KERNEL LOG PERCENT\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return 2;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> pixels;
  if (!peer_tools::ReadFloats(argv[1], n, &pixels)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  IPR_Startup();
  ImageHandle image = nullptr;
  const int size[2] = {w, h};
  if (IPR_NewImage(size, 0, &image) != IPR_OK) return 1;
  float* plane = IPR_FindImageSlot(image)->monoPlane;
  std::memcpy(plane, pixels.data(), n * sizeof(float));
  const ImageStatus status =
      blur ? IPR_GaussianBlur(image, IPR_GAUSSIAN_KIND, static_cast<float>(std::atof(argv[6])))
           : IPR_UnsharpMask(image, std::atoi(argv[6]), std::atoi(argv[7]),
                             static_cast<float>(std::atof(argv[8])));
  const bool ok = status == IPR_OK && peer_tools::WriteFloats(argv[4], plane, n);
  IPR_DeleteImage(&image);
  return ok ? 0 : 1;
}
