// Plane kernels: resampling, sub-pixel shift, two-star transform, box mean and
// centroid.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pixels/GeometryParallel.h"
#include "pixels/GeometryRows.h"
#include "engine/Geometry.h"

using zylar::engine::detail::ParallelFor;
using zylar::engine::detail::RunRows;

namespace {

constexpr float kOver36 = 0.027777778f;

// Unnormalised cubic B-spline weights of the samples -1, 0, +1, +2 at t.
struct SplineWeights {
  float w[4];
};

inline SplineWeights Spline(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float u = 1.0f - t;
  return {{u * u * u, 3.0f * t3 - 6.0f * t2 + 4.0f, -3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f, t3}};
}

void ZeroRows(float* plane, int width, int begin, int end) {
  if (end > begin) {
    std::memset(plane + static_cast<std::size_t>(begin) * width, 0,
                sizeof(float) * static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(width));
  }
}

// Integer part of an offset that is finite and bounded (checked by the caller).
inline int FloorInt(double v) { return static_cast<int>(std::floor(v)); }

}  // namespace

// ---------------------------------------------------------------------------
// Resampling
// ---------------------------------------------------------------------------

bool IPR_ResamplePlane(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                       int dstHeight) {
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return true;
  const float sx = static_cast<float>(static_cast<double>(srcWidth) / dstWidth);
  const float sy = static_cast<float>(static_cast<double>(srcHeight) / dstHeight);

  // Column positions and weights are the same for every row: tabulate them.
  struct Column {
    int x0;
    int x1;
    float fx;
  };
  std::unique_ptr<Column[]> cols(new (std::nothrow) Column[static_cast<std::size_t>(dstWidth)]);
  if (!cols) return false;
  for (int j = 0; j < dstWidth; ++j) {
    const float x = static_cast<float>(j) * sx;
    int x0 = static_cast<int>(std::floor(x));
    x0 = std::min(x0, srcWidth - 1);
    cols[static_cast<std::size_t>(j)] = {x0, std::min(x0 + 1, srcWidth - 1), x - static_cast<float>(x0)};
  }
  const Column* c = cols.get();
  const std::size_t sw = static_cast<std::size_t>(srcWidth);
  ParallelFor(dstHeight, static_cast<std::size_t>(dstWidth), [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float y = static_cast<float>(i) * sy;
      int y0 = static_cast<int>(std::floor(y));
      y0 = std::min(y0, srcHeight - 1);
      const int y1 = std::min(y0 + 1, srcHeight - 1);
      const float fy = y - static_cast<float>(y0);
      const float gy = 1.0f - fy;
      const float* r0 = src + static_cast<std::size_t>(y0) * sw;
      const float* r1 = src + static_cast<std::size_t>(y1) * sw;
      float* out = dst + static_cast<std::size_t>(i) * static_cast<std::size_t>(dstWidth);
      for (int j = 0; j < dstWidth; ++j) {
        const Column& k = c[j];
        const float gx = 1.0f - k.fx;
        out[j] = gy * (gx * r0[k.x0] + k.fx * r0[k.x1]) + fy * (gx * r1[k.x0] + k.fx * r1[k.x1]);
      }
    }
  });
  return true;
}

// ---------------------------------------------------------------------------
// Sub-pixel shift
// ---------------------------------------------------------------------------

