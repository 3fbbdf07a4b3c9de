#include "pixelkernels/Mosaic.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixelkernels/ParallelRows.h"

namespace {

using zylar::kernels::ParallelRows;

inline std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The kernels' widest clones have fused multiply-add; contracting a * b + c
// into one rounding would change results, so every product is rounded on
// its own.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// The 2x2 mosaic as the basic step sees it: samples only in whole cells with
// top-left corner (px + 2i, py + 2j); cellEndX / cellEndY are the first column
// and row past the last whole cell.
struct Mosaic {
  const float* raw;
  int width, height, px, py, cellEndX, cellEndY;
};

enum : int { kRed = 0, kGreen = 1, kBlue = 2, kNoSample = -1 };

inline int SampleColour(const Mosaic& m, int x, int y) {
  if (x < m.px || x >= m.cellEndX || y < m.py || y >= m.cellEndY) return kNoSample;
  const int ex = (x - m.px) & 1;
  const int ey = (y - m.py) & 1;
  if (ex == ey) return kGreen;
  return ex == 1 ? kRed : kBlue;
}

// One pixel of the basic step for any position: each plane keeps its sample
// when that is non-zero, otherwise takes the mean of the non-zero samples of
// its colour among the eight neighbours (0 when there are none). Pixels with
// all eight neighbours in the frame add the eight values pairwise, like the
// row kernels; on the frame border the neighbours inside it are added in
// reading order.
void BasicPixel(const Mosaic& m, float* const planes[3], int x, int y) {
  const std::size_t i = Index(x, y, m.width);
  const int own = SampleColour(m, x, y);
  const bool inner = x > 0 && y > 0 && x + 1 < m.width && y + 1 < m.height;
  for (int c = 0; c < 3; ++c) {
    const float self = own == c ? m.raw[i] : 0.0f;
    if (self != 0.0f) {
      planes[c][i] = self;
      continue;
    }
    float v[8];
    int count = 0;
    int k = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int nx = x + dx;
        const int ny = y + dy;
        const bool inside = nx >= 0 && nx < m.width && ny >= 0 && ny < m.height;
        const bool sample = inside && SampleColour(m, nx, ny) == c;
        const float s = sample ? m.raw[Index(nx, ny, m.width)] : 0.0f;
        v[k++] = s;
        count += s != 0.0f;
      }
    }
    float sum = 0.0f;
    if (inner) {
      sum = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
    } else {
      for (float s : v) {
        if (s != 0.0f) sum += s;
      }
    }
    planes[c][i] = count ? sum / static_cast<float>(count) : 0.0f;
  }
}

inline float NonZero(float v) { return v != 0.0f ? 1.0f : 0.0f; }

// Mean of up to four non-zero values from their sum and count; the sum of
// the values that are 0 adds nothing, so no branch is needed.
inline float MeanOf(float sum, float count) {
  const float q = sum / (count < 1.0f ? 1.0f : count);
  return count < 1.0f ? 0.0f : q;
}

// The same for two values: halving is exact, so it needs no division.
inline float MeanOfTwo(float sum, float count) {
  return count > 1.0f ? sum * 0.5f : (count > 0.0f ? sum : 0.0f);
}

