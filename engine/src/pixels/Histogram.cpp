// Histogram of the central region, statistics and the screen-stretch presets.
#include "engine/Histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "pixels/DisplayKernels.h"
#include "platform/FpMask.h"
#include "strings/StringTable.h"

// Samples an image's planes into counting bins with mean and sigma, then derives from them the
// black and white display levels and a log-scaled byte table for drawing. Requests for the table
// and for a screen stretch both pass through IPR_EnsureHistogram, which sizes the bins and lets
// IPR_UpdateHistogram recount when the slot is dirty. The results live in the ImageSlot, while the
// byte table is one buffer shared by all images. IPR_UpdateStretchFactors must have run for a
// sigma preset before its levels mean anything: with both factors at 0, black and white start out
// equal at the mean.
float StretchLowPercent[3] = {37.0699f, 43.2506f, 43.2506f};
float StretchHighPercent[3] = {99.9968f, 97.725f, 84.1345f};
// Multiples of sigma derived from the percentages above and indexed by stretch mode. They do not
// follow a changed percentage until IPR_UpdateStretchFactors runs for that preset.
float StretchLowFactor[3] = {0.0f, 0.0f, 0.0f};
float StretchHighFactor[3] = {0.0f, 0.0f, 0.0f};

namespace {

namespace detail = zylar::engine::detail;

// The log-scaled histogram of the image asked last, shared by all images.
std::vector<unsigned char>* g_histogramBytes = nullptr;

// A colour slot counts as filled when all three planes exist, since PlanesOf hands them on
// together.
bool HasPlanes(const ImageSlot* s) {
  if (s->colour != 0)
    return s->redPlane != nullptr && s->greenPlane != nullptr && s->bluePlane != nullptr;
  return s->monoPlane != nullptr;
}

// The planes the histogram samples; count 0 when the slot holds no pixels.
detail::SamplePlanes PlanesOf(const ImageSlot* s) {
  detail::SamplePlanes p;
  if (s->width <= 0 || s->height <= 0 || !HasPlanes(s))
    return p;
  p.width = s->width;
  if (s->colour != 0) {
    p.plane[0] = s->redPlane;
    p.plane[1] = s->greenPlane;
    p.plane[2] = s->bluePlane;
    p.count = 3;
  } else {
    p.plane[0] = s->monoPlane;
    p.count = 1;
  }
  return p;
}

// Keeps a range index inside the four-entry rangeLow and rangeHigh arrays: -1 becomes 0 and 7
// becomes 3.
int ClampIndex(int i) { return std::clamp(i, 0, 3); }

float ToFloat(double v) {
  // Statistics of finite floats stay finite; beyond the float range they
  // saturate instead of becoming infinite.
  if (std::isnan(v))
    return 0.0f;
  return static_cast<float>(std::clamp(v, -static_cast<double>(std::numeric_limits<float>::max()),
                                       static_cast<double>(std::numeric_limits<float>::max())));
}

// Saturates instead of wrapping: 3,000,000,000 samples are stored as 2,147,483,647, not as a
// negative count.
std::int32_t ToCount(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------- bin arithmetic

float IPR_BinsPerLevel(const ImageSlot* slot) {
  const int r = ClampIndex(slot->rangeIndex);
  const float span = slot->rangeHigh[r] - slot->rangeLow[r];
  // A range of zero width would divide by zero. The 0 returned here makes IPR_LevelToBin put every
  // level in bin 0.
  if (span == 0.0f)
    return 0.0f;
  return static_cast<float>(slot->binCount) / span;
}

// Limits are tested while the value is still a float, because converting an out-of-range float to
// int is undefined. With 100 bins over 0 .. 200, level 50 gives bin 25, and level 200 gives 100,
// which is lowered to the last bin, 99.
int IPR_LevelToBin(const ImageSlot* slot, float level) {
  const int r = ClampIndex(slot->rangeIndex);
  const int n = slot->binCount;
  const float b = (level - slot->rangeLow[r]) * IPR_BinsPerLevel(slot);
  if (b >= static_cast<float>(n))
    return std::max(n - 1, 0);
  if (!(b >= 0.0f))  // negative or NaN
    return 0;
  return static_cast<int>(b);
}

// Inverse of IPR_LevelToBin, giving the lower edge of a bin: with 100 bins over 0 .. 200, bin 25
// gives 50. The bin is not clamped, so a bin equal to binCount gives the top of the range.
float IPR_BinToLevel(const ImageSlot* slot, float bin) {
  const int r = ClampIndex(slot->rangeIndex);
  const float lo = slot->rangeLow[r];
  const float hi = slot->rangeHigh[r];
  if (slot->binCount <= 0)
    return lo;
  return lo + (hi - lo) / static_cast<float>(slot->binCount) * bin;
}

// ---------------------------------------------------------------- histogram

int IPR_SampleStep(const ImageSlot* slot) {
  if (FastHistogram == 0)
    return 1;
  // Widened before multiplying, so that a large image does not overflow int.
  const std::int64_t pixels = static_cast<std::int64_t>(std::max(slot->width, 0)) *
                              static_cast<std::int64_t>(std::max(slot->height, 0));
  // Grows with the image: 6000 x 4000 pixels give a step of 24, and anything below 2,000,000
  // pixels ends at 1.
  const std::int64_t step = pixels / 1000000;
  return static_cast<int>(std::clamp<std::int64_t>(step, 1, std::numeric_limits<int>::max()));
}

float IPR_EstimateRangeTop(const ImageSlot* slot) {
  const detail::SamplePlanes planes = PlanesOf(slot);
  if (planes.count == 0)
    return 0.0f;
  const detail::SampleGrid grid = detail::CentralGrid(slot->width, slot->height, IPR_SampleStep(slot));
  // One percent of headroom keeps the brightest sample off the very top. A maximum of 1000 gives
  // 1010, and with 256 bins level 1000 then maps to bin 253 instead of the last one.
  return ToFloat(static_cast<double>(detail::SampleMaximum(planes, grid)) * 1.01);
}

void IPR_ComputeHistogram(ImageSlot* slot) {
  const int n = slot->binCount;
  if (slot->bins == nullptr || n < 1)
    return;
  const int r = ClampIndex(slot->rangeIndex);
  // Counted in 64 bits and saturated when stored. The zeros also serve as the result for a slot
  // without pixels.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(n), 0);
  detail::BinTotals totals;
  const detail::SamplePlanes planes = PlanesOf(slot);
  if (planes.count > 0) {
    const detail::SampleGrid grid = detail::CentralGrid(slot->width, slot->height, IPR_SampleStep(slot));
    totals = detail::CountBins(planes, grid, slot->rangeLow[r], slot->rangeHigh[r], n, counts.data());
  }
  std::int32_t maxCount = 0;
  for (int b = 0; b < n; ++b) {
    slot->bins[b] = ToCount(counts[static_cast<std::size_t>(b)]);
    // The last bin collects everything at or above the top; it is left out.
    if (b < n - 1)
      maxCount = std::max(maxCount, slot->bins[b]);
  }
  slot->maxBinCount = maxCount;
  slot->sampleCount = ToCount(totals.sampleCount);
  if (totals.finiteCount > 0) {
    const double count = static_cast<double>(totals.finiteCount);
    const double mean = totals.sum / count;
    // Mean of the squares minus the square of the mean: samples 2 and 4 give 20 / 2 - 9 = 1.
    // Rounding can push this slightly below zero for a nearly flat image, so the square root is
    // guarded below.
    const double variance = totals.sumSquares / count - mean * mean;
    slot->mean = ToFloat(mean);
    slot->sigma = variance > 0.0 ? ToFloat(std::sqrt(variance)) : 0.0f;
  } else {
    slot->mean = 0.0f;
    slot->sigma = 0.0f;
  }
}

void IPR_UpdateHistogram(ImageSlot* slot) {
  if (slot->histogramDirty == 0)
    return;
  slot->histogramDirty = 0;
  // Range 0 is the automatic one and follows the pixels. It must be set before the count, which
  // spreads its bins over it; ranges 1 to 3 keep the limits they were given.
  if (slot->rangeIndex == 0) {
    slot->rangeHigh[0] = IPR_EstimateRangeTop(slot);
    slot->rangeLow[0] = 0.0f;
  }
  IPR_ComputeHistogram(slot);
  slot->histogramValid = 1;
}

ImageStatus IPR_EnsureHistogram(ImageSlot* slot) {
  if (slot == nullptr || slot->inUse == 0)
    return IPR_E_HANDLE;
  const int wanted = HistogramBinCount;
  if (wanted < 1)
    return IPR_E_ARGUMENT;
  if (slot->histogramValid == 0 || slot->bins == nullptr || slot->binCount != wanted) {
    // The slot owns its bins through malloc/free, like the rest of the store.
    auto* bins = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(wanted), sizeof(std::int32_t)));
    if (bins == nullptr)
      return IPR_E_MEMORY;
    // The old bins are released after the new block is secured, so a failed allocation leaves the
    // slot as it was.
    std::free(slot->bins);
    slot->bins = bins;
    slot->histogramValid = 0;
    IPR_InvalidateSlot(slot);
  }
  // Has to match the size of bins before the update, which loops up to binCount.
  slot->binCount = wanted;
  IPR_UpdateHistogram(slot);
  return IPR_OK;
}