namespace {

// Column sums of four source rows with the y weights, columns cb .. ce - 1.
void SplineColumns(const float* __restrict s0, const float* __restrict s1, const float* __restrict s2,
                   const float* __restrict s3, const SplineWeights& wy, float* __restrict v, int cb, int ce) {
  const float w0 = wy.w[0], w1 = wy.w[1], w2 = wy.w[2], w3 = wy.w[3];
  for (int c = cb; c < ce; ++c) v[c] = w0 * s0[c] + w1 * s1[c] + w2 * s2[c] + w3 * s3[c];
}

// The x weights over the column sums, paired as (w0 + w2) + (w1 + w3) like
// the transform's code, times 1/36.
void SplineAcross(const float* __restrict v, const SplineWeights& wx, float* __restrict out, int n) {
  const float w0 = wx.w[0], w1 = wx.w[1], w2 = wx.w[2], w3 = wx.w[3];
  for (int x = 0; x < n; ++x) {
    out[x] = ((w0 * v[x] + w2 * v[x + 2]) + (w1 * v[x + 1] + w3 * v[x + 3])) * kOver36;
  }
}

// Bilinear between two source rows: across each row first, then down.
void BilinearAcross(const float* __restrict r0, const float* __restrict r1, float fx, float fy,
                    float* __restrict out, int n) {
  const float gx = 1.0f - fx;
  const float gy = 1.0f - fy;
  for (int x = 0; x < n; ++x) {
    out[x] = gy * (gx * r0[x] + fx * r0[x + 1]) + fy * (gx * r1[x] + fx * r1[x + 1]);
  }
}

}  // namespace

ImageStatus IPR_ShiftPlane(float* plane, int width, int height, float dx, float dy, int bicubic) {
  std::size_t count = 0;
  if (!plane || !IPR_PlaneCount(width, height, &count)) return IPR_E_ARGUMENT;
  // Output (x, y) samples the input at (x + ox, y + oy): whole part ix, iy and
  // the same fraction fx, fy for every pixel.
  const double ox = -static_cast<double>(dx);
  const double oy = -static_cast<double>(dy);
  // Beyond the plane (or not a number) every sample falls outside.
  if (!(std::fabs(ox) < width + 4.0) || !(std::fabs(oy) < height + 4.0)) {
    ZeroRows(plane, width, 0, height);
    return IPR_OK;
  }
  const int ix = FloorInt(ox);
  const int iy = FloorInt(oy);
  const float fx = static_cast<float>(ox - ix);
  const float fy = static_cast<float>(oy - iy);

  // Valid outputs: every sample of the footprint inside. The footprint spans
  // offsets lo .. hi about the sample position's whole part.
  const int lo_ = bicubic ? -1 : 0;
  const int hi_ = bicubic ? 2 : 1;
  const int xb = std::max(0, -lo_ - ix);
  const int xe = std::min(width, width - hi_ - ix);
  const int yb = std::max(0, -lo_ - iy);
  const int ye = std::min(height, height - hi_ - iy);
  if (xb >= xe || yb >= ye) {
    ZeroRows(plane, width, 0, height);
    return IPR_OK;
  }

  // Source rows of each output row, and the zero rows above and below.
  std::vector<int> lo(static_cast<std::size_t>(height), 1);
  std::vector<int> hi(static_cast<std::size_t>(height), 0);
  for (int y = yb; y < ye; ++y) {
    lo[static_cast<std::size_t>(y)] = y + iy + lo_;
    hi[static_cast<std::size_t>(y)] = y + iy + hi_;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  if (bicubic) {
    const SplineWeights wy = Spline(fy);
    const SplineWeights wx = Spline(fx);
    const int cb = xb + ix - 1;
    const int ce = xe + ix + 2;
    return RunRows(plane, width, height, lo, hi, w,
                   [&](int y, const float* const* rows, int base, float* v, float* out) {
                     const float* const* r = rows + (y + iy - 1 - base);
                     SplineColumns(r[0], r[1], r[2], r[3], wy, v, cb, ce);
                     std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(xb));
                     SplineAcross(v + (xb + ix - 1), wx, out + xb, xe - xb);
                     std::memset(out + xe, 0, sizeof(float) * static_cast<std::size_t>(width - xe));
                   });
  }
  return RunRows(plane, width, height, lo, hi, 0,
                 [&](int y, const float* const* rows, int base, float*, float* out) {
                   const float* r0 = rows[y + iy - base] + (xb + ix);
                   const float* r1 = rows[y + iy + 1 - base] + (xb + ix);
                   std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(xb));
                   BilinearAcross(r0, r1, fx, fy, out + xb, xe - xb);
                   std::memset(out + xe, 0, sizeof(float) * static_cast<std::size_t>(width - xe));
                 });
}

