#pragma once

// Permanent pixel stretch: an input range is mapped onto an output range by a
// linear, logarithmic or power (gamma) curve, rewriting the pixel values, and
// the image's display levels follow.

#include "engine/ImageStore.h"

#include <cstddef>

// Curve (stretchType).
inline constexpr int kStretchLinear = 0;
inline constexpr int kStretchLog = 1;
inline constexpr int kStretchGamma = 2;

// Input range (inputRange).
inline constexpr int kStretchInputMaxPixel = 0;  // 0 .. largest pixel of the source (never below 0)
inline constexpr int kStretchInputScreen = 1;    // the source's displayLow .. displayHigh
inline constexpr int kStretchInputManual = 2;    // manualLow .. manualHigh

// Output range (outputRange) and its top value.
inline constexpr int kStretchOutput8Bit = 0;       // 0 .. 255
inline constexpr int kStretchOutput12Bit = 1;      // 0 .. 4095
inline constexpr int kStretchOutput16Bit = 2;      // 0 .. 65535
inline constexpr int kStretchOutputUnlimited = 3;  // 0 .. 3.4028235e38

// Top value of an output range; 0 for an unknown range.
float IPR_StretchOutputTop(int outputRange);

// Public entry point. Rewrites every plane of target; source gives the input
// range (its display levels or its largest pixel; pass target when there is no
// other). Afterwards the target's levels are 0 .. top with levelsFixed 1 for a
// bounded output; with an unlimited output the log curve maps a Manual
// target's levels and the gamma curve maps the source's levels into the target.
// Marks both images' histogram and display for recomputation.
// IPR_E_HANDLE when either handle names no image; IPR_E_ARGUMENT (image
// unchanged) for an unknown curve, input or output range, a non-finite range
// or gamma, a linear input range of zero width, or a log curve into a bounded
// output whose input range is 1 or less (its scale would be a division by 0).
ImageStatus IPR_StretchImage(ImageHandle target, ImageHandle source, int stretchType, float gamma,
                             int inputRange, float manualLow, float manualHigh, int outputRange);

// Curve routines over count floats, each result clipped to 0 .. top.
// Linear: v = scale * (v + offset).
void IPR_StretchLinear(float* values, std::size_t count, double scale, double offset, double top);
// Log: v = scale * ln(v + offset), with ln taken of 1 when v + offset <= 0.
void IPR_StretchLog(float* values, std::size_t count, double scale, double offset, double top);
// Gamma: v = top * t^gamma, t = (v - low) / (high - low) clipped below at 0.
// Nothing happens unless high > low.
void IPR_StretchGamma(float* values, std::size_t count, double gamma, double high, double low,
                      double top);
void IPR_StretchGammaValue(float* value, double gamma, double high, double low, double top);

// Largest pixel value over all planes of an image, starting from 0 (NaN
// pixels are passed over); 0 for an unknown handle.
float IPR_StretchInputMax(ImageHandle h);
