#pragma once
// Pixel kernels of the display renderer and the histogram: plain loops over
// caller-owned buffers, free of any engine table, so that they can run on
// several threads. Every float-to-integer step clamps in floating point first
// and gives NaN an explicit result.

#include <cmath>
#include <cstdint>

namespace zylar::engine::detail {

// Render index of level v: trunc((v - low) * 64 / (high - low)), clamped to
// 0..255, in double precision so that a level on a step boundary gets that
// step. NaN gives 0 (black): the x86 truncating conversion yields the integer
// indefinite value for it, which the clamp turns into 0. Equal levels give 0
// for every pixel (the callers handle that case before dividing).
inline std::uint8_t RenderIndex(float v, double low, double width) {
  const double q = (static_cast<double>(v) - low) * 64.0 / width;
  if (!(q >= 0.0))  // negative or NaN
    return 0;
  if (q >= 255.0)
    return 255;
  return static_cast<std::uint8_t>(q);
}

// Render indices of n levels into out (the rule of RenderIndex; width must
// not be 0).
void RenderIndexRow(const float* in, std::uint8_t* out, int n, double low, double width);

// Mono render: one index byte per pixel, plane row 0 into the last bitmap row,
// pad bytes 0. high == low gives all indices 0.
void RenderMonoIndices(const float* plane, int width, int height, float low, float high,
                       std::uint8_t* bits, int stride);

// Colour render: blue, green, red bytes of table[index] per pixel, pad bytes 0;
// the indices of each channel go to the three caches (width * height bytes,
// row 0 first).
void RenderColourPixels(const float* red, const float* green, const float* blue, int width,
                        int height, float low, float high, const std::uint8_t table[256],
                        std::uint8_t* bits, int stride, std::uint8_t* indexRed,
                        std::uint8_t* indexGreen, std::uint8_t* indexBlue);

// Colour palette-only update: rewrites every pixel from the cached indices.
void RemapColourPixels(const std::uint8_t* indexRed, const std::uint8_t* indexGreen,
                       const std::uint8_t* indexBlue, int width, int height,
                       const std::uint8_t table[256], std::uint8_t* bits, int stride);

// The 16-bit camera fast path. Returns false (nothing written) when
// high - low is below 1 or not a number.
bool RenderCameraIndices(const std::uint16_t* frame, int width, int height, float low,
                         float high, std::uint8_t* bits, int stride);

// New display values 0..255 for the 256 old render indices when the levels
// move from rendered (renderedLow..renderedHigh) to display (low..high).
// Returns how many entries needed no clamping (NaN counts as clamped).
int RemapDisplayValues(float low, float high, float renderedLow, float renderedHigh,
                       std::uint8_t values[256]);

// Screen-stretch palette colours in the order the bitmap palette holds them.
struct PaletteColours {
  int weightRed, weightGreen, weightBlue;          // eighths
  std::uint8_t satRed, satGreen, satBlue;         // entries 64..255
};
// Mode 0 grey, 1 red, 2 blue, 3 dim; any other value acts as 1.
PaletteColours PaletteModeOf(int mode);

// The central region and sampling grid of the histogram: rows y0, y0+step, ...
// below y1 and, in each, columns x0, x0+step, ... below x1.
struct SampleGrid {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0, step = 1;
  int Rows() const { return y1 > y0 ? (y1 - y0 + step - 1) / step : 0; }
  int Columns() const { return x1 > x0 ? (x1 - x0 + step - 1) / step : 0; }
};
SampleGrid CentralGrid(int width, int height, int step);

// The planes a sample is taken from: one (mono) or three (colour: the sample
// is the largest of red, green and blue).
struct SamplePlanes {
  const float* plane[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  int width = 0;
};

// Largest finite sample over the grid, starting from 0.
float SampleMaximum(const SamplePlanes& planes, const SampleGrid& grid);

// Bins of the range low..high (binCount >= 1) with the sums of the finite
// samples. sampleCount counts every sample placed in a bin.
struct BinTotals {
  std::int64_t sampleCount = 0;
  std::int64_t finiteCount = 0;
  double sum = 0.0;
  double sumSquares = 0.0;
};
BinTotals CountBins(const SamplePlanes& planes, const SampleGrid& grid, float low, float high,
                    int binCount, std::int64_t* bins);

// Bin of a sample: scale * (v - low), lowered to binCount - 1, raised to 0
// (NaN too), truncated. scale may be infinite (a range of zero width).
inline int BinOf(float v, float low, float scale, int binCount) {
  const float b = scale * (v - low);
  if (!(b >= 0.0f))
    return 0;
  if (b > static_cast<float>(binCount - 1))
    return binCount - 1;
  return static_cast<int>(b);
}

}  // namespace zylar::engine::detail
