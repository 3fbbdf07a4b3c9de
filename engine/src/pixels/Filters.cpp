#include "engine/Filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "store/ParallelRows.h"
#include "pixels/ScratchPlane.h"
#include "platform/FpMask.h"

namespace zylar::engine {

// Centre 0.3333, inner ring 0.04166, outer ring 0.0208333: these exact values
// sum to 0.9999128, which the filter keeps.
const float kStrongKernel[25] = {
    0.0208333f, 0.0208333f, 0.0208333f, 0.0208333f, 0.0208333f,  //
    0.0208333f, 0.04166f,   0.04166f,   0.04166f,   0.0208333f,  //
    0.0208333f, 0.04166f,   0.3333f,    0.04166f,   0.0208333f,  //
    0.0208333f, 0.04166f,   0.04166f,   0.04166f,   0.0208333f,  //
    0.0208333f, 0.0208333f, 0.0208333f, 0.0208333f, 0.0208333f,
};

namespace {

constexpr int kMaxGaussianRadius = 10000;

// The unrolled templates below are cloned like MultiplyAdd; clang cannot
// clone function templates yet and builds them once.
#if defined(__clang__)
#define ZYLAR_TEMPLATE_CLONES
#else
#define ZYLAR_TEMPLATE_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// acc[x] += k * src[x]; the hot loop of every window sum. Cloned for AVX2 so
// that the wide version runs where the processor has it; the sum order per
// pixel is the same in every clone.
__attribute__((target_clones("avx2", "default"))) void MultiplyAdd(float* __restrict acc,
                                                                     const float* __restrict src,
                                                                     float k, int count) {
  for (int x = 0; x < count; ++x) acc[x] += k * src[x];
}

// Writes one row of results from its window sums: the sum itself for the
// convolution, c * own - k * sum for the unsharp mask, c * own - k * e^sum in
// the log domain (where the buffer holds logarithms and the pixel's own value
// is the unfiltered one still in the plane); a negative result becomes 0.
// One loop per mode, so that the first two vectorise.
void WriteWindowRow(float* __restrict out, const float* __restrict unfiltered,
                    const float* __restrict sums, int mode, float centre, float neighbour,
                    int count) {
  if (mode == IPR_FILTER_CONVOLVE) {
    for (int x = 0; x < count; ++x) out[x] = sums[x] < 0.0f ? 0.0f : sums[x];
  } else if (mode == IPR_FILTER_UNSHARP) {
    for (int x = 0; x < count; ++x) {
      const float r = centre * unfiltered[x] - neighbour * sums[x];
      out[x] = r < 0.0f ? 0.0f : r;
    }
  } else {
    for (int x = 0; x < count; ++x) {
      const float r = centre * out[x] - neighbour * std::exp(sums[x]);
      out[x] = r < 0.0f ? 0.0f : r;
    }
  }
}

// Window sums of one output row for a kernel of N x N known at compile time:
// the taps unroll and the loop over x vectorises. Each kernel row is summed
// on its own and the row sums are then added, which keeps the chains of
// dependent additions short; the result equals the sum in kernel order up to
// float rounding.
template <int N>
ZYLAR_TEMPLATE_CLONES void WindowRowFixed(
    float* __restrict acc, const float* __restrict rows, std::size_t stride,
    const float* __restrict kernel, int count) {
  float k[N * N];
  for (int i = 0; i < N * N; ++i) k[i] = kernel[i];
  for (int x = 0; x < count; ++x) {
    float part[N];
    for (int i = 0; i < N; ++i) {
      const float* row = rows + static_cast<std::size_t>(i) * stride + x;
      float s = 0.0f;
      for (int j = 0; j < N; ++j) s += k[i * N + j] * row[j];
      part[i] = s;
    }
    float s = part[0];
    for (int i = 1; i < N; ++i) s += part[i];
    acc[x] = s;
  }
}

void WindowRowAny(float* acc, const float* rows, std::size_t stride, const float* kernel, int n,
                  int count) {
  std::fill(acc, acc + count, 0.0f);
  for (int i = 0; i < n; ++i) {
    const float* row = rows + static_cast<std::size_t>(i) * stride;
    for (int j = 0; j < n; ++j) MultiplyAdd(acc, row + j, kernel[i * n + j], count);
  }
}

// A kernel whose weight depends only on the ring (the larger of the row and
// column distances from the centre), such as both low-pass kernels of the
// unsharp mask, is a sum of nested boxes: s = sum over rings r of
// (k_r - k_(r+1)) * (sum of the (2r+1)^2 box). Box sums need a handful of
// additions per pixel instead of n^2 multiply-adds. Fills boxWeights[0..n/2]
// and returns true for such a kernel.
bool RingWeights(const float* kernel, int n, float* boxWeights) {
  const int half = n / 2;
  if (n % 2 == 0 || half < 1 || half > 3) return false;
  float ring[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int r = 0; r <= half; ++r) ring[r] = kernel[(half - r) * n + half];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int r = std::max(std::abs(i - half), std::abs(j - half));
      if (kernel[i * n + j] != ring[r]) return false;
    }
  }
  for (int r = 0; r <= half; ++r) boxWeights[r] = ring[r] - (r < half ? ring[r + 1] : 0.0f);
  return true;
}

