/*
 * Turns flat float planes of the red, green, blue and, in LRGB, luminance channels into three
 * colour planes. MeasureChannelOffsets fills the setup's offsets and pedestal from the planes
 * themselves, so it has to run before CombineColourPixels, which reads them and picks one of three
 * per-pixel methods. The two LRGB methods need a maximum over the whole image before they can
 * write a pixel: a first pass records one maximum per range of pixels, the calling thread merges
 * them, and a second pass writes the output. No state is kept between calls.
 */
#include "processing/ColourCombinePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/ColourBalance.h"
#include "pixelkernels/ParallelRows.h"

namespace zylar::colour {

namespace {

// The flat planes are split into blocks of this many pixels, the "rows" of
// the engine's row splitter.
constexpr std::size_t kBlock = 4096;

// Calls body(begin, end, range) over [0, count) in ranges of whole blocks,
// on as many threads as the engine's limit gives for work steps per pixel;
// returns the number of ranges (each range's index is below it).
template <class Body>
int ForBlocks(std::size_t count, std::int64_t stepsPerPixel, Body&& body) {
  // Rounded up, so 4097 pixels make two blocks. The last block may be short, which is why the end
  // of a range is cut to count below.
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  if (blocks == 0) return 0;
  const int rows = static_cast<int>(std::min<std::size_t>(blocks, INT32_MAX));
  // The count is capped before the multiplication. The largest step count used here is 60, below
  // the divisor 64, so the product cannot overflow.
  const std::int64_t work = static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX / 64)) * stepsPerPixel;
  const int ranges = zylar::kernels::ParallelRanges(rows, work);
  zylar::kernels::ParallelRowRanges(rows, ranges, [&](int b, int e, int range) {
    const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
    const std::size_t end = std::min(count, static_cast<std::size_t>(e) * kBlock);
    body(begin, end, range);
  });
  return ranges;
}

// Repeats the arithmetic of ForBlocks so that a caller can size its per-range results beforehand.
// Both calls must get the same count and steps per pixel, otherwise a range index could lie past
// the end of the array.
int RangesFor(std::size_t count, std::int64_t stepsPerPixel) {
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  if (blocks == 0) return 0;
  const int rows = static_cast<int>(std::min<std::size_t>(blocks, INT32_MAX));
  return zylar::kernels::ParallelRanges(
      rows, static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX / 64)) * stepsPerPixel);
}

// Stored as computed, or 0 when not above zero (or not a number): `v > 0`
// is false for NaN.
inline float PositiveOrZero(float v) { return v > 0.0f ? v : 0.0f; }
// Stored as computed, or 0 when negative or not a number.
inline float NonNegativeOrZero(float v) { return v >= 0.0f ? v : 0.0f; }

// pow gives NaN for a negative base with this exponent. The callers below therefore take this
// branch for values at or above 0.008856 and a straight line for the rest.
inline float CubeRoot(float t) { return static_cast<float>(std::pow(static_cast<double>(t), 1.0 / 3.0)); }

// Offset first, then scale, then pedestal: a value of 120 with offset -100, scale 2 and pedestal
// 10 becomes 50.
void CombineRgb(const ColourCombineSetup& s, const ColourCombinePlanes& p) {
  ForBlocks(p.count, 3, [&](std::size_t begin, std::size_t end, int) {
    for (int c = 0; c < 3; ++c) {
      const float* in = p.channel[kRed + c];
      float* out = p.out[c];
      const float off = s.offset[kRed + c], k = s.scale[c], ped = s.pedestal;
      for (std::size_t i = begin; i < end; ++i) out[i] = NonNegativeOrZero((in[i] + off) * k + ped);
    }
  });
}

