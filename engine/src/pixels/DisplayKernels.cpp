/*
 * Turns float or 16-bit image planes into bitmap bytes and gathers histogram statistics from a
 * sampled centre region. A render maps levels to indices, with the level range spread over roughly
 * the first 64, and stores rows bottom-up with zeroed padding. Colour also keeps its indices, so
 * that a table from RemapDisplayValues can be applied by RemapColourPixels without the float
 * planes. For the histogram, CentralGrid picks the positions, SampleMaximum finds the largest
 * finite level and CountBins fills the bins. Rows go through ParallelRows, so a loop body writes
 * only its own rows or takes a lock.
 */
#include "pixels/DisplayKernels.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "store/ParallelRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zylar::engine::detail {

namespace {

std::uint8_t* BitmapRow(std::uint8_t* bits, int stride, int height, int y) {
  // Bottom-up bitmap: the top plane row is the last row in memory.
  return bits + static_cast<std::ptrdiff_t>(height - 1 - y) * stride;
}

// Widening before the multiplication matters: 50000 x 50000 is 2.5 billion, past a 32-bit int.
std::int64_t Pixels(int width, int height) {
  return static_cast<std::int64_t>(width) * height;
}

}  // namespace

void RenderIndexRow(const float* in, std::uint8_t* out, int n, double low, double width) {
  int x = 0;
#if defined(__SSE2__)
  // Eight levels at a time in double precision: the same exact quotient as
  // RenderIndex, with max/min doing its clamp (maxpd turns NaN into 0).
  const __m128d lo = _mm_set1_pd(low);
  const __m128d span = _mm_set1_pd(width);
  const __m128d steps = _mm_set1_pd(64.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d top = _mm_set1_pd(255.0);
  const auto quarter = [&](__m128d v) {
    // Operand order matters: _mm_max_pd returns its second operand when either is NaN, so zero
    // must come second. The clamp precedes the conversion because a double outside the int range
    // would become the integer indefinite value.
    v = _mm_div_pd(_mm_mul_pd(_mm_sub_pd(v, lo), steps), span);
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, zero), top));
  };
  for (; x + 8 <= n; x += 8) {
    const __m128 f0 = _mm_loadu_ps(in + x);
    const __m128 f1 = _mm_loadu_ps(in + x + 4);
    // Each quarter call leaves two 32-bit integers in its low half, and unpacklo joins two such
    // pairs. The values are already 0..255, so the packs below narrow them without loss.
    const __m128i a = _mm_unpacklo_epi64(quarter(_mm_cvtps_pd(f0)), quarter(_mm_cvtps_pd(_mm_movehl_ps(f0, f0))));
    const __m128i b = _mm_unpacklo_epi64(quarter(_mm_cvtps_pd(f1)), quarter(_mm_cvtps_pd(_mm_movehl_ps(f1, f1))));
    const __m128i words = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
#endif
  for (; x < n; ++x)
    out[x] = RenderIndex(in[x], low, width);
}

void RenderMonoIndices(const float* plane, int width, int height, float low, float high,
                       std::uint8_t* bits, int stride) {
  const double lo = low;
  const double span = static_cast<double>(high) - lo;
  const bool flat = (span == 0.0);
  ParallelRows(height, Pixels(width, height), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      std::uint8_t* out = BitmapRow(bits, stride, height, y);
      const float* in = plane + static_cast<std::ptrdiff_t>(y) * width;
      if (flat) {
        std::memset(out, 0, static_cast<std::size_t>(stride));
        continue;
      }
      RenderIndexRow(in, out, width, lo, span);
      // Needs stride >= width; a smaller stride would turn the size_t count into a huge one.
      std::memset(out + width, 0, static_cast<std::size_t>(stride - width));
    }
  });
}

void RenderColourPixels(const float* red, const float* green, const float* blue, int width,
                        int height, float low, float high, const std::uint8_t table[256],
                        std::uint8_t* bits, int stride, std::uint8_t* indexRed,
                        std::uint8_t* indexGreen, std::uint8_t* indexBlue) {
  const double lo = low;
  const double span = static_cast<double>(high) - lo;
  const bool flat = (span == 0.0);
  ParallelRows(height, Pixels(width, height) * 3, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      std::uint8_t* out = BitmapRow(bits, stride, height, y);
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
      // The index rows run top-down like the planes, unlike the bitmap. Holding indices rather
      // than table values lets a later remap start from them.
      std::uint8_t* ib = indexBlue + row;
      std::uint8_t* ig = indexGreen + row;
      std::uint8_t* ir = indexRed + row;
      if (flat) {
        std::memset(ib, 0, static_cast<std::size_t>(width));
        std::memset(ig, 0, static_cast<std::size_t>(width));
        std::memset(ir, 0, static_cast<std::size_t>(width));
      } else {
        RenderIndexRow(blue + row, ib, width, lo, span);
        RenderIndexRow(green + row, ig, width, lo, span);
        RenderIndexRow(red + row, ir, width, lo, span);
      }
      // Blue comes first, as 24-bit bitmaps store it. With the default table index 10 becomes 40.
      for (int x = 0; x < width; ++x) {
        out[3 * x] = table[ib[x]];
        out[3 * x + 1] = table[ig[x]];
        out[3 * x + 2] = table[ir[x]];
      }
      std::memset(out + 3 * width, 0, static_cast<std::size_t>(stride - 3 * width));
    }
  });
}