// acc[x] += weight * (the sum of rows[0..count-1] at x), for 3, 5 or 7 rows.
template <int ROWS>
void AddBoxFixed(float* __restrict acc, const float* const* rows, float weight, int count) {
  const float* __restrict r[ROWS];
  for (int k = 0; k < ROWS; ++k) r[k] = rows[k];
  for (int x = 0; x < count; ++x) {
    float s = r[0][x];
    for (int k = 1; k < ROWS; ++k) s += r[k][x];
    acc[x] += weight * s;
  }
}

void AddBox(float* acc, const float* const* rows, int count, float weight, int width) {
  if (count == 3) {
    AddBoxFixed<3>(acc, rows, weight, width);
  } else if (count == 5) {
    AddBoxFixed<5>(acc, rows, weight, width);
  } else {
    AddBoxFixed<7>(acc, rows, weight, width);
  }
}

// Floats of row buffer one range of RingWindowRows needs: the horizontal
// sums and one row of window sums.
std::size_t RingBufferFloats(int half, int outWidth) {
  const std::size_t n = static_cast<std::size_t>(2 * half + 1);
  return (static_cast<std::size_t>(half) * n + 1) * static_cast<std::size_t>(outWidth);
}

// Window sums of a ring kernel with HALF = n / 2 for output rows [begin, end).
// Horizontal box sums of each input row are kept for the n rows in reach, so
// each input row is summed once per chunk. `buffer` holds
// RingBufferFloats(HALF, outWidth) floats of this range's own.
template <int HALF>
void RingWindowRows(float* plane, int width, const float* work, int mode, const float* boxWeights,
                    float centre, float neighbour, int begin, int end, float* buffer) {
  constexpr int N = 2 * HALF + 1;
  const int outWidth = width - N + 1;
  const std::size_t stride = static_cast<std::size_t>(width);
  const std::size_t w = static_cast<std::size_t>(outWidth);
  // rows[r - 1][slot] holds the horizontal (2r+1)-sums of input row slot mod N.
  float* sums = buffer;
  auto rowSums = [&](int r, int slot) { return sums + (static_cast<std::size_t>(r - 1) * N + slot) * w; };
  auto horizontal = [&](int inputRow) {
    const float* b = work + static_cast<std::size_t>(inputRow) * stride + HALF;
    float* out[HALF];
    for (int r = 1; r <= HALF; ++r) out[r - 1] = rowSums(r, inputRow % N);
    for (int x = 0; x < outWidth; ++x) {
      float h = b[x];
      for (int r = 1; r <= HALF; ++r) {
        h = h + b[x - r] + b[x + r];
        out[r - 1][x] = h;
      }
    }
  };
  for (int row = begin; row < begin + N - 1; ++row) horizontal(row);
  float* acc = buffer + static_cast<std::size_t>(HALF) * N * w;
  for (int y = begin; y < end; ++y) {
    horizontal(y + N - 1);
    const int cy = y + HALF;
    const float* c = work + static_cast<std::size_t>(cy) * stride + HALF;
    for (int x = 0; x < outWidth; ++x) acc[x] = boxWeights[0] * c[x];
    for (int r = 1; r <= HALF; ++r) {
      const float* box[N];
      for (int d = -r; d <= r; ++d) box[d + r] = rowSums(r, (cy + d) % N);
      AddBox(acc, box, 2 * r + 1, boxWeights[r], outWidth);
    }
    WriteWindowRow(plane + static_cast<std::size_t>(cy) * stride + HALF, c, acc, mode,
                   centre, neighbour, outWidth);
  }
}