// ---------------------------------------------------------------- byte table

ImageStatus IPR_AllocHistogramBytes() {
  const std::size_t size = static_cast<std::size_t>(std::max(HistogramBinCount, 0));
  if (g_histogramBytes != nullptr && g_histogramBytes->size() == size)
    return IPR_OK;
  IPR_FreeHistogramBytes();
  try {
    g_histogramBytes = new std::vector<unsigned char>(size, 0);
  } catch (const std::bad_alloc&) {
    g_histogramBytes = nullptr;
    return IPR_E_MEMORY;
  }
  return IPR_OK;
}

// Pointers handed out earlier by IPR_GetHistogramBytes dangle after this. Clearing the global
// makes the next allocation start afresh and a second call harmless.
void IPR_FreeHistogramBytes() {
  delete g_histogramBytes;
  g_histogramBytes = nullptr;
}

unsigned char* IPR_GetHistogramBytes(ImageHandle h) {
  ImageSlot* slot = IPR_FindImageSlot(h);
  if (slot == nullptr || IPR_EnsureHistogram(slot) != IPR_OK)
    return nullptr;
  if (IPR_AllocHistogramBytes() != IPR_OK)
    return nullptr;
  // Bar heights must fit an unsigned char, whatever display height is set.
  const int top = std::clamp(HistogramDisplayHeight - 1, 0, 255);
  const int n = std::min(slot->binCount, static_cast<int>(g_histogramBytes->size()));
  // scale = (D - 1) / ln(maxBinCount): infinite when the largest count is 1,
  // -0 when every bin but the last is empty. Both are written out here so
  // that no infinity reaches an integer.
  const std::int32_t maxCount = slot->maxBinCount;
  // For a top of 100 and a largest count of 1000 the scale is about 14.48, so a bin of 10 samples
  // gets 14.48 * ln 10, a bar 33 high.
  const double scale = maxCount > 1 ? static_cast<double>(top) / std::log(static_cast<double>(maxCount)) : 0.0;
  unsigned char* bytes = g_histogramBytes->data();
  for (int b = 0; b < n; ++b) {
    const std::int32_t count = slot->bins[b];
    int value = 0;
    if (count > 1) {  // ln 0 and ln 1 give no bar
      if (maxCount > 1) {
        // The last bin is not part of maxCount and can hold more than it, so its bar is cut at the
        // top.
        const double v = std::min(scale * std::log(static_cast<double>(count)), static_cast<double>(top));
        value = static_cast<int>(v);
        // A bin with two or more samples stays visible even where its height rounds down to 0.
        if (value == 0 && v > 0.0)
          value = 1;
      } else if (maxCount == 1) {
        value = top;  // infinite scale, lowered to the top
      }
    }
    bytes[b] = static_cast<unsigned char>(value);
  }
  // The next call for any image overwrites this table, and a changed bin count frees it, so
  // callers must copy what they want to keep.
  return bytes;
}

