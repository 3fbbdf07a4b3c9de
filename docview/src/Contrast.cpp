/*
 * Finds a bright disc in a float image plane and measures the contrast of the levels inside it.
 * MeasureContrastRatio chains the two steps: FindBrightDisc shrinks and recentres a circle, rating
 * each try with DiscScore, and CalcContrastRatio takes the 10 % and 90 % levels from a histogram
 * of the disc's inner part. The functions share no state and only read the plane, which holds its
 * pixels row by row. A ratio of FLT_MAX means that nothing could be measured.
 */
#include "docview/Contrast.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace zylar::docview {

namespace {

// Truncation toward zero without the undefined conversions: NaN gives 0 and
// values beyond the int range the range's end.
int TruncInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// There is no bounds check, so callers clip x and y first. The product is formed in size_t so that
// a large plane does not overflow an int.
float At(const float* plane, int width, int x, int y) {
  return plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

constexpr int kBins = 128;

}  // namespace

// The score is the share of the disc's finite pixels that lie above the mean of the finite pixels
// outside it, from 0 to 1. mx and my receive the centroid weighted by the excess over that mean;
// they stay 0 when the score is 0.
double DiscScore(const float* plane, int width, int height, int cx, int cy, int r, double* mx, double* my) {
  *mx = 0.0;
  *my = 0.0;
  if (!plane || width < 1 || height < 1 || r < 0) return 0.0;
  std::vector<int> half;
  try {
    half.resize(static_cast<std::size_t>(r) + 1);
  } catch (const std::bad_alloc&) {
    return 0.0;
  }
  // half[d] is the disc's rounded half width d rows from its centre: for r = 10, d = 6 gives
  // sqrt(64) = 8 and d = 5 gives 8.66, so 9.
  for (int d = 0; d <= r; ++d)
    half[static_cast<std::size_t>(d)] =
        TruncInt(std::sqrt(static_cast<double>(r) * r - static_cast<double>(d) * d) + 0.5);

  // The band's rows that exist; the disc's columns are clipped to the plane
  // the same way.
  const long long bandTop = std::max<long long>(0, static_cast<long long>(cy) - r);
  const long long bandBottom = std::min<long long>(height - 1, static_cast<long long>(cy) + r);

  double outsideSum = 0.0;
  long long outsideCount = 0;
  for (int y = 0; y < height; ++y) {
    const bool inBand = y >= bandTop && y <= bandBottom;
    // Rows outside the band keep this empty range at width, so the first loop below counts them
    // whole.
    long long left = width, right = width;  // the disc's columns [left, right) of this row
    if (inBand) {
      const int h = half[static_cast<std::size_t>(std::abs(static_cast<long long>(y) - cy))];
      left = std::clamp<long long>(static_cast<long long>(cx) - h, 0, width);
      right = std::clamp<long long>(static_cast<long long>(cx) + h + 1, 0, width);
      if (right < left) right = left;
    }
    auto add = [&](long long x) {
      const double v = At(plane, width, static_cast<int>(x), y);
      if (!std::isfinite(v)) return;
      outsideSum += v;
      ++outsideCount;
    };
    for (long long x = 0; x < left; ++x) add(x);
    for (long long x = right; x < width; ++x) add(x);
  }
  const double background = outsideCount > 0 ? outsideSum / static_cast<double>(outsideCount) : 0.0;

  long long discCount = 0, above = 0;
  double sx = 0.0, sy = 0.0, sd = 0.0;
  for (long long y = bandTop; y <= bandBottom; ++y) {
    const int h = half[static_cast<std::size_t>(std::abs(y - cy))];
    const long long left = std::max<long long>(0, static_cast<long long>(cx) - h);
    const long long right = std::min<long long>(width - 1, static_cast<long long>(cx) + h);
    for (long long x = left; x <= right; ++x) {
      const double v = At(plane, width, static_cast<int>(x), static_cast<int>(y));
      if (!std::isfinite(v)) continue;
      ++discCount;
      const double d = v - background;
      if (d > 0.0) {
        ++above;
        sx += static_cast<double>(x) * d;
        sy += static_cast<double>(y) * d;
        sd += d;
      }
    }
  }
  if (above == 0 || discCount == 0) return 0.0;
  *mx = sx / sd;
  *my = sy / sd;
  return static_cast<double>(above) / static_cast<double>(discCount);
}

BrightDisc FindBrightDisc(const float* plane, int width, int height) {
  BrightDisc result;
  if (!plane || width < 1 || height < 1) return result;
  int cx = width / 2;
  int cy = height / 2;
  int r = std::min(cx, cy) - 2;
  if (r <= 10) return result;
  // The radius is above 10 here, so step is at least 1, the circle shrinks each round and the loop
  // ends. A 200 x 100 plane starts at (100, 50) with r = 48 and step 6.
  const int step = r / 8;
  double best = 0.0;
  double score = 0.0;
  for (;;) {
    double mx = 0.0, my = 0.0;
    score = DiscScore(plane, width, height, cx, cy, r, &mx, &my);
    if (score > best) {
      best = score;
      result.x = static_cast<float>(mx);
      result.y = static_cast<float>(my);
    }
    if (score >= 1.0) break;
    cx = TruncInt(mx + 0.5);
    cy = TruncInt(my + 0.5);
    // The next circle is centred on the centroid and has to fit in the plane, so the distance to
    // each edge also limits its radius. A zero score leaves the centroid at (0, 0), which cuts the
    // radius to 0 and ends the search.
    long long next = static_cast<long long>(r) - step;
    next = std::min<long long>(next, cx);
    next = std::min<long long>(next, cy);
    if (next >= static_cast<long long>(width) - cx) next = static_cast<long long>(width) - cx - 1;
    if (next >= static_cast<long long>(height) - cy) next = static_cast<long long>(height) - cy - 1;
    r = static_cast<int>(std::max<long long>(next, INT_MIN));
    if (r < 10) break;
  }
  result.radius = static_cast<float>(r);
  result.found = score >= 0.95;
  return result;
}

float CalcContrastRatio(const float* plane, int width, int height, float x, float y, float r) {
  if (!plane || width < 1 || height < 1) return FLT_MAX;
  // Only the inner 80 % of the radius is used, which keeps the disc's rim out: 48 becomes 38. A
  // radius below 2 leaves nothing to measure.
  const long long radius = static_cast<long long>(TruncInt(r)) * 8 / 10;
  if (radius <= 0) return FLT_MAX;

  // The disc's rows i = -R .. R - 1, each of 2u + 1 pixels from column
  // trunc(x - u); what lies outside the plane is not read.
  struct Span {
    long long row, first, last;
  };
  std::vector<Span> spans;
  for (long long i = -radius; i < radius; ++i) {
    const long long row = TruncInt(static_cast<double>(i) + y);
    if (row < 0 || row >= height) continue;
    const long long u = TruncInt(std::sqrt(static_cast<double>(radius * radius - i * i)));
    const long long first = TruncInt(static_cast<double>(x) - static_cast<double>(u));
    const long long last = first + 2 * u;
    const long long from = std::max<long long>(first, 0);
    const long long to = std::min<long long>(last, width - 1);
    if (from <= to) spans.push_back({row, from, to});
  }

  // Only finite levels count: an infinity would leave every other pixel in
  // the first bin, a NaN belongs to no bin.
  double maximum = 0.0;
  for (const Span& s : spans)
    for (long long c = s.first; c <= s.last; ++c) {
      const double v = At(plane, width, static_cast<int>(c), static_cast<int>(s.row));
      if (std::isfinite(v) && v > maximum) maximum = v;
    }
  if (!(maximum > 0.0)) return FLT_MAX;

  long long bins[kBins] = {};
  long long counted = 0;
  for (const Span& s : spans)
    for (long long c = s.first; c <= s.last; ++c) {
      const double v = At(plane, width, static_cast<int>(c), static_cast<int>(s.row));
      if (!std::isfinite(v)) continue;
      const double t = v * kBins / maximum;
      // The maximum itself gives t = 128 and goes into the last bin; negative levels go into the
      // first.
      const int bin = t >= kBins ? kBins - 1 : t < 0.0 ? 0 : static_cast<int>(t);
      ++bins[bin];
      ++counted;
    }
  if (counted == 0) return FLT_MAX;

  // Adds up bins from the darkest until the share q is reached. The top bin is never added, so a
  // sum of 0 means that all pixels are in it.
  auto percentile = [&](double q) {
    double sum = 0.0;
    int k = 0;
    while (k < kBins - 1 && sum < q) {
      sum += static_cast<double>(bins[k]) / static_cast<double>(counted);
      ++k;
    }
    return sum == 0.0 ? 0.0 : (k + 1) * maximum / kBins;
  };
  const double lo = percentile(0.1);
  const double hi = percentile(0.9);
  const double denominator = (hi - lo) / 2.0 + lo;
  // Both levels 0 (every pixel in the top bin) leave nothing to compare.
  if (!(denominator > 0.0)) return FLT_MAX;
  // The spread divided by the midpoint of the two levels: lo = 400 and hi = 1200 give 800 / 800 =
  // 1.
  const double ratio = (hi - lo) / denominator;
  return std::isfinite(ratio) && std::fabs(ratio) < FLT_MAX ? static_cast<float>(ratio) : FLT_MAX;
}

float MeasureContrastRatio(const float* plane, int width, int height) {
  const BrightDisc disc = FindBrightDisc(plane, width, height);
  return disc.found ? CalcContrastRatio(plane, width, height, disc.x, disc.y, disc.radius) : FLT_MAX;
}

}  // namespace zylar::docview