// Row buffers of the window loops, one slice per range of rows, made on the
// calling thread before any plane changes and any worker starts: running
// out of memory then changes nothing, and no worker allocates.
struct RangeBuffers {
  int ranges = 0;
  std::size_t perRange = 0;
  std::vector<float> data;  // ranges x perRange floats
  float* For(int range) { return data.data() + static_cast<std::size_t>(range) * perRange; }
};

// The ranges and buffers of DirectWindow over a width x height plane.
// Throws std::bad_alloc.
RangeBuffers DirectWindowBuffers(int width, int height, const float* kernel, int n) {
  RangeBuffers b;
  if (width < n || height < n) return b;
  const int outWidth = width - n + 1;
  const int outRows = height - n + 1;
  float boxWeights[4];
  b.ranges = detail::ParallelRanges(outRows, static_cast<std::int64_t>(outRows) * width);
  b.perRange = RingWeights(kernel, n, boxWeights) ? RingBufferFloats(n / 2, outWidth)
                                                  : static_cast<std::size_t>(outWidth);
  b.data.resize(static_cast<std::size_t>(b.ranges) * b.perRange);
  return b;
}

// Direct n x n window sums: every sum reads the unfiltered buffer. `buffers`
// from DirectWindowBuffers for the same size and kernel.
void DirectWindow(float* plane, int width, int height, const float* work, int mode,
                  const float* kernel, int n, float centre, float neighbour, RangeBuffers& buffers) {
  const int outWidth = width - n + 1;
  const int outRows = height - n + 1;
  const int half = n / 2;
  const std::size_t stride = static_cast<std::size_t>(width);
  float boxWeights[4];
  if (RingWeights(kernel, n, boxWeights)) {
    detail::ParallelRowRanges(outRows, buffers.ranges, [&](int begin, int end, int range) {
      float* buffer = buffers.For(range);
      switch (half) {
        case 1:
          RingWindowRows<1>(plane, width, work, mode, boxWeights, centre, neighbour, begin, end, buffer);
          break;
        case 2:
          RingWindowRows<2>(plane, width, work, mode, boxWeights, centre, neighbour, begin, end, buffer);
          break;
        default:
          RingWindowRows<3>(plane, width, work, mode, boxWeights, centre, neighbour, begin, end, buffer);
          break;
      }
    });
    return;
  }
  detail::ParallelRowRanges(outRows, buffers.ranges, [&](int begin, int end, int range) {
    float* acc = buffers.For(range);
    for (int y = begin; y < end; ++y) {
      const float* rows = work + static_cast<std::size_t>(y) * stride;
      if (n == 3) {
        WindowRowFixed<3>(acc, rows, stride, kernel, outWidth);
      } else if (n == 5) {
        WindowRowFixed<5>(acc, rows, stride, kernel, outWidth);
      } else {
        WindowRowAny(acc, rows, stride, kernel, n, outWidth);
      }
      float* out = plane + static_cast<std::size_t>(y + half) * stride + half;
      WriteWindowRow(out, work + (out - plane), acc, mode, centre, neighbour, outWidth);
    }
  });
}

