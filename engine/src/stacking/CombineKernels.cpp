// Per-pixel rules of the combine engine: trimmed statistics, the
// drop-farthest mean, the rank selection of the sigma clip and the
// normalisation fit.

#include <algorithm>
#include <cmath>

#include "engine/CombineEngine.h"
#include "engine/Spool.h"

using zylar::engine::TrimmedStats;

TrimmedStats CPixelStack::TrimmedMeanSd(const float* values, int n) {
  TrimmedStats st;
  if (n <= 0) return st;
  bool dropLow = false;
  bool dropHigh = false;
  float lo = values[0];
  float hi = values[0];
  if (n > 2) {
    // One pass: the count of the current extreme restarts whenever a more
    // extreme value appears, so it ends as the count of the final one.
    int loCount = 1;
    int hiCount = 1;
    for (int i = 1; i < n; ++i) {
      const float v = values[i];
      if (v < lo) {
        lo = v;
        loCount = 1;
      } else if (v == lo) {
        ++loCount;
      }
      if (v > hi) {
        hi = v;
        hiCount = 1;
      } else if (v == hi) {
        ++hiCount;
      }
    }
    // When every value is equal lo == hi, and both counts are n > 2.
    dropLow = loCount == 1;
    dropHigh = hiCount == 1;
  }
  double s1 = 0.0;
  double s2 = 0.0;
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const float v = values[i];
    if (dropLow && v == lo) continue;
    if (dropHigh && v == hi) continue;
    s1 += v;
    s2 += static_cast<double>(v) * v;
    ++m;
  }
  st.kept = m;
  if (m == 0) return st;
  st.mean = s1 / m;
  if (m >= 2) {
    const double radicand = (s2 - s1 * s1 / m) / (m - 1);
    st.sd = radicand > 0.0 ? std::sqrt(radicand) : 0.0;
  }
  return st;
}

namespace zylar::engine {

bool DropFarthestMean(const float* stack, int n, float k, float* out) {
  if (n <= 0) return false;
  const TrimmedStats st = CPixelStack::TrimmedMeanSd(stack, n);
  double sum = 0.0;
  int far = 0;
  double farDistance = -1.0;
  for (int i = 0; i < n; ++i) {
    sum += stack[i];
    const double d = std::fabs(static_cast<double>(stack[i]) - st.mean);
    if (d > farDistance) {
      farDistance = d;
      far = i;
    }
  }
  if (n > 1 && farDistance > static_cast<double>(k) * st.sd) {
    *out = static_cast<float>((sum - stack[far]) / (n - 1));
  } else {
    *out = static_cast<float>(sum / n);
  }
  return true;
}

namespace {

// Moves the NaNs of values[0..n) to the end and returns how many numbers
// precede them; a plain < is a strict weak order on that prefix.
int PartitionNaNs(float* values, int n) {
  float* end = std::partition(values, values + n, [](float v) { return !std::isnan(v); });
  return static_cast<int>(end - values);
}

// Value at position idx of values[0..n) in the total order (NaN last).
float SelectRank(float* values, int numbers, int idx) {
  if (idx >= numbers) return std::numeric_limits<float>::quiet_NaN();
  std::nth_element(values, values + idx, values + numbers);
  return values[idx];
}

}  // namespace

float LowerMedianSelect(float* values, int m) {
  const int numbers = PartitionNaNs(values, m);
  return SelectRank(values, numbers, (m + 1) / 2 - 1);
}

float SpoolMedianSelect(float* values, int n) {
  const int numbers = PartitionNaNs(values, n);
  const int mid = n / 2;
  const float upper = SelectRank(values, numbers, mid);
  if (n % 2 == 1) return upper;
  if (mid >= numbers) return std::numeric_limits<float>::quiet_NaN();
  // After nth_element every value before mid is <= upper; the largest of
  // them is the value at position mid - 1 of the ascending order.
  const float lower = *std::max_element(values, values + mid);
  return (upper + lower) * 0.5f;
}

double SampleDeviation(const float* values, int m) {
  if (m < 2) return 0.0;
  double s = 0.0;
  for (int i = 0; i < m; ++i) s += values[i];
  const double mean = s / m;
  double q = 0.0;
  for (int i = 0; i < m; ++i) {
    const double d = values[i] - mean;
    q += d * d;
  }
  return std::sqrt(q / (m - 1));
}

NormalizationCoef SolveNormalization(const NormalizationSums& s, int mode) {
  NormalizationCoef c;
  if (s.n == 0) return c;
  const double n = static_cast<double>(s.n);
  if (mode == kNormalizeLinear) {
    const double d = n * s.sbb - s.sb * s.sb;
    if (d == 0.0) return c;
    const double offset = (s.sbb * s.sa - s.sab * s.sb) / d;
    const double scale = (n * s.sab - s.sa * s.sb) / d;
    const float fo = static_cast<float>(offset);
    const float fs = static_cast<float>(scale);
    if (!std::isfinite(fo) || !std::isfinite(fs)) return c;
    c.offset = fo;
    c.scale = fs;
  } else if (mode == kNormalizeDelta) {
    const float fo = static_cast<float>((s.sa - s.sb) / n);
    if (std::isfinite(fo)) c.offset = fo;
  }
  return c;
}

}  // namespace zylar::engine