void RemapColourPixels(const std::uint8_t* indexRed, const std::uint8_t* indexGreen,
                       const std::uint8_t* indexBlue, int width, int height,
                       const std::uint8_t table[256], std::uint8_t* bits, int stride) {
  // Channel order and row flip must match RenderColourPixels, or a remap would alter more than the
  // levels.
  ParallelRows(height, Pixels(width, height) * 3, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      std::uint8_t* out = BitmapRow(bits, stride, height, y);
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        out[3 * x] = table[indexBlue[row + x]];
        out[3 * x + 1] = table[indexGreen[row + x]];
        out[3 * x + 2] = table[indexRed[row + x]];
      }
      std::memset(out + 3 * width, 0, static_cast<std::size_t>(stride - 3 * width));
    }
  });
}

bool RenderCameraIndices(const std::uint16_t* frame, int width, int height, float low,
                         float high, std::uint8_t* bits, int stride) {
  const double span = static_cast<double>(high) - static_cast<double>(low);
  if (!(span >= 1.0))
    return false;
  // Integer mapping of the 16-bit values; the factor keeps 8 fractional bits,
  // or 15 when the range is so wide that 8 would leave nothing.
  int shift = 8;
  // For 0..1000, 63 / 1000 * 256 truncates to 16, and level 1000 gives 16000 >> 8 = 62. Above a
  // span of 16128 this factor is 0: for 0..20000 the second try gives 103, and level 20000 maps to
  // 2060000 >> 15 = 62.
  double f = std::trunc(63.0 / span * 256.0);
  if (f == 0.0) {
    shift = 15;
    f = std::trunc(63.0 / span * 32768.0);
  }
  const std::int64_t factor = static_cast<std::int64_t>(f);  // 0..16128, span >= 1
  // A black level beyond +-2^40 maps every 16-bit value to the same end of the
  // scale; clamping the offset there keeps the 64-bit products exact.
  constexpr double kOffsetLimit = 1099511627776.0;
  const double off = std::clamp(std::trunc(-static_cast<double>(low)), -kOffsetLimit, kOffsetLimit);
  const std::int64_t offset = static_cast<std::int64_t>(off);
  ParallelRows(height, Pixels(width, height), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      std::uint8_t* out = BitmapRow(bits, stride, height, y);
      const std::uint16_t* in = frame + static_cast<std::ptrdiff_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        // The division by 256 (32768) truncates toward zero; the arithmetic
        // shift rounds a negative product further down instead, which the
        // clamp to 0 makes the same.
        const std::int64_t index = (factor * (static_cast<std::int64_t>(in[x]) + offset)) >> shift;
        out[x] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(index, 0, 255));
      }
      std::memset(out + width, 0, static_cast<std::size_t>(stride - width));
    }
  });
  return true;
}

int RemapDisplayValues(float low, float high, float renderedLow, float renderedHigh,
                       std::uint8_t values[256]) {
  // Old index i stood for level renderedLow + i * (renderedHigh - renderedLow) / 64, and m + o * i
  // places that level on the new scale. Rendered 0..100 and display 0..200 give scale 1.28, m = 0
  // and o = 2, so index 50 becomes 100 and indices from 128 up clamp to 255.
  const double scale = 256.0 / (static_cast<double>(high) - low);
  const double m = (static_cast<double>(renderedLow) - low) * scale;
  const double o = ((static_cast<double>(renderedHigh) - low) * scale - m) / 64.0;
  int inRange = 0;
  for (int i = 0; i < 256; ++i) {
    const double v = m + o * i;
    // Equal low and high make v infinite or NaN, so nothing counts as in range and the caller
    // renders in full.
    if (v >= 0.0 && v <= 255.0) {
      values[i] = static_cast<std::uint8_t>(v);
      ++inRange;
    } else {
      values[i] = (v > 255.0) ? 255 : 0;  // below 0 or NaN: 0
    }
  }
  return inRange;
}