// One-dimensional passes with the tap count known at compile time.
template <int N>
ZYLAR_TEMPLATE_CLONES void RowPassFixed(
    float* __restrict out, const float* __restrict src, const float* __restrict w, int count) {
  for (int x = 0; x < count; ++x) {
    float s = 0.0f;
    for (int j = 0; j < N; ++j) s += w[j] * src[x + j];
    out[x] = s;
  }
}

template <int N>
ZYLAR_TEMPLATE_CLONES void ColumnPassFixed(
    float* __restrict out, const float* __restrict src, std::size_t stride,
    const float* __restrict w, int count) {
  for (int x = 0; x < count; ++x) {
    float s = 0.0f;
    for (int i = 0; i < N; ++i) s += w[i] * src[static_cast<std::size_t>(i) * stride + x];
    out[x] = s < 0.0f ? 0.0f : s;
  }
}

using RowPass = void (*)(float*, const float*, const float*, int);
using ColumnPass = void (*)(float*, const float*, std::size_t, const float*, int);

template <int... Ns>
struct PassTable {
  static RowPass Row(int n) {
    RowPass p = nullptr;
    (void)((n == Ns ? (p = &RowPassFixed<Ns>, true) : false) || ...);
    return p;
  }
  static ColumnPass Column(int n) {
    ColumnPass p = nullptr;
    (void)((n == Ns ? (p = &ColumnPassFixed<Ns>, true) : false) || ...);
    return p;
  }
};
// Kernel sizes of sigma up to 5 have unrolled passes; larger ones take the
// general loop.
using Passes = PassTable<3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31>;

// The ranges and buffers of SeparableWindow: the row passes over every row
// and the column passes over the output rows each take at most `ranges`
// ranges; kernels without unrolled passes need one row of sums per range.
// Throws std::bad_alloc.
RangeBuffers SeparableWindowBuffers(int width, int height, int n) {
  RangeBuffers b;
  const int outRows = height - n + 1;
  b.ranges = std::max(detail::ParallelRanges(height, static_cast<std::int64_t>(height) * width),
                      detail::ParallelRanges(outRows, static_cast<std::int64_t>(outRows) * width));
  b.perRange = Passes::Row(n) ? 0 : static_cast<std::size_t>(width - n + 1);
  b.data.resize(static_cast<std::size_t>(b.ranges) * b.perRange);
  return b;
}

// The Gaussian as two one-dimensional passes: rows into the work buffer, then
// columns back into the plane. weights has n entries summing to 1; `buffers`
// from SeparableWindowBuffers for the same size and n.
void SeparableWindow(float* plane, int width, int height, float* work, const float* weights,
                     int n, RangeBuffers& buffers) {
  const int outWidth = width - n + 1;
  const int half = n / 2;
  const std::size_t stride = static_cast<std::size_t>(width);
  const RowPass rowPass = Passes::Row(n);
  const ColumnPass columnPass = Passes::Column(n);
  const int rowRanges = detail::ParallelRanges(height, static_cast<std::int64_t>(height) * width);
  detail::ParallelRowRanges(height, std::min(rowRanges, buffers.ranges), [&](int begin, int end, int range) {
    float* acc = buffers.For(range);
    for (int y = begin; y < end; ++y) {
      const float* row = plane + static_cast<std::size_t>(y) * stride;
      float* out = work + static_cast<std::size_t>(y) * stride + half;
      if (rowPass) {
        rowPass(out, row, weights, outWidth);
      } else {
        std::fill(acc, acc + outWidth, 0.0f);
        for (int j = 0; j < n; ++j) MultiplyAdd(acc, row + j, weights[j], outWidth);
        std::memcpy(out, acc, sizeof(float) * static_cast<std::size_t>(outWidth));
      }
    }
  });
  const int outRows = height - n + 1;
  const int columnRanges = detail::ParallelRanges(outRows, static_cast<std::int64_t>(outRows) * width);
  detail::ParallelRowRanges(outRows, std::min(columnRanges, buffers.ranges), [&](int begin, int end, int range) {
    float* acc = buffers.For(range);
    for (int y = begin; y < end; ++y) {
      const float* src = work + static_cast<std::size_t>(y) * stride + half;
      float* out = plane + static_cast<std::size_t>(y + half) * stride + half;
      if (columnPass) {
        columnPass(out, src, stride, weights, outWidth);
        continue;
      }
      std::fill(acc, acc + outWidth, 0.0f);
      for (int i = 0; i < n; ++i) MultiplyAdd(acc, src + static_cast<std::size_t>(i) * stride, weights[i], outWidth);
      for (int x = 0; x < outWidth; ++x) out[x] = acc[x] < 0.0f ? 0.0f : acc[x];
    }
  });
}

