#include "engine/Demosaic.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/ParallelRows.h"
#include "pixels/ScratchPlane.h"
#include "platform/FpMask.h"

namespace {

using zylar::engine::detail::ParallelRows;

using zylar::engine::detail::ScratchPlane;

inline std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The kernels' widest clones have fused multiply-add; contracting a * b + c
// into one rounding would change results (in the gradient pass, which
// directions are selected), so every product is rounded on its own. (The
// basic step and the complementary mosaic are the kernels library's.)
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// The gradient pass works on chunks of columns. The raw rows around a row are
// split into their even and odd columns, so that the pixels of one mosaic site
// (every second column) and each of their neighbours lie in consecutive
// floats, at offsets known when compiling: one contiguous sweep per site.
constexpr int kGradientChunk = 128;                 // pixels of one site per chunk
constexpr int kHalfRow = kGradientChunk + 4;        // floats of one half row
constexpr int kSplitRow = 2 * kHalfRow;             // both halves of one raw row

// The gradient-directed estimate of the two missing colours at count pixels
// of one site. even and odd point at the split rows (five, kSplitRow apart)
// such that the neighbour (dx, dy) of pixel k is even[(dy + 2) * kSplitRow +
// (dx + 2) / 2 + k] for even dx + 2 and odd[... + (dx + 1) / 2 + k] otherwise.
// green: the site is green (its diagonal gradients and estimates differ). The
// directions are picked branch-free: an unselected one adds 0, which leaves
// the sums as they are, so the sums and their order are those of the rule.
template <bool green>
__attribute__((always_inline)) inline void GradientSitesBody(const float* __restrict even,
                                                             const float* __restrict odd,
                                                             float* __restrict first,
                                                             float* __restrict second, int count) {
  for (int k = 0; k < count; ++k) {
    // The raw value at (dx, dy) from the pixel; dx and dy are constants, so
    // each read is one load at a fixed offset.
#define P(dx, dy) \
  ((((dx) + 2) & 1) != 0 ? odd : even)[((dy) + 2) * kSplitRow + (((dx) + 2) >> 1) + k]
    auto A = [](float a, float b) { return std::fabs(a - b); };

    // |a - b| equals |b - a|, so a difference that two gradients share is
    // taken once; each gradient still adds its terms in the rule's order.
    const float v0 = A(P(0, -1), P(0, 1));    // N and S
    const float vW = A(P(-1, -1), P(-1, 1));  // N and S
    const float vE = A(P(1, -1), P(1, 1));    // N and S
    const float h0 = A(P(1, 0), P(-1, 0));    // E and W
    const float hS = A(P(1, 1), P(-1, 1));    // E and W
    const float hN = A(P(1, -1), P(-1, -1));  // E and W
    const float gN = A(P(0, -2), P(0, 0)) + v0 +
                     0.5f * (vW + A(P(-1, -2), P(-1, 0)) + vE + A(P(1, -2), P(1, 0)));
    const float gE = A(P(2, 0), P(0, 0)) + h0 +
                     0.5f * (hS + hN + A(P(2, -1), P(0, -1)) + A(P(2, 1), P(0, 1)));
    const float gS = A(P(0, 2), P(0, 0)) + v0 +
                     0.5f * (A(P(-1, 2), P(-1, 0)) + vW + vE + A(P(1, 2), P(1, 0)));
    const float gW = A(P(-2, 0), P(0, 0)) + h0 +
                     0.5f * (hS + hN + A(P(-2, -1), P(0, -1)) + A(P(-2, 1), P(0, 1)));
    const float rising = A(P(1, -1), P(-1, 1));   // NE and SW
    const float falling = A(P(1, 1), P(-1, -1));  // SE and NW
    float gNE, gSE, gNW, gSW;
    if constexpr (green) {
      gNE = rising + A(P(2, -2), P(0, 0)) + A(P(1, -2), P(-1, 0)) + A(P(2, -1), P(0, 1));
      gSE = falling + A(P(2, 2), P(0, 0)) + A(P(1, 2), P(-1, 0)) + A(P(2, 1), P(0, -1));
      gNW = falling + A(P(-2, -2), P(0, 0)) + A(P(-1, -2), P(1, 0)) + A(P(-2, -1), P(0, 1));
      gSW = rising + A(P(-2, 2), P(0, 0)) + A(P(-1, 2), P(1, 0)) + A(P(-2, 1), P(0, -1));
    } else {
      const float nw = A(P(0, -1), P(-1, 0));  // NE and SW
      const float se = A(P(1, 0), P(0, 1));    // NE and SW
      const float sw = A(P(0, 1), P(-1, 0));   // SE and NW
      const float ne = A(P(1, 0), P(0, -1));   // SE and NW
      gNE = rising + A(P(2, -2), P(0, 0)) +
            0.5f * (nw + A(P(1, -2), P(0, -1)) + se + A(P(2, -1), P(1, 0)));
      gSE = falling + A(P(2, 2), P(0, 0)) +
            0.5f * (sw + A(P(1, 2), P(0, 1)) + ne + A(P(2, 1), P(1, 0)));
      gNW = falling + A(P(-2, -2), P(0, 0)) +
            0.5f * (A(P(-1, -2), P(0, -1)) + A(P(-2, -1), P(-1, 0)) + sw + ne);
      gSW = rising + A(P(-2, 2), P(0, 0)) +
            0.5f * (A(P(-1, 2), P(0, 1)) + A(P(-2, 1), P(-1, 0)) + nw + se);
    }
    // Smallest and largest gradient with fmin / fmax semantics (a NaN is
    // skipped), written as selects so that they vectorise.
    float lo = gN;
    float hi = gN;
    auto widen = [&lo, &hi](float v) {
      const float below = v < lo ? v : lo;
      const float above = v > hi ? v : hi;
      lo = lo == lo ? below : v;
      hi = hi == hi ? above : v;
    };
    widen(gE);
    widen(gS);
    widen(gW);
    widen(gNE);
    widen(gSE);
    widen(gNW);
    widen(gSW);
    const float threshold = 1.5f * lo + 0.5f * (hi - lo);

    // Sums of the selected directions' estimates, in the order N, E, S, W,
    // NE, SE, NW, SW: own colour, first and second missing colour.
    float sumOwn = 0.0f, sumA = 0.0f, sumB = 0.0f, selected = 0.0f;
    auto add = [&](float gradient, float own, float a, float b) {
      const bool take = gradient < threshold;
      sumOwn += take ? own : 0.0f;
      sumA += take ? a : 0.0f;
      sumB += take ? b : 0.0f;
      selected += take ? 1.0f : 0.0f;
    };
    if constexpr (green) {
      // own green, row colour h, column colour v
      add(gN, (P(0, -2) + P(0, 0)) / 2, (P(-1, -2) + P(1, -2) + P(-1, 0) + P(1, 0)) / 4, P(0, -1));
      add(gE, (P(2, 0) + P(0, 0)) / 2, P(1, 0), (P(2, -1) + P(2, 1) + P(0, -1) + P(0, 1)) / 4);
      add(gS, (P(0, 2) + P(0, 0)) / 2, (P(-1, 2) + P(1, 2) + P(-1, 0) + P(1, 0)) / 4, P(0, 1));
      add(gW, (P(-2, 0) + P(0, 0)) / 2, P(-1, 0), (P(-2, -1) + P(-2, 1) + P(0, -1) + P(0, 1)) / 4);
      add(gNE, P(1, -1), (P(1, -2) + P(1, 0)) / 2, (P(2, -1) + P(0, -1)) / 2);
      add(gSE, P(1, 1), (P(1, 2) + P(1, 0)) / 2, (P(2, 1) + P(0, 1)) / 2);
      add(gNW, P(-1, -1), (P(-1, -2) + P(-1, 0)) / 2, (P(-2, -1) + P(0, -1)) / 2);
      add(gSW, P(-1, 1), (P(-1, 2) + P(-1, 0)) / 2, (P(-2, 1) + P(0, 1)) / 2);
    } else {
      // own colour c, green, opposite colour o
      add(gN, (P(0, -2) + P(0, 0)) / 2, P(0, -1), (P(-1, -1) + P(1, -1)) / 2);
      add(gE, (P(2, 0) + P(0, 0)) / 2, P(1, 0), (P(1, -1) + P(1, 1)) / 2);
      add(gS, (P(0, 2) + P(0, 0)) / 2, P(0, 1), (P(-1, 1) + P(1, 1)) / 2);
      add(gW, (P(-2, 0) + P(0, 0)) / 2, P(-1, 0), (P(-1, -1) + P(-1, 1)) / 2);
      add(gNE, (P(2, -2) + P(0, 0)) / 2, (P(1, -2) + P(2, -1) + P(0, -1) + P(1, 0)) / 4, P(1, -1));
      add(gSE, (P(2, 2) + P(0, 0)) / 2, (P(1, 2) + P(2, 1) + P(0, 1) + P(1, 0)) / 4, P(1, 1));
      add(gNW, (P(-2, -2) + P(0, 0)) / 2, (P(-1, -2) + P(-2, -1) + P(0, -1) + P(-1, 0)) / 4,
          P(-1, -1));
      add(gSW, (P(-2, 2) + P(0, 0)) / 2, (P(-1, 2) + P(-2, 1) + P(0, 1) + P(-1, 0)) / 4, P(-1, 1));
    }
    const float n = selected < 1.0f ? 1.0f : selected;
    const float p0 = P(0, 0);
    first[k] = p0 + (sumA - sumOwn) / n;
    second[k] = p0 + (sumB - sumOwn) / n;
#undef P
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void GradientGreenSites(
    const float* even, const float* odd, float* first, float* second, int count) {
  GradientSitesBody<true>(even, odd, first, second, count);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void GradientColourSites(
    const float* even, const float* odd, float* first, float* second, int count) {
  GradientSitesBody<false>(even, odd, first, second, count);
}

#if defined(__clang__)
#pragma clang fp contract(on)
#else
#pragma GCC pop_options
#endif

// Splits 2 * count consecutive floats into their even and odd members.
__attribute__((target_clones("avx512f", "avx2", "default"))) void SplitColumns(
    const float* __restrict row, float* __restrict even, float* __restrict odd, int count) {
  for (int j = 0; j < count; ++j) {
    even[j] = row[2 * j];
    odd[j] = row[2 * j + 1];
  }
}

// all[2k] = even[k], all[2k + 1] = odd[k].
__attribute__((target_clones("avx512f", "avx2", "default"))) void Interleave(
    const float* __restrict even, const float* __restrict odd, float* __restrict all, int count) {
  for (int k = 0; k < count; ++k) {
    all[2 * k] = even[k];
    all[2 * k + 1] = odd[k];
  }
}

// Writes count pixels of a row's gradient results: the second missing colour
// goes to the opposite plane everywhere, the first to the row colour's plane
// at green sites (pixels k with (k & 1) == greenParity) and to the green
// plane at the others. Each plane keeps its other pixels.
__attribute__((target_clones("avx512f", "avx2", "default"))) void WriteGradientRun(
    const float* __restrict first, const float* __restrict second, float* __restrict rowColour,
    float* __restrict green, float* __restrict opposite, int count, int greenParity) {
  for (int k = 0; k < count; ++k) {
    opposite[k] = second[k];
    if ((k & 1) == greenParity) {
      rowColour[k] = first[k];
    } else {
      green[k] = first[k];
    }
  }
}

struct GradientFrame {
  const float* raw;
  float *red, *green, *blue;
  int width, height, px, py, x0, x1;  // region columns [x0, x1)
};

// Rows [yBegin, yEnd) of the gradient region, in batches of rows and chunks
// of columns: the raw rows a batch needs are split once per chunk, and row
// y's five rows start at its own offset in the split buffer. In a row of red
// samples a green site's first missing colour is red, a red site's green, and
// both sites' second one blue; in a row of blue samples red and blue swap.
void GradientRows(const GradientFrame& f, int yBegin, int yEnd) {
  constexpr int kBatch = 12;
  alignas(64) float split[(kBatch + 4) * kSplitRow];
  alignas(64) float first[2][kGradientChunk], second[2][kGradientChunk];
  alignas(64) float firstAll[2 * kGradientChunk], secondAll[2 * kGradientChunk];
  for (int yb = yBegin; yb < yEnd; yb += kBatch) {
    const int rows = yEnd - yb < kBatch ? yEnd - yb : kBatch;
    // Chunks start at even columns; c0 - 2 may be -2, its columns are not read.
    for (int c0 = f.x0 & ~1; c0 < f.x1; c0 += 2 * kGradientChunk) {
      const bool inside = c0 >= 2 && c0 - 2 + 2 * (kGradientChunk + 3) <= f.width;
      for (int r = 0; r < rows + 4; ++r) {
        const float* row = f.raw + Index(0, yb + r - 2, f.width);
        float* even = split + r * kSplitRow;
        float* odd = even + kHalfRow;
        if (inside) {
          SplitColumns(row + c0 - 2, even, odd, kGradientChunk + 3);
          continue;
        }
        for (int j = 0; j < kGradientChunk + 3; ++j) {
          const int xe = c0 - 2 + 2 * j;
          even[j] = xe >= 0 && xe < f.width ? row[xe] : 0.0f;
          odd[j] = xe + 1 >= 0 && xe + 1 < f.width ? row[xe + 1] : 0.0f;
        }
      }
      const int lo = c0 > f.x0 ? c0 : f.x0;
      const int hi = c0 + 2 * kGradientChunk < f.x1 ? c0 + 2 * kGradientChunk : f.x1;
      for (int y = yb; y < yb + rows; ++y) {
        const float* rows5 = split + (y - yb) * kSplitRow;
        const bool redRow = ((y - f.py) & 1) == 0;
        const int greenParity = (f.px + (redRow ? 0 : 1)) & 1;
        // Both sites over the whole chunk (pixels outside the region are
        // computed from the split rows but not written). Column x + dx is
        // c0 - 2 + (q + dx + 2) + 2k: for the odd site (q = 1) the halves
        // swap roles and the even one moves on by one.
        for (int q = 0; q < 2; ++q) {
          const float* even = q == 0 ? rows5 : rows5 + kHalfRow;
          const float* odd = q == 0 ? rows5 + kHalfRow : rows5 + 1;
          if (q == greenParity) {
            GradientGreenSites(even, odd, first[q], second[q], kGradientChunk);
          } else {
            GradientColourSites(even, odd, first[q], second[q], kGradientChunk);
          }
        }
        Interleave(first[0], first[1], firstAll, kGradientChunk);
        Interleave(second[0], second[1], secondAll, kGradientChunk);
        const std::size_t row = Index(0, y, f.width);
        float* rowColour = (redRow ? f.red : f.blue) + row;
        float* opposite = (redRow ? f.blue : f.red) + row;
        WriteGradientRun(firstAll + (lo - c0), secondAll + (lo - c0), rowColour + lo,
                         f.green + row + lo, opposite + lo, hi - lo, greenParity ^ (lo & 1));
      }
    }
  }
}

}  // namespace

void IPR_DemosaicGradient(const float* raw, float* red, float* green, float* blue, int width,
                          int height, int px, int py) {
  const int x0 = px + 2;
  const int x1 = width - 3;
  const int y0 = py + 2;
  const int y1 = height - 3;
  if (x0 >= x1 || y0 >= y1) return;
  const GradientFrame f{raw, red, green, blue, width, height, px, py, x0, x1};
  ParallelRows(y1 - y0, static_cast<std::int64_t>(y1 - y0) * width * 16, [&](int begin, int end) {
    GradientRows(f, y0 + begin, y0 + end);
  });
}


namespace {

// The checks every conversion makes first. On success *slot is the raw
// frame's slot and *count its pixel count.
ImageStatus FindRawFrame(ImageHandle image, ImageSlot** slot, std::size_t* count) {
  *slot = IPR_FindImageSlot(image);
  if (!*slot) return IPR_E_HANDLE;
  IPR_InvalidateSlot(*slot);
  if ((*slot)->colour) return IPR_E_HANDLE;
  // Every interpolation needs a neighbour on each axis.
  if (!(*slot)->monoPlane || !IPR_PlaneCount((*slot)->width, (*slot)->height, count) ||
      (*slot)->width < 2 || (*slot)->height < 2) {
    return IPR_E_ARGUMENT;
  }
  return IPR_OK;
}

}  // namespace

ImageStatus IPR_ConvertRawColor(ImageHandle image, float gainRed, float gainGreen, float gainBlue,
                                float backgroundRed, float backgroundGreen, float backgroundBlue,
                                int columnPhase, int rowPhase, int gradient) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = nullptr;
  std::size_t count = 0;
  if (ImageStatus st = FindRawFrame(image, &slot, &count); st != IPR_OK) return st;
  const int width = slot->width;
  const int height = slot->height;
  const int px = columnPhase & 1;
  const int py = rowPhase == 0 ? 1 : 0;
  const bool withGradient = gradient == 1;

  ScratchPlane work(count);
  ScratchPlane untouched(withGradient ? count : 0);
  if (!work.ok() || (withGradient && !untouched.ok())) return IPR_E_MEMORY;
  std::memcpy(work.get(), slot->monoPlane, count * sizeof(float));
  if (withGradient) std::memcpy(untouched.get(), slot->monoPlane, count * sizeof(float));

  // The colour planes are made before the mono plane goes, so a failure
  // leaves the raw frame as it was.
  if (ImageStatus st = IPR_AllocColor(image, width, height); st != IPR_OK) return st;
  slot = IPR_FindImageSlot(image);
  float* red = slot->redPlane;
  float* green = slot->greenPlane;
  float* blue = slot->bluePlane;
  IPR_DemosaicBasic(work.get(), red, green, blue, width, height, px, py);
  if (withGradient) IPR_DemosaicGradient(untouched.get(), red, green, blue, width, height, px, py);
  work.reset();
  untouched.reset();

  // The gain multiplies before the 0.01 (not gain x 0.01 first), which
  // decides the last bit of the result.
  const float m = (backgroundRed + backgroundGreen + backgroundBlue) * 0.33333334f;
  ParallelRows(height, static_cast<std::int64_t>(height) * width, [&](int begin, int end) {
    for (std::size_t i = Index(0, begin, width); i < Index(0, end, width); ++i) {
      const float r = m + (0.958f * red[i] - backgroundRed) * gainRed * 0.01f;
      const float g = m + (0.983f * green[i] - backgroundGreen) * gainGreen * 0.01f;
      const float b = m + (1.055f * blue[i] - backgroundBlue) * gainBlue * 0.01f;
      red[i] = r < 0.0f ? 0.0f : r;
      green[i] = g < 0.0f ? 0.0f : g;
      blue[i] = b < 0.0f ? 0.0f : b;
    }
  });
  return IPR_OK;
}

ImageStatus IPR_ConvertRawCmyg(ImageHandle image, float gainRed, float gainGreen, float gainBlue,
                               float backgroundRed, float backgroundGreen, float backgroundBlue,
                               int columnPhase, int rowPhase) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = nullptr;
  std::size_t count = 0;
  if (ImageStatus st = FindRawFrame(image, &slot, &count); st != IPR_OK) return st;
  const int width = slot->width;
  const int height = slot->height;
  ScratchPlane classes(4 * count);
  if (!classes.ok()) return IPR_E_MEMORY;
  zylar::engine::CmygSort(slot->monoPlane, classes.get(), width, height, columnPhase, rowPhase);
  if (ImageStatus st = IPR_AllocColor(image, width, height); st != IPR_OK) return st;
  slot = IPR_FindImageSlot(image);
  const float gains[3] = {gainRed, gainGreen, gainBlue};
  const float backgrounds[3] = {backgroundRed, backgroundGreen, backgroundBlue};
  zylar::engine::CmygFinish(classes.get(), slot->redPlane, slot->greenPlane, slot->bluePlane, width,
                            height, gains, backgrounds);
  return IPR_OK;
}

namespace {

// Local means of the (2r+1)^2 squares of src for the rows [y0, y1), written
// to means (full frame layout, only the filtered region is written).
void LocalMeans(const float* src, float* means, int width, int height, int radius) {
  const int side = 2 * radius + 1;
  const double area = static_cast<double>(side) * side;
  ParallelRows(height - 2 * radius, static_cast<std::int64_t>(height - 2 * radius) * width, [&](int begin, int end) {
    std::vector<double> columns(static_cast<std::size_t>(width));
    for (int y = radius + begin; y < radius + end; ++y) {
      std::fill(columns.begin(), columns.end(), 0.0);
      for (int dy = -radius; dy <= radius; ++dy) {
        const float* row = src + Index(0, y + dy, width);
        for (int x = 0; x < width; ++x) columns[static_cast<std::size_t>(x)] += row[x];
      }
      // Each square is summed from its own columns: a running sum along the
      // row would carry a NaN or an infinity into every square after it.
      float* out = means + Index(0, y, width);
      for (int x = radius; x < width - radius; ++x) {
        double sum = 0.0;
        for (int k = x - radius; k <= x + radius; ++k) sum += columns[static_cast<std::size_t>(k)];
        out[x] = static_cast<float>(sum / area);
      }
    }
  });
}

inline float Deviation(float d) { return d == 0.0f ? 0.0001f : d; }

}  // namespace

ImageStatus IPR_LocalMeanFilter(ImageHandle image, int radius, float threshold) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  if (radius < 0) return IPR_E_ARGUMENT;
  const int width = slot->width;
  const int height = slot->height;
  std::size_t count = 0;
  if (!IPR_PlaneCount(width, height, &count)) return IPR_E_ARGUMENT;
  // In 64 bits: twice a radius near INT_MAX must not wrap to a small number.
  if (width <= 2 * static_cast<std::int64_t>(radius) || height <= 2 * static_cast<std::int64_t>(radius)) {
    return IPR_OK;
  }
  const int planes = slot->colour ? 3 : 1;
  float* target[3] = {slot->colour ? slot->redPlane : slot->monoPlane, slot->greenPlane,
                      slot->bluePlane};
  for (int c = 0; c < planes; ++c) {
    if (!target[c]) return IPR_E_ARGUMENT;
  }
  // Copies of the planes and their local means: values are read from the
  // copies, so replaced pixels never feed their neighbours.
  ScratchPlane work(2 * static_cast<std::size_t>(planes) * count);
  if (!work.ok()) return IPR_E_MEMORY;
  float* copy[3];
  float* mean[3];
  for (int c = 0; c < planes; ++c) {
    copy[c] = work.get() + static_cast<std::size_t>(2 * c) * count;
    mean[c] = copy[c] + count;
    std::memcpy(copy[c], target[c], count * sizeof(float));
    LocalMeans(copy[c], mean[c], width, height, radius);
  }
  ParallelRows(height - 2 * radius, static_cast<std::int64_t>(height - 2 * radius) * width, [&](int begin, int end) {
    for (int y = radius + begin; y < radius + end; ++y) {
      for (int x = radius; x < width - radius; ++x) {
        const std::size_t i = Index(x, y, width);
        if (planes == 1) {
          const float v = copy[0][i];
          if (v / Deviation(v - mean[0][i]) < threshold) target[0][i] = mean[0][i];
          continue;
        }
        bool replace = false;
        for (int c = 0; c < 3; ++c) {
          const float v = copy[c][i];
          if (v / Deviation(std::fabs(v - mean[c][i])) < threshold) replace = true;
        }
        if (replace) {
          const float grey = (mean[0][i] + mean[1][i] + mean[2][i]) * 0.33333334f;
          target[0][i] = target[1][i] = target[2][i] = grey;
        }
      }
    }
  });
  return IPR_OK;
}