// ---------------------------------------------------------------------------
// Two-star transform
// ---------------------------------------------------------------------------

namespace {

// Source position along an output row: sx = ax + bx * x, sy = ay + by * x.
struct RowLine {
  double ax, bx, ay, by;
};

// The interval [begin, end) of output columns whose footprint lies inside the
// plane: lo <= floor(sx) + first and floor(sx) + last <= width - 1, the same
// for y. Along a line the valid columns form one interval; it is estimated
// from the line and then settled with the exact per-pixel test.
template <class Valid>
void ValidSpan(int width, const RowLine& l, double xmin, double xmax, double ymin, double ymax,
               Valid valid, int* begin, int* end) {
  double a = 0.0;
  double b = static_cast<double>(width);
  auto clip = [&](double base, double slope, double vmin, double vmax) {
    if (slope == 0.0) {
      if (!(base >= vmin && base < vmax)) b = a;  // the whole row is outside
      return;
    }
    double t0 = (vmin - base) / slope;
    double t1 = (vmax - base) / slope;
    if (t0 > t1) std::swap(t0, t1);
    a = std::max(a, t0);
    b = std::min(b, t1);
  };
  clip(l.ax, l.bx, xmin, xmax);
  clip(l.ay, l.by, ymin, ymax);
  if (!(a < b)) {
    // The estimate may miss a column or two at a grazing edge: look near it.
    a = std::clamp(a, 0.0, static_cast<double>(width));
    b = a;
  }
  int x0 = static_cast<int>(std::clamp(std::ceil(a), 0.0, static_cast<double>(width)));
  int x1 = static_cast<int>(std::clamp(std::floor(b) + 1.0, 0.0, static_cast<double>(width)));
  if (x1 < x0) x1 = x0;
  // Settle the ends with the exact test (the estimate is off by rounding only).
  while (x0 > 0 && valid(x0 - 1)) --x0;
  while (x0 < x1 && !valid(x0)) ++x0;
  if (x0 == x1) {
    // Nothing found inside the estimate; scan a few columns after it.
    const int stop = std::min(width, x1 + 2);
    while (x0 < stop && !valid(x0)) ++x0;
    x1 = x0;
    if (x0 == stop) {
      *begin = *end = 0;
      return;
    }
    ++x1;
  }
  while (x1 < width && valid(x1)) ++x1;
  while (x1 > x0 && !valid(x1 - 1)) --x1;
  *begin = x0;
  *end = x1;
}

}  // namespace