void ClearOuterRing(float* plane, int width, int height) {
  std::fill(plane, plane + width, 0.0f);
  std::fill(plane + static_cast<std::size_t>(height - 1) * width,
            plane + static_cast<std::size_t>(height) * width, 0.0f);
  for (int y = 0; y < height; ++y) {
    plane[static_cast<std::size_t>(y) * width] = 0.0f;
    plane[static_cast<std::size_t>(y) * width + width - 1] = 0.0f;
  }
}

// Radius of the Gaussian kernel, trunc(3 sigma + 0.5), in double so that any
// finite sigma fits.
double GaussianRadius(float sigma) { return std::trunc(3.0 * static_cast<double>(sigma) + 0.5); }

// One-dimensional factor of the Gaussian kernel, normalised; empty on a bad
// sigma or a kernel wider than maxSize.
std::vector<float> GaussianWeights(float sigma, int maxSize, int* n) {
  *n = 0;
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return {};
  if (2.0 * GaussianRadius(sigma) + 1.0 > maxSize) return {};
  const int r = static_cast<int>(GaussianRadius(sigma));
  const int size = 2 * r + 1;
  std::vector<double> g(static_cast<std::size_t>(size));
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    const double a = (i - r) / static_cast<double>(sigma);
    g[static_cast<std::size_t>(i)] = std::exp(-0.5 * a * a);
    sum += g[static_cast<std::size_t>(i)];
  }
  std::vector<float> out(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(g[static_cast<std::size_t>(i)] / sum);
  *n = size;
  return out;
}

// FilterPlane with the buffers made beforehand.
void FilterPlaneWith(float* plane, int width, int height, float* work, int mode, const float* kernel,
                     int n, float centre, float neighbour, RangeBuffers& buffers) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::memcpy(work, plane, count * sizeof(float));
  if (mode == IPR_FILTER_UNSHARP_LOG) {
    for (std::size_t i = 0; i < count; ++i) work[i] = work[i] < 1.0f ? 0.0f : std::log(work[i]);
  }
  if (mode == IPR_FILTER_UNSHARP || mode == IPR_FILTER_UNSHARP_LOG) ClearOuterRing(plane, width, height);
  if (width < n || height < n) return;
  DirectWindow(plane, width, height, work, mode, kernel, n, centre, neighbour, buffers);
}

std::vector<float*> PlanesOf(ImageSlot* slot) {
  if (slot->colour) return {slot->redPlane, slot->greenPlane, slot->bluePlane};
  return {slot->monoPlane};
}

}  // namespace

std::vector<float> GaussianKernel(float sigma, int* n) {
  *n = 0;
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return {};
  const double reach = 3.0 * static_cast<double>(sigma) + 0.5;
  if (reach > kMaxGaussianRadius) return {};
  const int r = static_cast<int>(reach);
  const int size = 2 * r + 1;
  std::vector<float> k(static_cast<std::size_t>(size) * size);
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const double a = (j - r) / static_cast<double>(sigma);
      const double b = (i - r) / static_cast<double>(sigma);
      const float w = static_cast<float>(std::exp(-0.5 * (a * a + b * b)));
      k[static_cast<std::size_t>(i) * size + j] = w;
      sum += w;
    }
  }
  const float scale = static_cast<float>(1.0 / sum);
  for (float& w : k) w *= scale;
  *n = size;
  return k;
}