// Scales the three colours of a pixel by one common factor, so their ratios stay and the
// brightness follows the luminance. The intensity buffer must hold count floats, because the
// second pass reads back what the first one stored.
bool CombineLrgbRgb(const ColourCombineSetup& s, const ColourCombinePlanes& p, float* intensity) {
  if (!intensity) return false;
  const float* r = p.channel[kRed];
  const float* g = p.channel[kGreen];
  const float* b = p.channel[kBlue];
  const float* l = p.channel[kLuminance];
  const float oR = s.offset[kRed], oG = s.offset[kGreen], oB = s.offset[kBlue], oL = s.offset[kLuminance];
  const float kR = s.scale[0], kG = s.scale[1], kB = s.scale[2];
  std::vector<float> maxima(static_cast<std::size_t>(std::max(1, RangesFor(p.count, 4))), 0.0f);
  ForBlocks(p.count, 4, [&](std::size_t begin, std::size_t end, int range) {
    float top = 0.0f;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = ((r[i] + oR) * kR + (g[i] + oG) * kG + (b[i] + oB) * kB) * 0.33333334f;
      intensity[i] = v;
      if (v > top) top = v;
    }
    // Written once, from a local variable, into the slot of this range, so the threads share no
    // variable and need no lock.
    maxima[static_cast<std::size_t>(range)] = top;
  });
  float iMax = 0.0f;
  for (float m : maxima) iMax = std::max(iMax, m);
  // Added above and below the line of the ratio, this term damps the factor in faint pixels. With
  // a largest intensity of 400 it is 10, so intensity 5 and luminance 20 give 30 / 15 = 2 instead
  // of 4.
  const float half = std::sqrt(iMax) * 0.5f;
  const float ped = s.pedestal;
  ForBlocks(p.count, 6, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t i = begin; i < end; ++i) {
      const float in = intensity[i];
      // An intensity of zero or less gets factor 0, which leaves the pedestal alone and keeps the
      // division away from a zero or negative divisor.
      const float f = in > 0.0f ? (l[i] + oL + half) / (in + half) : 0.0f;
      p.out[0][i] = NonNegativeOrZero((r[i] + oR) * kR * f + ped);
      p.out[1][i] = NonNegativeOrZero((g[i] + oG) * kG * f + ped);
      p.out[2][i] = NonNegativeOrZero((b[i] + oB) * kB * f + ped);
    }
  });
  return true;
}

// Takes the colour from red, green and blue and the lightness from the luminance, by way of the
// L*a*b cube-root scale.
void CombineLrgbLab(const ColourCombineSetup& s, const ColourCombinePlanes& p) {
  const float* r = p.channel[kRed];
  const float* g = p.channel[kGreen];
  const float* b = p.channel[kBlue];
  const float* l = p.channel[kLuminance];
  const float oR = s.offset[kRed], oG = s.offset[kGreen], oB = s.offset[kBlue], oL = s.offset[kLuminance];
  const float kR = s.scale[0], kG = s.scale[1], kB = s.scale[2];
  // First pass: the largest scaled colour value and the largest luminance.
  const std::size_t ranges = static_cast<std::size_t>(std::max(1, RangesFor(p.count, 4)));
  std::vector<float> colourMax(ranges, 0.0f), lumMax(ranges, 0.0f);
  ForBlocks(p.count, 4, [&](std::size_t begin, std::size_t end, int range) {
    float m = 0.0f, lm = 0.0f;
    for (std::size_t i = begin; i < end; ++i) {
      m = std::max(m, (r[i] + oR) * kR);
      m = std::max(m, (g[i] + oG) * kG);
      m = std::max(m, (b[i] + oB) * kB);
      lm = std::max(lm, l[i] + oL);
    }
    colourMax[static_cast<std::size_t>(range)] = m;
    lumMax[static_cast<std::size_t>(range)] = lm;
  });
  float m = 0.0f, lMax = 0.0f;
  for (std::size_t i = 0; i < ranges; ++i) {
    m = std::max(m, colourMax[i]);
    lMax = std::max(lMax, lumMax[i]);
  }
  // Without a positive maximum there is nothing to normalise by: black.
  if (!(m > 0.0f) || !(lMax > 0.0f)) {
    ForBlocks(p.count, 1, [&](std::size_t begin, std::size_t end, int) {
      for (int c = 0; c < 3; ++c) std::fill(p.out[c] + begin, p.out[c] + end, 0.0f);
    });
    return;
  }
  // Brings the largest scaled colour value to 255, the white level the divisors below are made
  // for.
  const float q = 255.0f / m;
  const float ped = s.pedestal;
  ForBlocks(p.count, 60, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t i = begin; i < end; ++i) {
      // Tests the raw values, before the offsets. A pixel with zero in one of the four channels,
      // such as the area added to a smaller image, becomes plain 0 without the pedestal.
      if (!(r[i] > 0.0f && g[i] > 0.0f && b[i] > 0.0f && l[i] > 0.0f)) {
        p.out[0][i] = p.out[1][i] = p.out[2][i] = 0.0f;
        continue;
      }
      const float rr = (r[i] + oR) * q * kR;
      const float gg = (g[i] + oG) * q * kG;
      const float bb = (b[i] + oB) * q * kB;
      const float ll = (l[i] + oL) / lMax;
      // Each divisor is 255 times the sum of its row's weights, here 0.950456 * 255, so a pixel of
      // 255, 255, 255 gives x = y = z = 1.
      const float x = (0.412453f * rr + 0.357580f * gg + 0.180423f * bb) / 242.36629f;
      const float y = (0.212671f * rr + 0.715160f * gg + 0.072169f * bb) / 255.0f;
      const float z = (0.019334f * rr + 0.119193f * gg + 0.950227f * bb) / 277.6323f;
      // The line meets the cube root at 0.008856, where both give about 0.2069, and it also takes
      // the negative values that offsets can produce.
      const auto f = [](float t) { return t > 0.008856f ? CubeRoot(t) : 7.787f * t + 0.13793103f; };
      const float fx = f(x), fy = f(y), fz = f(z);
      const float fl = ll >= 0.008856f ? CubeRoot(ll) : 7.787f * ll + 0.13793103f;
      // Shifting the three terms by the same amount keeps their differences, which carry the
      // colour, and moves the middle one to fl. The new Y is then ll itself, so it enters the
      // matrix below without an inverse.
      const float d = fl - fy;
      const float fx2 = fx + d, fz2 = fz + d;
      const auto inverse = [](float t) { return t > 0.206893f ? t * t * t : (t - 0.13793103f) / 7.787f; };
      const float x2 = inverse(fx2) * 0.950456f;
      const float z2 = inverse(fz2) * 1.088754f;
      // Capped at 1, so that no output exceeds lMax plus the pedestal. Negative results are set to
      // 0 when stored.
      const float red = std::min(3.240479f * x2 - 1.537150f * ll - 0.498535f * z2, 1.0f);
      const float green = std::min(-0.969256f * x2 + 1.875992f * ll + 0.041556f * z2, 1.0f);
      const float blue = std::min(0.055648f * x2 - 0.204043f * ll + 1.057311f * z2, 1.0f);
      p.out[0][i] = PositiveOrZero(lMax * red + ped);
      p.out[1][i] = PositiveOrZero(lMax * green + ped);
      p.out[2][i] = PositiveOrZero(lMax * blue + ped);
    }
  });
}

}  // namespace