ImageStatus IPR_GetHistogram(ImageHandle h, unsigned char** bytes, int* count) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(h);
  if (slot == nullptr)
    return IPR_E_HANDLE;
  unsigned char* table = IPR_GetHistogramBytes(h);
  if (table == nullptr)
    return IPR_E_MEMORY;
  if (bytes != nullptr)
    *bytes = table;
  if (count != nullptr)
    *count = slot->binCount;
  return IPR_OK;
}

// ---------------------------------------------------------------- ranges

ImageStatus IPR_SetHistogramRange(ImageHandle h, int* index) {
  ImageSlot* slot = IPR_FindImageSlot(h);
  if (slot == nullptr)
    return IPR_E_HANDLE;
  if (index == nullptr)
    return IPR_E_ARGUMENT;
  *index = ClampIndex(*index);
  const int i = *index;
  // Moving to a higher index zooms in: the new range takes the current display levels, say 200 ..
  // 800. Moving back down reuses the limits stored there.
  if (i > slot->rangeIndex) {
    slot->rangeLow[i] = slot->displayLow;
    slot->rangeHigh[i] = slot->displayHigh;
  }
  slot->rangeIndex = i;
  // Inverted display levels would give a negative span and so a negative number of bins per level.
  if (slot->rangeHigh[i] < slot->rangeLow[i])
    std::swap(slot->rangeLow[i], slot->rangeHigh[i]);
  slot->displayDirty = 1;
  slot->histogramDirty = 1;
  return IPR_OK;
}

