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

#include "GeometryParallel.h"
#include "engine/Geometry.h"

using zylar::engine::detail::ParallelFor;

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

// RAII holder of a temporary plane from the engine's plane allocator.
class TempPlane {
 public:
  explicit TempPlane(std::size_t count) : m_p(IPR_AllocPlane(count, false)) {}
  ~TempPlane() { IPR_FreePlane(m_p); }
  TempPlane(const TempPlane&) = delete;
  TempPlane& operator=(const TempPlane&) = delete;
  float* get() const { return m_p; }

 private:
  float* m_p;
};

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

void IPR_ResamplePlane(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                       int dstHeight) {
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
  const float sx = static_cast<float>(static_cast<double>(srcWidth) / dstWidth);
  const float sy = static_cast<float>(static_cast<double>(srcHeight) / dstHeight);

  // Column positions and weights are the same for every row: tabulate them.
  struct Column {
    int x0;
    int x1;
    float fx;
  };
  std::unique_ptr<Column[]> cols(new (std::nothrow) Column[static_cast<std::size_t>(dstWidth)]);
  if (!cols) return;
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
}

// ---------------------------------------------------------------------------
// Sub-pixel shift
// ---------------------------------------------------------------------------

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
  const int lo = bicubic ? -1 : 0;
  const int hi = bicubic ? 2 : 1;
  const int xb = std::max(0, -lo - ix);
  const int xe = std::min(width, width - hi - ix);
  const int yb = std::max(0, -lo - iy);
  const int ye = std::min(height, height - hi - iy);
  if (xb >= xe || yb >= ye) {
    ZeroRows(plane, width, 0, height);
    return IPR_OK;
  }

  TempPlane temp(count);
  if (!temp.get()) return IPR_E_MEMORY;
  float* h = temp.get();
  const std::size_t w = static_cast<std::size_t>(width);
  const int n = xe - xb;

  if (bicubic) {
    // Pass 1: each output row's column sums with the y weights, for every
    // source column the row needs, into the temporary plane.
    const SplineWeights wy = Spline(fy);
    const int cb = xb + ix - 1;
    const int ce = xe + ix + 2;
    ParallelFor(ye - yb, w, [&](int begin, int end) {
      for (int y = yb + begin; y < yb + end; ++y) {
        const float* s0 = plane + static_cast<std::size_t>(y + iy - 1) * w;
        const float* s1 = s0 + w;
        const float* s2 = s1 + w;
        const float* s3 = s2 + w;
        float* o = h + static_cast<std::size_t>(y) * w;
        for (int c = cb; c < ce; ++c) {
          o[c] = wy.w[0] * s0[c] + wy.w[1] * s1[c] + wy.w[2] * s2[c] + wy.w[3] * s3[c];
        }
      }
    });
    // Pass 2: the x weights over those sums, into the plane; the zero border
    // around. The sum pairs the weights as the transform's vector code does.
    const SplineWeights wx = Spline(fx);
    ParallelFor(height, w, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        float* o = plane + static_cast<std::size_t>(y) * w;
        if (y < yb || y >= ye) {
          std::memset(o, 0, sizeof(float) * w);
          continue;
        }
        const float* v = h + static_cast<std::size_t>(y) * w + (xb + ix - 1);
        std::memset(o, 0, sizeof(float) * static_cast<std::size_t>(xb));
        float* oo = o + xb;
        for (int x = 0; x < n; ++x) {
          oo[x] = ((wx.w[0] * v[x] + wx.w[2] * v[x + 2]) + (wx.w[1] * v[x + 1] + wx.w[3] * v[x + 3])) * kOver36;
        }
        std::memset(o + xe, 0, sizeof(float) * static_cast<std::size_t>(width - xe));
      }
    });
  } else {
    // Pass 1: horizontal interpolation of every source row that an output row
    // needs, into the temporary plane (columns xb .. xe - 1 of output space).
    const int rb = yb + iy;
    const int re = ye + iy + 1;
    const float gx = 1.0f - fx;
    ParallelFor(re - rb, w, [&](int begin, int end) {
      for (int r = rb + begin; r < rb + end; ++r) {
        const float* s = plane + static_cast<std::size_t>(r) * w + (xb + ix);
        float* o = h + static_cast<std::size_t>(r) * w + xb;
        for (int x = 0; x < n; ++x) o[x] = gx * s[x] + fx * s[x + 1];
      }
    });
    // Pass 2: vertical interpolation into the plane; the zero border around.
    const float gy = 1.0f - fy;
    ParallelFor(height, w, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        float* o = plane + static_cast<std::size_t>(y) * w;
        if (y < yb || y >= ye) {
          std::memset(o, 0, sizeof(float) * w);
          continue;
        }
        const float* s0 = h + static_cast<std::size_t>(y + iy) * w + xb;
        const float* s1 = s0 + w;
        std::memset(o, 0, sizeof(float) * static_cast<std::size_t>(xb));
        float* oo = o + xb;
        for (int x = 0; x < n; ++x) oo[x] = gy * s0[x] + fy * s1[x];
        std::memset(o + xe, 0, sizeof(float) * static_cast<std::size_t>(width - xe));
      }
    });
  }
  return IPR_OK;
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
inline float SplineAt(const float* copy, std::size_t w, double sx, double sy) {
  const int ix = static_cast<int>(sx);  // positive here: truncation is the floor
  const int iy = static_cast<int>(sy);
  const SplineWeights wx = Spline(static_cast<float>(sx - ix));
  const SplineWeights wy = Spline(static_cast<float>(sy - iy));
  const float* r0 = copy + static_cast<std::size_t>(iy - 1) * w + static_cast<std::size_t>(ix - 1);
  const float* r1 = r0 + w;
  const float* r2 = r1 + w;
  const float* r3 = r2 + w;
  float v[4];
  for (int k = 0; k < 4; ++k) v[k] = wy.w[0] * r0[k] + wy.w[1] * r1[k] + wy.w[2] * r2[k] + wy.w[3] * r3[k];
  return ((wx.w[0] * v[0] + wx.w[2] * v[2]) + (wx.w[1] * v[1] + wx.w[3] * v[3])) * kOver36;
}