void MeasureChannelOffsets(ColourCombineSetup& setup, const float* const channel[4], int width, int height,
                           bool autoEqualize) {
  const bool lrgb = setup.mode == 1;
  const bool lab = lrgb && setup.colourSpace == 0;
  float black[4] = {0, 0, 0, 0};
  // Black levels are measured for the L*a*b method alone. Otherwise they stay 0, so without
  // equalising the offsets are zero and the planes enter unshifted.
  if (lab)
    for (int c = 0; c < 4; ++c) black[c] = IPR_PlaneBlackLevel(channel[c], width, height);
  setup.pedestal = 0.0f;
  if (autoEqualize) {
    float background[4] = {0, 0, 0, 0};
    for (int c = lrgb ? 0 : 1; c < 4; ++c) {
      const float bg = IPR_PlaneBackground(channel[c], width, height, 0);
      // A plane too small for one block has no background to take away.
      background[c] = bg == IPR_NO_BACKGROUND ? 0.0f : bg;
      setup.offset[c] = -background[c];
    }
    // The mean distance from black level to background, given back after the backgrounds were
    // taken away. Backgrounds 110, 120 and 130 over black levels of 100 give 20; with black levels
    // of 0 the result is 120.
    setup.pedestal = -((black[kRed] - background[kRed]) + (black[kGreen] - background[kGreen]) +
                       (black[kBlue] - background[kBlue])) *
                     0.33333331f;
  } else {
    for (int c = lrgb ? 0 : 1; c < 4; ++c) setup.offset[c] = -black[c];
  }
  if (!lrgb) setup.offset[kLuminance] = 0.0f;
}

bool CombineColourPixels(const ColourCombineSetup& setup, const ColourCombinePlanes& planes, float* intensity) {
  for (int c = kRed; c <= kBlue; ++c)
    if (!planes.channel[c]) return false;
  for (float* out : planes.out)
    if (!out) return false;
  if (setup.mode != 1) {
    CombineRgb(setup, planes);
    return true;
  }
  if (!planes.channel[kLuminance]) return false;
  if (setup.colourSpace == 1) return CombineLrgbRgb(setup, planes, intensity);
  CombineLrgbLab(setup, planes);
  return true;
}

}  // namespace zylar::colour