int IPR_GetHistogramRange(ImageHandle h) {
  const ImageSlot* slot = IPR_FindImageSlot(h);
  return slot != nullptr ? slot->rangeIndex : IPR_E_HANDLE;
}

// ---------------------------------------------------------------- presets

std::string_view IPR_ScreenStretchName(int preset) {
  // The position is the preset number and the ids are out of sequence on purpose of that order, so
  // sorting them would swap names.
  static constexpr int kIds[7] = {62238, 62239, 62240, 62242, 62243, 62241, 62244};
  if (preset < 0 || preset > 6)
    return {};
  return zylar::strings::Text(kIds[preset]);
}

// Turns a percentage into a probability and then into its normal quantile: 97.725 gives about 2
// sigma above the mean, 43.2506 about 0.17 below it.
void IPR_UpdateStretchFactors(int preset) {
  if (preset < 0 || preset > 2)
    return;
  StretchLowFactor[preset] = IPR_NormalQuantile(static_cast<double>(StretchLowPercent[preset]) * 0.01);
  StretchHighFactor[preset] = IPR_NormalQuantile(static_cast<double>(StretchHighPercent[preset]) * 0.01);
}

float IPR_PercentileLevel(const ImageSlot* slot, float fraction, float factor, float* level) {
  float dummy = 0.0f;
  float& out = level != nullptr ? *level : dummy;
  out = 0.0f;
  const int n = slot->binCount;
  if (n <= 1 || slot->bins == nullptr || slot->sampleCount <= 0)
    return 0.0f;
  const double total = static_cast<double>(slot->sampleCount);
  double sum = 0.0;
  int added = 0;
  // Adds up bin shares from the dark end until the fraction is reached, leaving out the last bin.
  // Bins of 50, 30, 15 and 5 with fraction 0.75 stop after two bins at 0.8. Over a range of 0 ..
  // 400 the level is then that of bin 3, 300, and a factor of 1.05 returns 315, while *level
  // receives the unscaled 300.
  while (added < n - 1 && sum < fraction) {
    sum += static_cast<double>(slot->bins[added]) / total;
    ++added;
  }
  if (!(sum != 0.0) || std::isnan(sum))
    return 0.0f;
  out = IPR_BinToLevel(slot, static_cast<float>(added + 1));
  return out * factor;
}

void IPR_ComputeStretchLevels(const ImageSlot* slot, ScreenStretchState* st) {
  const int mode = st->mode;
  switch (mode) {
    case kStretchLow:
    case kStretchMedium:
    case kStretchHigh:
      // With mean 1000, sigma 100 and factors of 4 and -0.33, white lies at 1400 and black at 967,
      // before the limits below.
      st->high = StretchHighFactor[mode] * slot->sigma + slot->mean;
      st->low = StretchLowFactor[mode] * slot->sigma + slot->mean;
      if (st->low < 0.0f)
        st->low = 0.0f;
      if (st->high > slot->rangeHigh[0])
        st->high = slot->rangeHigh[0];
      break;
    case kStretchMoon:
      st->high = IPR_PercentileLevel(slot, 0.999f, 1.05f, nullptr);
      st->low = IPR_PercentileLevel(slot, 0.0001f, 1.0f, nullptr);
      break;
    case kStretchPlanet:
      st->high = IPR_PercentileLevel(slot, 0.999f, 1.3f, nullptr);
      st->low = IPR_PercentileLevel(slot, 0.25f, 1.0f, nullptr);
      break;
    case kStretchMaxVal:
      st->low = 0.0f;
      st->high = slot->rangeHigh[0];
      break;
    default:  // Manual and unknown presets keep the levels
      return;
  }
  // Equal levels would leave a display range of zero width. A flat image of value 500 has sigma 0
  // and ends up with 500 .. 755.
  if (st->high == st->low)
    st->high += 255.0f;
}