inline float BilinearAt(const float* copy, std::size_t w, double sx, double sy) {
  const int ix = static_cast<int>(sx);
  const int iy = static_cast<int>(sy);
  const float fx = static_cast<float>(sx - ix);
  const float fy = static_cast<float>(sy - iy);
  const float gx = 1.0f - fx;
  const float* r0 = copy + static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix);
  const float* r1 = r0 + w;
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

void TransformRowSpline(const float* copy, std::size_t w, const RowLine& l, int xb, int xe, float* o) {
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
      const float* r0 = copy + static_cast<std::size_t>(q.iy[k] - 1) * w + static_cast<std::size_t>(q.ix[k] - 1);
      const float* r1 = r0 + w;
      const float* r2 = r1 + w;
      const float* r3 = r2 + w;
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
  for (; x < xe; ++x) o[x] = SplineAt(copy, w, l.ax + l.bx * x, l.ay + l.by * x);
}

void TransformRowBilinear(const float* copy, std::size_t w, const RowLine& l, int xb, int xe, float* o) {
  int x = xb;
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  for (; x + 4 <= xe; x += 4) {
    const Quad q = Positions(l, x);
    const float* p[4];
    for (int k = 0; k < 4; ++k) {
      p[k] = copy + static_cast<std::size_t>(q.iy[k]) * w + static_cast<std::size_t>(q.ix[k]);
    }
    // Pairs (x0, x0 + 1) of both rows, regrouped by sample.
    __m128 left[2];
    __m128 right[2];
    for (std::size_t r = 0; r < 2; ++r) {
      const std::size_t row = r * w;
      __m128 ab = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p[0] + row));
      ab = _mm_loadh_pi(ab, reinterpret_cast<const __m64*>(p[1] + row));
      __m128 cd = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p[2] + row));
      cd = _mm_loadh_pi(cd, reinterpret_cast<const __m64*>(p[3] + row));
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
  for (; x < xe; ++x) o[x] = BilinearAt(copy, w, l.ax + l.bx * x, l.ay + l.by * x);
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

  TempPlane temp(count);
  if (!temp.get()) return IPR_E_MEMORY;
  float* copy = temp.get();
  const std::size_t w = static_cast<std::size_t>(width);
  // The copy is spread over the workers too: its pages are new, and the first
  // touch of each costs more than the copy itself.
  ParallelFor(height, w, [&](int begin, int end) {
    const std::size_t first = static_cast<std::size_t>(begin) * w;
    std::memcpy(copy + first, plane + first, sizeof(float) * static_cast<std::size_t>(end - begin) * w);
  });

  // Footprint of a sample position: whole parts in [first, limit).
  const double xmin = bicubic ? 1.0 : 0.0;
  const double xmax = static_cast<double>(width) - (bicubic ? 2.0 : 1.0);
  const double ymin = xmin;
  const double ymax = static_cast<double>(height) - (bicubic ? 2.0 : 1.0);

  ParallelFor(height, w, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      // (dx, dy) = (x - tx1, y - ty1), in centred coordinates.
      const double dyo = (static_cast<double>(y) - cy) - tty;
      const double dx0 = (0.0 - cx) - ttx;
      RowLine l;
      l.ax = cx + sx1 + kc * dx0 + ks * dyo;
      l.bx = kc;
      l.ay = cy + sy1 - ks * dx0 + kc * dyo;
      l.by = -ks;
      auto valid = [&](int x) {
        const double sx = l.ax + l.bx * x;
        const double sy = l.ay + l.by * x;
        return sx >= xmin && sx < xmax && sy >= ymin && sy < ymax;
      };
      int xb = 0;
      int xe = 0;
      ValidSpan(width, l, xmin, xmax, ymin, ymax, valid, &xb, &xe);
      float* o = plane + static_cast<std::size_t>(y) * w;
      std::memset(o, 0, sizeof(float) * static_cast<std::size_t>(xb));
      if (bicubic) {
        TransformRowSpline(copy, w, l, xb, xe, o);
      } else {
        TransformRowBilinear(copy, w, l, xb, xe, o);
      }
      std::memset(o + xe, 0, sizeof(float) * static_cast<std::size_t>(width - xe));
    }
  });
  return IPR_OK;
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
