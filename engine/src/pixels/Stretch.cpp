// Permanent pixel stretch.

#include "engine/Stretch.h"

#include "store/ImageStoreHooks.h"
#include "platform/FpMask.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace {

// Clips to 0 .. top in double before the value becomes a float again; NaN
// ends at 0.
inline float Clip(double v, double top) {
  if (!(v > 0.0)) return 0.0f;
  if (v > top) v = top;
  return static_cast<float>(v);
}

inline double LinearValue(double v, double scale, double offset) { return scale * (v + offset); }

inline double LogValue(double v, double scale, double offset) {
  const double x = v + offset;
  return scale * std::log(x > 0.0 ? x : 1.0);
}

inline double GammaValue(double v, double gamma, double high, double low, double top) {
  double t = (v - low) / (high - low);
  if (!(t > 0.0)) t = 0.0;
  return top * std::pow(t, gamma);
}

}  // namespace

float IPR_StretchOutputTop(int outputRange) {
  switch (outputRange) {
    case kStretchOutput8Bit: return 255.0f;
    case kStretchOutput12Bit: return 4095.0f;
    case kStretchOutput16Bit: return 65535.0f;
    case kStretchOutputUnlimited: return FLT_MAX;
    default: return 0.0f;
  }
}

void IPR_StretchLinear(float* values, std::size_t count, double scale, double offset, double top) {
  if (values == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) values[i] = Clip(LinearValue(values[i], scale, offset), top);
}

void IPR_StretchLog(float* values, std::size_t count, double scale, double offset, double top) {
  if (values == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) values[i] = Clip(LogValue(values[i], scale, offset), top);
}

void IPR_StretchGamma(float* values, std::size_t count, double gamma, double high, double low,
                      double top) {
  if (values == nullptr || !(high > low)) return;
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = Clip(GammaValue(values[i], gamma, high, low, top), top);
  }
}

void IPR_StretchGammaValue(float* value, double gamma, double high, double low, double top) {
  IPR_StretchGamma(value, 1, gamma, high, low, top);
}

float IPR_StretchInputMax(ImageHandle h) { return zylar::engine::hooks::MaxPixel(h); }

ImageStatus IPR_StretchImage(ImageHandle target, ImageHandle source, int stretchType, float gamma,
                             int inputRange, float manualLow, float manualHigh, int outputRange) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* t = IPR_FindImageSlot(target);
  ImageSlot* s = IPR_FindImageSlot(source);
  if (t == nullptr || s == nullptr) return IPR_E_HANDLE;
  // Both images are marked for recomputation, also when the stretch is
  // refused below.
  for (ImageSlot* slot : {t, s}) {
    slot->displayDirty = 1;
    slot->histogramDirty = 1;
  }

  const double top = IPR_StretchOutputTop(outputRange);
  if (top <= 0.0) return IPR_E_ARGUMENT;
  const bool unlimited = outputRange == kStretchOutputUnlimited;

  double low = 0.0;
  double high = 0.0;
  switch (inputRange) {
    case kStretchInputMaxPixel: high = IPR_StretchInputMax(source); break;
    case kStretchInputScreen:
      low = s->displayLow;
      high = s->displayHigh;
      break;
    case kStretchInputManual:
      low = manualLow;
      high = manualHigh;
      break;
    default: return IPR_E_ARGUMENT;
  }
  if (!std::isfinite(low) || !std::isfinite(high)) return IPR_E_ARGUMENT;

  std::size_t count = 0;
  const bool hasPixels = IPR_PlaneCount(t->width, t->height, &count);
  float* planes[4] = {t->monoPlane, t->redPlane, t->greenPlane, t->bluePlane};
  auto eachPlane = [&](auto&& curve) {
    if (!hasPixels) return;
    for (float* p : planes) {
      if (p != nullptr) curve(p);
    }
  };

  switch (stretchType) {
    case kStretchLinear: {
      // An input range of zero width has no scale: refuse rather than fill
      // the image with infinities and NaNs.
      if (high == low) return IPR_E_ARGUMENT;
      const double span = unlimited ? 65535.0 : top;
      const double scale = span / (high - low);
      eachPlane([&](float* p) { IPR_StretchLinear(p, count, scale, -low, top); });
      break;
    }
    case kStretchLog: {
      double scale = 1.0;
      if (!unlimited) {
        // A range of 1 or less would be raised to 1, and ln(1) = 0 would
        // be the divisor of the scale.
        if (!(high - low > 1.0)) return IPR_E_ARGUMENT;
        scale = top / std::log(high - low);
      }
      eachPlane([&](float* p) { IPR_StretchLog(p, count, scale, -low, top); });
      if (t->stretchMode == kStretchModeManual) {
        t->displayHigh = Clip(LogValue(t->displayHigh, scale, -low), top);
        t->displayLow = Clip(LogValue(t->displayLow, scale, -low), top);
        t->levelsFixed = 1;
      }
      break;
    }
    case kStretchGamma: {
      if (!std::isfinite(gamma)) return IPR_E_ARGUMENT;
      const double g = unlimited ? 65535.0 : top;
      if (high - low < 1.0) high = low + 1.0;
      eachPlane([&](float* p) { IPR_StretchGamma(p, count, gamma, high, low, g); });
      float levels[2] = {s->displayLow, s->displayHigh};
      IPR_StretchGamma(levels, 2, gamma, high, low, g);
      t->displayLow = levels[0];
      t->displayHigh = levels[1];
      t->levelsFixed = 1;
      break;
    }
    default: return IPR_E_ARGUMENT;
  }

  // Once pixels have changed, both images are invalidated like every changed
  // image: the histogram range goes back to the automatic one unless the
  // preset is Manual (a zoomed range of the old levels would show nothing of
  // the new values).
  IPR_InvalidateSlot(t);
  IPR_InvalidateSlot(s);

  if (!unlimited) {
    t->displayLow = 0.0f;
    t->displayHigh = static_cast<float>(top);
    t->levelsFixed = 1;
  }
  return IPR_OK;
}