namespace {

// One output sample of the B-spline at (sx, sy), whose 4 x 4 footprint lies
// inside the plane: column sums with the y weights, then the x weights,
// paired as (w0 + w2) + (w1 + w3) like the vector code below.
inline float SplineAt(const float* const* rows, int base, double sx, double sy) {
  const int ix = static_cast<int>(sx);  // positive here: truncation is the floor
  const int iy = static_cast<int>(sy);
  const SplineWeights wx = Spline(static_cast<float>(sx - ix));
  const SplineWeights wy = Spline(static_cast<float>(sy - iy));
  const float* const* r = rows + (iy - 1 - base);
  const float* r0 = r[0] + (ix - 1);
  const float* r1 = r[1] + (ix - 1);
  const float* r2 = r[2] + (ix - 1);
  const float* r3 = r[3] + (ix - 1);
  float v[4];
  for (int k = 0; k < 4; ++k) v[k] = wy.w[0] * r0[k] + wy.w[1] * r1[k] + wy.w[2] * r2[k] + wy.w[3] * r3[k];
  return ((wx.w[0] * v[0] + wx.w[2] * v[2]) + (wx.w[1] * v[1] + wx.w[3] * v[3])) * kOver36;
}

inline float BilinearAt(const float* const* rows, int base, double sx, double sy) {
  const int ix = static_cast<int>(sx);
  const int iy = static_cast<int>(sy);
  const float fx = static_cast<float>(sx - ix);
  const float fy = static_cast<float>(sy - iy);
  const float gx = 1.0f - fx;
  const float* r0 = rows[iy - base] + ix;
  const float* r1 = rows[iy + 1 - base] + ix;
  return (1.0f - fy) * (gx * r0[0] + fx * r0[1]) + fy * (gx * r1[0] + fx * r1[1]);
}

#if defined(__SSE2__)

// Positions of the four outputs x .. x + 3 on the line: whole parts and
// fractions, computed exactly as the scalar code does (double products and
// sums, truncation of positive values, the fraction rounded to a float).
struct Quad {
  alignas(16) int ix[4];
  alignas(16) int iy[4];
  __m128 fx;
  __m128 fy;
};

inline Quad Positions(const RowLine& l, int x) {
  const __m128d x01 = _mm_set_pd(x + 1.0, static_cast<double>(x));
  const __m128d x23 = _mm_set_pd(x + 3.0, x + 2.0);
  const __m128d ax = _mm_set1_pd(l.ax), bx = _mm_set1_pd(l.bx);
  const __m128d ay = _mm_set1_pd(l.ay), by = _mm_set1_pd(l.by);
  const __m128d sx01 = _mm_add_pd(ax, _mm_mul_pd(bx, x01));
  const __m128d sx23 = _mm_add_pd(ax, _mm_mul_pd(bx, x23));
  const __m128d sy01 = _mm_add_pd(ay, _mm_mul_pd(by, x01));
  const __m128d sy23 = _mm_add_pd(ay, _mm_mul_pd(by, x23));
  const __m128i ix01 = _mm_cvttpd_epi32(sx01);
  const __m128i ix23 = _mm_cvttpd_epi32(sx23);
  const __m128i iy01 = _mm_cvttpd_epi32(sy01);
  const __m128i iy23 = _mm_cvttpd_epi32(sy23);
  Quad q;
  _mm_store_si128(reinterpret_cast<__m128i*>(q.ix), _mm_unpacklo_epi64(ix01, ix23));
  _mm_store_si128(reinterpret_cast<__m128i*>(q.iy), _mm_unpacklo_epi64(iy01, iy23));
  q.fx = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(sx01, _mm_cvtepi32_pd(ix01))),
                       _mm_cvtpd_ps(_mm_sub_pd(sx23, _mm_cvtepi32_pd(ix23))));
  q.fy = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(sy01, _mm_cvtepi32_pd(iy01))),
                       _mm_cvtpd_ps(_mm_sub_pd(sy23, _mm_cvtepi32_pd(iy23))));
  return q;
}

// The four B-spline weights of four positions, as Spline() computes them.
inline void SplineQuad(__m128 t, __m128* w0, __m128* w1, __m128* w2, __m128* w3) {
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 t3 = _mm_mul_ps(t2, t);
  const __m128 u = _mm_sub_ps(_mm_set1_ps(1.0f), t);
  *w0 = _mm_mul_ps(_mm_mul_ps(u, u), u);
  *w1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), t3), _mm_mul_ps(_mm_set1_ps(6.0f), t2)),
                   _mm_set1_ps(4.0f));
  *w2 = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-3.0f), t3), _mm_mul_ps(_mm_set1_ps(3.0f), t2)),
                              _mm_mul_ps(_mm_set1_ps(3.0f), t)),
                   _mm_set1_ps(1.0f));
  *w3 = t3;
}

#endif

