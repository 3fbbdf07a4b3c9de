/*
 * Turns raw mosaic frames into three colour planes, in one routine per mosaic type. Both reject
 * unusable arguments before writing anything, mask floating-point exceptions and then leave the
 * interpolation to the pixel kernels. The primary form scales the planes here, in place; the
 * complementary form passes gains and offsets on to its finishing kernel.
 */
#include "ColourConversion.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pixelkernels/Mosaic.h"
#include "platform/FpMask.h"

namespace {

bool Usable(const void* raw, const void* red, const void* green, const void* blue, int width, int height) {
  return raw && red && green && blue && width >= 2 && height >= 2;
}

}  // namespace

bool ConvertBayerMosaic(float* raw, float* red, float* green, float* blue, int width, int height, float a,
                        float b, float c, float d, float e, float f, int columnPhase, int rowPhase) {
  if (!Usable(raw, red, green, blue, width, height)) return false;
  zylar::platform::MaskFloatingPointExceptions();
  // The basic step writes every pixel of the three planes: clearing them
  // first would change nothing.
  IPR_DemosaicBasic(raw, red, green, blue, width, height, columnPhase & 1, rowPhase & 1);
  // The gain in per cent times 0.01 first, then times the scaled colour, all
  // in single precision: that order decides the last bit.
  const float m = (d + e + f) * (1.0f / 3.0f);
  // With gain 100, offsets of 10 and a red sample of 100, r is 10 + 1 x (95.8 - 10) = 95.8. With
  // gain 200 and a sample of 0 it is 10 + 2 x (-10) = -10, which is stored as 0.
  const float ga = a * 0.01f;
  const float gb = b * 0.01f;
  const float gc = c * 0.01f;
  // Both sides are widened before multiplying: 50000 x 50000 would overflow an int.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    const float r = m + ga * (red[i] * 0.958f - d);
    const float g = m + gb * (green[i] * 0.983f - e);
    const float bl = m + gc * (blue[i] * 1.055f - f);
    red[i] = r < 0.0f ? 0.0f : r;
    green[i] = g < 0.0f ? 0.0f : g;
    blue[i] = bl < 0.0f ? 0.0f : bl;
  }
  return true;
}

bool ConvertComplementaryMosaic(const float* raw, float* red, float* green, float* blue, int width, int height,
                                float a, float b, float c, float d, float e, float f, int columnPhase, int rowPhase,
                                bool replaceZeros) {
  if (!Usable(raw, red, green, blue, width, height)) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Guards the size of the allocation below, 16 bytes per pixel, against wrapping round.
  if (count > SIZE_MAX / (4 * sizeof(float))) return false;
  // The array starts uninitialised, so CmygSort has to run before CmygFinish reads it.
  std::unique_ptr<float[]> classes(new (std::nothrow) float[4 * count]);
  if (!classes) return false;
  zylar::platform::MaskFloatingPointExceptions();
  zylar::engine::CmygSort(raw, classes.get(), width, height, columnPhase, rowPhase, replaceZeros);
  const float gains[3] = {a, b, c};
  const float offsets[3] = {d, e, f};
  zylar::engine::CmygFinish(classes.get(), red, green, blue, width, height, gains, offsets);
  return true;
}