void FilterPlane(float* plane, int width, int height, float* work, int mode, const float* kernel,
                 int n, float centre, float neighbour) {
  RangeBuffers buffers = DirectWindowBuffers(width, height, kernel, n);
  FilterPlaneWith(plane, width, height, work, mode, kernel, n, centre, neighbour, buffers);
}

}  // namespace zylar::engine

void IPR_FilterStrength(float percent, float* centre, float* neighbour) {
  float p = percent;
  if (!(p >= 0.1f)) p = 0.1f;  // NaN counts as the smallest weight
  if (p > 99.9f) p = 99.9f;
  const float f = 1.0f - 0.005f * p;
  const float d = 2.0f * f - 1.0f;
  *centre = f / d;
  *neighbour = (1.0f - f) / d;
}

// Out of memory anywhere inside (a worker's row buffers included) gives
// IPR_E_MEMORY; the planes may then be partly filtered.
ImageStatus IPR_FilterEngine(ImageSlot* slot, int mode, const float* kernel, int n, float parameter) try {
  float centre = 1.0f;
  float neighbour = 0.0f;
  if (mode == IPR_FILTER_UNSHARP || mode == IPR_FILTER_UNSHARP_LOG) {
    IPR_FilterStrength(parameter, &centre, &neighbour);
  }
  const int width = slot->width;
  const int height = slot->height;
  if (width <= 0 || height <= 0) return IPR_OK;
  zylar::engine::detail::ScratchPlane work(static_cast<std::size_t>(width) * height);
  if (!work.ok()) return IPR_E_MEMORY;
  auto buffers = zylar::engine::DirectWindowBuffers(width, height, kernel, n);
  for (float* plane : zylar::engine::PlanesOf(slot)) {
    if (plane) {
      zylar::engine::FilterPlaneWith(plane, width, height, work.get(), mode, kernel, n, centre, neighbour,
                                     buffers);
    }
  }
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_UnsharpMask(ImageHandle image, int kernel, int logDomain, float maskWeight) try {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  const float* weights = nullptr;
  int n = 0;
  if (kernel == 0) {
    weights = zylar::engine::kMildKernel;
    n = 3;
  } else if (kernel == 1) {
    weights = zylar::engine::kStrongKernel;
    n = 5;
  } else {
    return IPR_E_ARGUMENT;
  }
  IPR_InvalidateSlot(slot);
  const int mode = logDomain ? IPR_FILTER_UNSHARP_LOG : IPR_FILTER_UNSHARP;
  return IPR_FilterEngine(slot, mode, weights, n, maskWeight);
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_GaussianBlur(ImageHandle image, int kind, float sigma) try {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  if (kind != IPR_GAUSSIAN_KIND) return IPR_E_ARGUMENT;
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return IPR_E_ARGUMENT;
  IPR_InvalidateSlot(slot);
  const int width = slot->width;
  const int height = slot->height;
  // A kernel larger than the image has no window position: every pixel keeps
  // its value, however large sigma is.
  int n = 0;
  const std::vector<float> weights = zylar::engine::GaussianWeights(sigma, std::min(width, height), &n);
  if (weights.empty()) return IPR_OK;
  zylar::engine::detail::ScratchPlane work(static_cast<std::size_t>(width) * height);
  if (!work.ok()) return IPR_E_MEMORY;
  auto buffers = zylar::engine::SeparableWindowBuffers(width, height, n);
  for (float* plane : zylar::engine::PlanesOf(slot)) {
    if (plane) zylar::engine::SeparableWindow(plane, width, height, work.get(), weights.data(), n, buffers);
  }
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}