// The basic step on count consecutive pixels of one row whose 3x3
// neighbourhoods lie in whole cells (up, mid and down point at the first
// pixel's column in the rows above, at and below it). There the pattern of
// neighbours is fixed: at a green site green comes from the four diagonal
// neighbours, the row's other colour c from left and right, the opposite
// colour o from above and below; at a c site c has no neighbour of its colour,
// green comes from the four edge neighbours and o from the four diagonal ones.
// Sums are formed in the order of the general eight-neighbour sum with its
// zeros left out, which gives the same values. Green sites are the pixels k
// with (k & 1) == greenParity; both kinds are computed in one contiguous sweep
// and picked per pixel, so the loop vectorises without shuffles.
__attribute__((target_clones("avx512f", "avx2", "default"))) void BasicRun(
    const float* __restrict up, const float* __restrict mid, const float* __restrict down,
    float* __restrict cOut, float* __restrict gOut, float* __restrict oOut, int count,
    int greenParity) {
  for (int x = 0; x < count; ++x) {
    const bool green = (x & 1) == greenParity;
    const float own = mid[x];
    const float a = up[x - 1], b = up[x], c = up[x + 1];
    const float d = mid[x - 1], e = mid[x + 1];
    const float f = down[x - 1], g = down[x], h = down[x + 1];
    const float diagSum = (a + c) + (f + h);
    const float diagCount = ((NonZero(a) + NonZero(c)) + NonZero(f)) + NonZero(h);
    const float edgeSum = (b + d) + (e + g);
    const float edgeCount = ((NonZero(b) + NonZero(d)) + NonZero(e)) + NonZero(g);
    const float greenMean = MeanOf(green ? diagSum : edgeSum, green ? diagCount : edgeCount);
    gOut[x] = green && own != 0.0f ? own : greenMean;
    cOut[x] = green ? MeanOfTwo(d + e, NonZero(d) + NonZero(e)) : (own != 0.0f ? own : 0.0f);
    // Above and below hold at most two samples: their mean by division is
    // the same as by halving, so one division serves both kinds of site.
    oOut[x] = MeanOf(green ? b + g : diagSum, green ? NonZero(b) + NonZero(g) : diagCount);
  }
}

// The same where none of the three rows holds a 0 around the run (from the
// column before the first pixel to the one after the last): then every
// neighbour is a sample, four neighbours give a quarter of their sum and two
// half of theirs, exactly the mean the general kernel divides out.
__attribute__((target_clones("avx512f", "avx2", "default"))) void BasicRunNoGaps(
    const float* __restrict up, const float* __restrict mid, const float* __restrict down,
    float* __restrict cOut, float* __restrict gOut, float* __restrict oOut, int count,
    int greenParity) {
  for (int x = 0; x < count; ++x) {
    const bool green = (x & 1) == greenParity;
    const float own = mid[x];
    const float a = up[x - 1], b = up[x], c = up[x + 1];
    const float d = mid[x - 1], e = mid[x + 1];
    const float f = down[x - 1], g = down[x], h = down[x + 1];
    gOut[x] = green ? own : ((b + d) + (e + g)) * 0.25f;
    cOut[x] = green ? (d + e) * 0.5f : own;
    oOut[x] = green ? (b + g) * 0.5f : ((a + c) + (f + h)) * 0.25f;
  }
}

// Whether any of count floats from each of the three rows is 0 (or -0).
__attribute__((target_clones("avx512f", "avx2", "default"))) bool AnyZero(
    const float* __restrict up, const float* __restrict mid, const float* __restrict down,
    int count) {
  int zeros = 0;  // a count, not a flag: sums vectorise
  for (int x = 0; x < count; ++x) {
    zeros += (up[x] == 0.0f ? 1 : 0) + (mid[x] == 0.0f ? 1 : 0) + (down[x] == 0.0f ? 1 : 0);
  }
  return zeros != 0;
}

// One run of the fixed pattern: without gaps around it the shorter kernel.
void BasicPatternRun(const float* up, const float* mid, const float* down, float* cOut,
                     float* gOut, float* oOut, int count, int greenParity) {
  if (!AnyZero(up - 1, mid - 1, down - 1, count + 2)) {
    BasicRunNoGaps(up, mid, down, cOut, gOut, oOut, count, greenParity);
  } else {
    BasicRun(up, mid, down, cOut, gOut, oOut, count, greenParity);
  }
}