PaletteColours PaletteModeOf(int mode) {
  switch (mode) {
    case 0:
      return {8, 8, 8, 255, 255, 255};
    case 2:
      return {0, 0, 8, 0, 0, 255};
    case 3:
      return {1, 1, 1, 31, 31, 31};
    case 1:
    default:
      return {8, 0, 0, 255, 0, 0};
  }
}

SampleGrid CentralGrid(int width, int height, int step) {
  SampleGrid g;
  // A sixth is cut from each side: width 640 keeps columns 106 to 533, and step 4 samples 107 of
  // them. Below 6 pixels nothing is cut.
  g.x0 = width / 6;
  g.x1 = width - width / 6;
  g.y0 = height / 6;
  g.y1 = height - height / 6;
  // A step of 0 would divide by zero in Rows and Columns and stall the sampling loops.
  g.step = step < 1 ? 1 : step;
  return g;
}

namespace {

// The sample of one grid position: the pixel of a mono plane, the largest of
// red, green and blue for colour.
inline float SampleAt(const SamplePlanes& p, std::ptrdiff_t i) {
  float v = p.plane[0][i];
  for (int c = 1; c < p.count; ++c) {
    const float w = p.plane[c][i];
    // A NaN held so far gives way to the next channel, and a NaN in w fails the comparison, so the
    // result is NaN only if every channel is.
    if (w > v || std::isnan(v))
      v = w;
  }
  return v;
}

}  // namespace

float SampleMaximum(const SamplePlanes& planes, const SampleGrid& grid) {
  const int rows = grid.Rows();
  // One element per row lets the loop bodies write without a lock. Starting at 0 makes 0 the
  // result for an empty grid or purely negative samples.
  std::vector<float> rowMax(static_cast<std::size_t>(std::max(rows, 0)), 0.0f);
  ParallelRows(rows, static_cast<std::int64_t>(rows) * grid.Columns(), [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(grid.y0 + r * grid.step) * planes.width;
      float top = 0.0f;
      for (int x = grid.x0; x < grid.x1; x += grid.step) {
        // In a colour image, +infinity in one channel makes the whole position infinite, so its
        // finite channels are skipped too.
        const float v = SampleAt(planes, base + x);
        // Infinite samples have no level a histogram could show.
        if (v > top && std::isfinite(v))
          top = v;
      }
      rowMax[static_cast<std::size_t>(r)] = top;
    }
  });
  float top = 0.0f;
  for (float v : rowMax)
    top = std::max(top, v);
  return top;
}

BinTotals CountBins(const SamplePlanes& planes, const SampleGrid& grid, float low, float high,
                    int binCount, std::int64_t* bins) {
  BinTotals totals;
  std::fill(bins, bins + binCount, std::int64_t{0});
  const int rows = grid.Rows();
  if (rows <= 0 || grid.Columns() <= 0 || binCount < 1)
    return totals;
  // Range 0..100 with 50 bins gives 0.5, so 30 falls in bin 15 and 100 in bin 49. Equal levels
  // make the scale infinite; BinOf then puts samples above low into the last bin and the rest into
  // bin 0.
  const float scale = static_cast<float>(binCount) / (high - low);
  struct RowSums {
    double sum = 0.0, squares = 0.0;
    std::int64_t finite = 0;
  };
  std::vector<RowSums> rowSums(static_cast<std::size_t>(rows));
  std::mutex merge;
  ParallelRows(rows, static_cast<std::int64_t>(rows) * grid.Columns(), [&](int begin, int end) {
    // Private counts keep the lock out of the sampling loop; the counts are integers, so the merge
    // order does not matter.
    std::vector<std::int64_t> local(static_cast<std::size_t>(binCount), 0);
    for (int r = begin; r < end; ++r) {
      const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(grid.y0 + r * grid.step) * planes.width;
      RowSums s;
      for (int x = grid.x0; x < grid.x1; x += grid.step) {
        const float v = SampleAt(planes, base + x);
        ++local[static_cast<std::size_t>(BinOf(v, low, scale, binCount))];
        // NaN and infinite samples already have a bin but would spoil the sums, so a mean has to
        // divide by finiteCount, not sampleCount.
        if (std::isfinite(v)) {
          const double d = v;
          s.sum += d;
          s.squares += d * d;
          ++s.finite;
        }
      }
      rowSums[static_cast<std::size_t>(r)] = s;
    }
    std::lock_guard<std::mutex> lock(merge);
    for (int b = 0; b < binCount; ++b)
      bins[b] += local[static_cast<std::size_t>(b)];
  });
  // Row sums are added in row order, so the result is the same on any number
  // of cores.
  for (const RowSums& s : rowSums) {
    totals.sum += s.sum;
    totals.sumSquares += s.squares;
    totals.finiteCount += s.finite;
  }
  totals.sampleCount = static_cast<std::int64_t>(rows) * grid.Columns();
  return totals;
}

}  // namespace zylar::engine::detail