void TransformRowSpline(const float* const* rows, int base, const RowLine& l, int xb, int xe, float* o) {
  int x = xb;
#if defined(__SSE2__)
  const __m128 over36 = _mm_set1_ps(kOver36);
  for (; x + 4 <= xe; x += 4) {
    const Quad q = Positions(l, x);
    __m128 wx0, wx1, wx2, wx3, wy0, wy1, wy2, wy3;
    SplineQuad(q.fx, &wx0, &wx1, &wx2, &wx3);
    SplineQuad(q.fy, &wy0, &wy1, &wy2, &wy3);
    // Column sums of each output k (lane k of the y weights), then turned so
    // that v[j] holds column j of the four outputs.
    __m128 v[4];
    for (int k = 0; k < 4; ++k) {
      const float* const* r = rows + (q.iy[k] - 1 - base);
      const float* r0 = r[0] + (q.ix[k] - 1);
      const float* r1 = r[1] + (q.ix[k] - 1);
      const float* r2 = r[2] + (q.ix[k] - 1);
      const float* r3 = r[3] + (q.ix[k] - 1);
      __m128 b0, b1, b2, b3;
      switch (k) {
        case 0: b0 = _mm_shuffle_ps(wy0, wy0, 0x00); b1 = _mm_shuffle_ps(wy1, wy1, 0x00);
                b2 = _mm_shuffle_ps(wy2, wy2, 0x00); b3 = _mm_shuffle_ps(wy3, wy3, 0x00); break;
        case 1: b0 = _mm_shuffle_ps(wy0, wy0, 0x55); b1 = _mm_shuffle_ps(wy1, wy1, 0x55);
                b2 = _mm_shuffle_ps(wy2, wy2, 0x55); b3 = _mm_shuffle_ps(wy3, wy3, 0x55); break;
        case 2: b0 = _mm_shuffle_ps(wy0, wy0, 0xAA); b1 = _mm_shuffle_ps(wy1, wy1, 0xAA);
                b2 = _mm_shuffle_ps(wy2, wy2, 0xAA); b3 = _mm_shuffle_ps(wy3, wy3, 0xAA); break;
        default: b0 = _mm_shuffle_ps(wy0, wy0, 0xFF); b1 = _mm_shuffle_ps(wy1, wy1, 0xFF);
                 b2 = _mm_shuffle_ps(wy2, wy2, 0xFF); b3 = _mm_shuffle_ps(wy3, wy3, 0xFF); break;
      }
      __m128 c = _mm_mul_ps(b0, _mm_loadu_ps(r0));
      c = _mm_add_ps(c, _mm_mul_ps(b1, _mm_loadu_ps(r1)));
      c = _mm_add_ps(c, _mm_mul_ps(b2, _mm_loadu_ps(r2)));
      c = _mm_add_ps(c, _mm_mul_ps(b3, _mm_loadu_ps(r3)));
      v[k] = c;
    }
    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    const __m128 even = _mm_add_ps(_mm_mul_ps(wx0, v[0]), _mm_mul_ps(wx2, v[2]));
    const __m128 odd = _mm_add_ps(_mm_mul_ps(wx1, v[1]), _mm_mul_ps(wx3, v[3]));
    _mm_storeu_ps(o + x, _mm_mul_ps(_mm_add_ps(even, odd), over36));
  }
#endif
  for (; x < xe; ++x) o[x] = SplineAt(rows, base, l.ax + l.bx * x, l.ay + l.by * x);
}

void TransformRowBilinear(const float* const* rows, int base, const RowLine& l, int xb, int xe, float* o) {
  int x = xb;
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  for (; x + 4 <= xe; x += 4) {
    const Quad q = Positions(l, x);
    const float* p[4];
    const float* n[4];
    for (int k = 0; k < 4; ++k) {
      p[k] = rows[q.iy[k] - base] + q.ix[k];
      n[k] = rows[q.iy[k] + 1 - base] + q.ix[k];
    }
    // Pairs (x0, x0 + 1) of both rows, regrouped by sample.
    __m128 left[2];
    __m128 right[2];
    for (int r = 0; r < 2; ++r) {
      const float* const* q4 = r == 0 ? p : n;
      __m128 ab = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(q4[0]));
      ab = _mm_loadh_pi(ab, reinterpret_cast<const __m64*>(q4[1]));
      __m128 cd = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(q4[2]));
      cd = _mm_loadh_pi(cd, reinterpret_cast<const __m64*>(q4[3]));
      left[r] = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
      right[r] = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1));
    }
    const __m128 p00 = left[0], p10 = right[0], p01 = left[1], p11 = right[1];
    const __m128 gx = _mm_sub_ps(one, q.fx);
    const __m128 top = _mm_add_ps(_mm_mul_ps(gx, p00), _mm_mul_ps(q.fx, p10));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(gx, p01), _mm_mul_ps(q.fx, p11));
    _mm_storeu_ps(o + x, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, q.fy), top), _mm_mul_ps(q.fy, bottom)));
  }