// Copies count floats to dst with stores that bypass the caches: a large
// frame's planes do not fit in them, and reading each line before
// overwriting it would double the memory traffic. The caller fences.
void StreamOut(float* dst, const float* src, int count) {
#if defined(__SSE2__)
  int i = 0;
  for (; i < count && (reinterpret_cast<std::uintptr_t>(dst + i) & 15u) != 0; ++i) dst[i] = src[i];
  for (; i + 4 <= count; i += 4) _mm_stream_ps(dst + i, _mm_loadu_ps(src + i));
  for (; i < count; ++i) dst[i] = src[i];
#else
  std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(float));
#endif
}

inline void StreamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// One row of the basic step: the pixels of the fixed pattern through the row
// kernel, the columns near the frame or the cell border one by one. stream:
// the kernel's results are written with streaming stores.
void BasicRow(const Mosaic& m, float* const planes[3], int y, bool stream) {
  const bool patternRow = y - 1 >= m.py && y + 1 < m.cellEndY;
  // Columns px + 1 .. cellEndX - 2 have their neighbours inside whole cells.
  const int begin = m.px + 1;
  const int end = m.cellEndX - 1;
  if (!patternRow || end <= begin) {
    for (int x = 0; x < m.width; ++x) BasicPixel(m, planes, x, y);
    return;
  }
  for (int x = 0; x < begin; ++x) BasicPixel(m, planes, x, y);
  const std::size_t row = Index(0, y, m.width);
  const float* mid = m.raw + row;
  const bool redRow = ((y - m.py) & 1) == 0;
  float* cPlane = (redRow ? planes[kRed] : planes[kBlue]) + row;
  float* oPlane = (redRow ? planes[kBlue] : planes[kRed]) + row;
  float* gPlane = planes[kGreen] + row;
  // Green sits at the cell's left column in a row of red, at its right in a
  // row of blue.
  const int greenParity = (m.px + (redRow ? 0 : 1)) & 1;
  // Chunk by chunk, so that a gap only slows down the chunk it is in; with
  // streaming through a small buffer that stays in the first-level cache.
  constexpr int kChunk = 1024;
  float c[kChunk], g[kChunk], o[kChunk];
  for (int x = begin; x < end; x += kChunk) {
    const int n = end - x < kChunk ? end - x : kChunk;
    const int parity = greenParity ^ (x & 1);
    if (!stream) {
      BasicPatternRun(mid + x - m.width, mid + x, mid + x + m.width, cPlane + x, gPlane + x,
                      oPlane + x, n, parity);
      continue;
    }
    BasicPatternRun(mid + x - m.width, mid + x, mid + x + m.width, c, g, o, n, parity);
    StreamOut(cPlane + x, c, n);
    StreamOut(gPlane + x, g, n);
    StreamOut(oPlane + x, o, n);
  }
  for (int x = end; x < m.width; ++x) BasicPixel(m, planes, x, y);
}


#if defined(__clang__)
#pragma clang fp contract(on)
#else
#pragma GCC pop_options
#endif

inline int PositiveModulo(int value, int modulus) {
  const int r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// Class (0..3 for classes 1..4) of the complementary mosaic.
inline int CmygClass(int X, int Y) {
  if (Y == 0 || Y == 2) return X == 1 ? 0 : 1;
  if (Y == 1) return X == 1 ? 2 : 3;
  return X == 1 ? 3 : 2;
}

void FillRowsInPlace(float* b, int width, int height) {
  ParallelRows(height, static_cast<std::int64_t>(height) * width, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* row = b + Index(0, y, width);
      for (int x = 0; x < width; ++x) {
        if (row[x] != 0.0f) continue;
        const float left = x == 0 ? row[1] : row[x - 1];
        const float right = x == width - 1 ? row[x - 1] : row[x + 1];
        row[x] = (left + right) / 2;
      }
    }
  });
}