namespace {

// Reads the display levels from the slot, not from st, so new levels must go through WriteLevels
// first. The bins refer to the range currently selected.
void SetBins(const ImageSlot* slot, ScreenStretchState* st) {
  st->lowBin = std::clamp(IPR_LevelToBin(slot, slot->displayLow), 0, slot->binCount);
  st->highBin = std::clamp(IPR_LevelToBin(slot, slot->displayHigh), 0, slot->binCount);
}

void WriteLevels(ImageSlot* slot, const ScreenStretchState* st) {
  slot->displayLow = st->low;
  slot->displayHigh = st->high;
}

}  // namespace

ImageStatus IPR_ScreenStretch(ImageHandle h, int op, ScreenStretchState* st) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(h);
  if (slot == nullptr || IPR_EnsureHistogram(slot) != IPR_OK)
    return IPR_E_MEMORY;
  if (st == nullptr)
    return IPR_E_ARGUMENT;
  if (op < kStretchOpInit || op > kStretchOpHighFromBin)
    return IPR_OK;

  // Levels set by a permanent stretch are kept: the operations that take the
  // preset from the image treat it as Manual before any level is computed.
  const bool fixed = slot->levelsFixed != 0;
  switch (op) {
    case kStretchOpInit:
      st->valid = 1;
      st->mode = fixed ? kStretchManual : slot->stretchMode;
      IPR_ComputeStretchLevels(slot, st);
      // IPR_ComputeStretchLevels leaves Manual levels untouched, so they are taken from the image
      // here instead of writing the caller's unset values into it.
      if (st->mode == kStretchManual) {
        st->low = slot->displayLow;
        st->high = slot->displayHigh;
      } else {
        WriteLevels(slot, st);
      }
      SetBins(slot, st);
      break;
    case kStretchOpRefresh:
    case kStretchOpApply:
      // Refresh takes preset and levels from the image; Apply trusts the caller's, so in Manual
      // mode the levels in st are written to the image.
      if (op == kStretchOpRefresh) {
        st->mode = fixed ? kStretchManual : slot->stretchMode;
        st->low = slot->displayLow;
        st->high = slot->displayHigh;
      }
      if (st->mode != kStretchManual)
        IPR_ComputeStretchLevels(slot, st);
      WriteLevels(slot, st);
      SetBins(slot, st);
      break;
    case kStretchOpSetMode:
      IPR_ComputeStretchLevels(slot, st);
      WriteLevels(slot, st);
      SetBins(slot, st);
      break;
    case kStretchOpSetLevels:
      WriteLevels(slot, st);
      SetBins(slot, st);
      st->mode = kStretchManual;
      break;
    case kStretchOpLowFromBin:
      // The bin is the input here, so st keeps its bins and the other level stays as it is.
      // Choosing a level by hand ends the preset.
      st->low = slot->displayLow = IPR_BinToLevel(slot, static_cast<float>(st->lowBin));
      st->mode = kStretchManual;
      break;
    case kStretchOpHighFromBin:
      st->high = slot->displayHigh = IPR_BinToLevel(slot, static_cast<float>(st->highBin));
      st->mode = kStretchManual;
      break;
    default:
      break;
  }
  // The mark lasts for one operation. Its mode is then stored as Manual, so a later Init or
  // Refresh keeps the levels instead of computing them from a preset.
  if (fixed) {
    slot->levelsFixed = 0;
    st->mode = kStretchManual;
  }
  slot->stretchMode = st->mode;
  return IPR_OK;
}