#endif
  for (; x < xe; ++x) o[x] = BilinearAt(rows, base, l.ax + l.bx * x, l.ay + l.by * x);
}

}  // namespace

ImageStatus IPR_TwoStarTransform(float* plane, int width, int height, float x1, float y1, float x2,
                                 float y2, float tx1, float ty1, float tx2, float ty2, int bicubic) {
  std::size_t count = 0;
  if (!plane || !IPR_PlaneCount(width, height, &count)) return IPR_E_ARGUMENT;

  const double theta = std::atan2(static_cast<double>(ty2) - ty1, static_cast<double>(tx2) - tx1) -
                       std::atan2(static_cast<double>(y2) - y1, static_cast<double>(x2) - x1);
  const double ds2 = (static_cast<double>(x2) - x1) * (static_cast<double>(x2) - x1) +
                     (static_cast<double>(y2) - y1) * (static_cast<double>(y2) - y1);
  const double dt2 = (static_cast<double>(tx2) - tx1) * (static_cast<double>(tx2) - tx1) +
                     (static_cast<double>(ty2) - ty1) * (static_cast<double>(ty2) - ty1);
  const double scale = (ds2 > 0.5 && dt2 > 0.5) ? std::sqrt(dt2 / ds2) : 1.0;
  const double kc = std::cos(theta) / scale;
  const double ks = std::sin(theta) / scale;
  // Coordinates are taken about the plane centre, where they are smallest.
  const double cx = static_cast<double>(width / 2);
  const double cy = static_cast<double>(height / 2);
  const double sx1 = static_cast<double>(x1) - cx;
  const double sy1 = static_cast<double>(y1) - cy;
  const double ttx = static_cast<double>(tx1) - cx;
  const double tty = static_cast<double>(ty1) - cy;
  if (!std::isfinite(kc) || !std::isfinite(ks) || !std::isfinite(sx1) || !std::isfinite(sy1) ||
      !std::isfinite(ttx) || !std::isfinite(tty)) {
    ZeroRows(plane, width, 0, height);
    return IPR_OK;
  }

  // Footprint of a sample position: whole parts in [first, limit).
  const double xmin = bicubic ? 1.0 : 0.0;
  const double xmax = static_cast<double>(width) - (bicubic ? 2.0 : 1.0);
  const double ymin = xmin;
  const double ymax = static_cast<double>(height) - (bicubic ? 2.0 : 1.0);

  // Per output row: its line through the source, the span of outputs whose
  // footprint is inside, and the source rows that span reads.
  struct Row {
    RowLine line;
    int xb, xe;
  };
  std::vector<Row> rowsOut;
  std::vector<int> lo;
  std::vector<int> hi;
  try {
    rowsOut.resize(static_cast<std::size_t>(height));
    lo.assign(static_cast<std::size_t>(height), 1);
    hi.assign(static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return IPR_E_MEMORY;
  }
  const double dx0 = (0.0 - cx) - ttx;
  for (int y = 0; y < height; ++y) {
    // (dx, dy) = (x - tx1, y - ty1), in centred coordinates.
    const double dyo = (static_cast<double>(y) - cy) - tty;
    Row& r = rowsOut[static_cast<std::size_t>(y)];
    r.line.ax = cx + sx1 + kc * dx0 + ks * dyo;
    r.line.bx = kc;
    r.line.ay = cy + sy1 - ks * dx0 + kc * dyo;
    r.line.by = -ks;
    const RowLine& l = r.line;
    auto valid = [&](int x) {
      const double sx = l.ax + l.bx * x;
      const double sy = l.ay + l.by * x;
      return sx >= xmin && sx < xmax && sy >= ymin && sy < ymax;
    };
    ValidSpan(width, l, xmin, xmax, ymin, ymax, valid, &r.xb, &r.xe);
    if (r.xb < r.xe) {
      const double syA = l.ay + l.by * r.xb;
      const double syB = l.ay + l.by * (r.xe - 1);
      lo[static_cast<std::size_t>(y)] = static_cast<int>(std::min(syA, syB)) - (bicubic ? 1 : 0);
      hi[static_cast<std::size_t>(y)] = static_cast<int>(std::max(syA, syB)) + (bicubic ? 2 : 1);
    }
  }
  const std::size_t w = static_cast<std::size_t>(width);
  return RunRows(plane, width, height, lo, hi, 0,
                 [&](int y, const float* const* rows, int base, float*, float* o) {
                   const Row& r = rowsOut[static_cast<std::size_t>(y)];
                   std::memset(o, 0, sizeof(float) * static_cast<std::size_t>(r.xb));
                   if (bicubic) {
                     TransformRowSpline(rows, base, r.line, r.xb, r.xe, o);
                   } else {
                     TransformRowBilinear(rows, base, r.line, r.xb, r.xe, o);
                   }
                   std::memset(o + r.xe, 0, sizeof(float) * (w - static_cast<std::size_t>(r.xe)));
                 });
}

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------

double IPR_BoxMean(const float* plane, int width, int height, int x, int y, int r) {
  if (!plane || width < 1 || height < 1 || r < -1) return 0.0;
  // The box in 64 bits: a huge radius must not wrap around.
  const long long c0 = std::max<long long>(0, static_cast<long long>(x) - r - 2);
  const long long c1 = std::min<long long>(width - 1, static_cast<long long>(x) + r + 1);
  const long long r0 = std::max<long long>(0, static_cast<long long>(y) - r - 2);
  const long long r1 = std::min<long long>(height - 1, static_cast<long long>(y) + r + 1);
  if (c0 > c1 || r0 > r1) return 0.0;
  double sum = 0.0;
  for (long long row = r0; row <= r1; ++row) {
    const float* p = plane + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    for (long long col = c0; col <= c1; ++col) sum += p[col];
  }
  return sum / static_cast<double>((c1 - c0 + 1) * (r1 - r0 + 1));
}

double IPR_Centroid(const float* plane, int x, int y, int width, int height, int r, float* cx,
                    float* cy) {
  float ox = static_cast<float>(x);
  float oy = static_cast<float>(y);
  double flux = 0.0;
  if (plane && width >= 1 && height >= 1 && r >= 0) {
    const float b = static_cast<float>(IPR_BoxMean(plane, width, height, x, y, r));
    const long long rr = static_cast<long long>(r) * r;
    const long long row0 = std::max<long long>(0, static_cast<long long>(y) - r);
    const long long row1 = std::min<long long>(height - 1, static_cast<long long>(y) + r);
    const long long col0 = std::max<long long>(0, static_cast<long long>(x) - r);
    const long long col1 = std::min<long long>(width - 1, static_cast<long long>(x) + r);
    double sx = 0.0;
    double sy = 0.0;
    long long counted = 0;
    for (long long row = row0; row <= row1; ++row) {
      const float* p = plane + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
      const long long dy = row - y;
      for (long long col = col0; col <= col1; ++col) {
        const long long dx = col - x;
        if (dx * dx + dy * dy > rr) continue;
        const double d = static_cast<double>(p[col]) - b;
        if (d > 0) {
          sx += d * static_cast<double>(col);
          sy += d * static_cast<double>(row);
          flux += d;
          ++counted;
        }
      }
    }
    if (counted > 0) {
      ox = static_cast<float>(sx / flux);
      oy = static_cast<float>(sy / flux);
    } else {
      flux = 0.0;
    }
  }
  // NaN becomes 0; then the plane's extent.
  auto limit = [](float v, int size) {
    if (v != v) return 0.0f;
    return std::clamp(v, 0.0f, static_cast<float>(std::max(size - 1, 0)));
  };
  if (cx) *cx = limit(ox, width);
  if (cy) *cy = limit(oy, height);
  return flux;
}