void FillColumnsInPlace(float* b, int width, int height) {
  ParallelRows(width, static_cast<std::int64_t>(width) * height, [&](int begin, int end) {
    for (int y = 0; y < height; ++y) {
      float* row = b + Index(0, y, width);
      const float* above = y == 0 ? row + width : row - width;
      const float* below = y == height - 1 ? row - width : row + width;
      for (int x = begin; x < end; ++x) {
        if (row[x] == 0.0f) row[x] = (above[x] + below[x]) / 2;
      }
    }
  });
}

}  // namespace

void IPR_DemosaicBasic(float* raw, float* red, float* green, float* blue, int width, int height,
                       int px, int py) {
  if (width < 2 || height < 2) return;
  // Every output pixel is computed from the raw samples of its 3x3
  // neighbourhood in one pass: the sparse planes of the sorted samples are
  // never built, so raw is only read. Each row writes its own pixels, so rows
  // go to threads freely.
  const Mosaic m{raw,      width, height, px, py, px + 2 * ((width - px) / 2),
                 py + 2 * ((height - py) / 2)};
  float* const planes[3] = {red, green, blue};
  // Planes larger than the caches are written with streaming stores.
  const bool stream = static_cast<std::int64_t>(width) * height >= (1 << 20);
  ParallelRows(height, static_cast<std::int64_t>(width) * height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) BasicRow(m, planes, y, stream);
    if (stream) StreamFence();
  });
}

namespace zylar::engine {

void CmygSort(const float* raw, float* classes, int width, int height, int columnPhase,
              int rowPhase, bool replaceZeros) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  float* c[4] = {classes, classes + count, classes + 2 * count, classes + 3 * count};
  std::memset(classes, 0, 4 * count * sizeof(float));
  const int cp = PositiveModulo(columnPhase, 2);
  const int rp = PositiveModulo(rowPhase, 4);
  for (int y = 0; y < height; ++y) {
    const int Y = (y + rp) % 4;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = Index(x, y, width);
      const float v = raw[i];
      // A raw 0 stays a sample, so that a dark frame has no gaps.
      c[CmygClass((x + cp) % 2, Y)][i] = v == 0.0f && replaceZeros ? 0.000001f : v;
    }
  }
}

void CmygFinish(float* classes, float* red, float* green, float* blue, int width, int height,
                const float gains[3], const float backgrounds[3]) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  float* c[4] = {classes, classes + count, classes + 2 * count, classes + 3 * count};
  for (float* b : c) FillRowsInPlace(b, width, height);
  for (float* b : c) FillColumnsInPlace(b, width, height);
  const float gr = gains[0] * 0.01f;
  const float gg = gains[1] * 0.01f;
  const float gb = gains[2] * 0.01f;
  ParallelRows(height, static_cast<std::int64_t>(height) * width, [&](int begin, int end) {
    for (std::size_t i = Index(0, begin, width); i < Index(0, end, width); ++i) {
      const float c1 = c[0][i], c2 = c[1][i], c3 = c[2][i], c4 = c[3][i];
      const float r = gr * (0.666f * (c3 + c2) - 0.2666f * c1 - 0.666f * c4) - backgrounds[0];
      const float g = gg * (0.333f * (c1 + c2) - 0.333f * c3 + 0.57f * c4) - backgrounds[1];
      const float b = gb * (c1 - 0.8f * c2 + 0.8f * c3 - 0.2f * c4) - backgrounds[2];
      red[i] = r < 0.0f ? 0.0f : r;
      green[i] = g < 0.0f ? 0.0f : g;
      blue[i] = b < 0.0f ? 0.0f : b;
    }
  });
}

void CmygToRgb(const float* raw, float* classes, float* red, float* green, float* blue, int width,
               int height, int columnPhase, int rowPhase, const float gains[3],
               const float backgrounds[3]) {
  if (width < 2 || height < 2) return;
  CmygSort(raw, classes, width, height, columnPhase, rowPhase);
  CmygFinish(classes, red, green, blue, width, height, gains, backgrounds);
}
}  // namespace zylar::engine
