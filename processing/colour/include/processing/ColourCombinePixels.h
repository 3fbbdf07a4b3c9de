#pragma once

// The pixel work of the Combine Color command: the offsets and pedestal
// measured on the channel planes, and the three ways of making the red,
// green and blue outputs from monochrome channels (RGB; LRGB with the
// lightness replaced in the RGB or in the CIE L*a*b colour space).
//
// Planes are flat arrays of count floats, every channel of the same count.
// Every stored value is a 32-bit float and every constant below is one; cube
// roots come from the power function with the double exponent 1/3. Outputs
// that would be negative (or not positive in L*a*b) or not a number are 0.
//
// Threads: the pixel loops split the planes over the engine's worker threads
// (zylar::engine::SetWorkerThreadLimit); each output is computed the same way
// whatever the split, so the result does not depend on the thread count. The
// caller's planes are the only memory touched.

#include <cstddef>

namespace zylar::colour {

enum ColourChannel : int { kLuminance = 0, kRed = 1, kGreen = 2, kBlue = 3 };

struct ColourCombineSetup {
  int mode = 0;         // 0 RGB, 1 LRGB
  int colourSpace = 0;  // LRGB only: 0 CIE L*a*b, 1 RGB
  // Added to each channel's raw value: luminance, red, green, blue.
  float offset[4] = {0, 0, 0, 0};
  // The red, green and blue scale factors.
  float scale[3] = {1, 1, 1};
  float pedestal = 0;
};

struct ColourCombinePlanes {
  // Luminance, red, green, blue; the luminance is not read in RGB mode.
  const float* channel[4] = {nullptr, nullptr, nullptr, nullptr};
  // Red, green, blue results.
  float* out[3] = {nullptr, nullptr, nullptr};
  std::size_t count = 0;
};

// The offsets and the pedestal for planes of width x height: with autoEqualize
// each channel's offset is minus its background (IPR_PlaneBackground with
// margin option 0; a plane without a measurable background counts as 0) and
// the pedestal is minus the mean of (black - background) over red, green and
// blue (times 0.33333331); without it each offset is minus the channel's
// black level and the pedestal 0. Black levels (IPR_PlaneBlackLevel) are
// measured only for LRGB in the CIE L*a*b colour space, else they are 0.
// setup.mode, colourSpace and scale are left as they are.
void MeasureChannelOffsets(ColourCombineSetup& setup, const float* const channel[4], int width, int height,
                           bool autoEqualize);

// Fills the three outputs. intensity: count floats of scratch, needed for
// LRGB in the RGB colour space (false without it), ignored otherwise.
// An LRGB L*a*b combine whose largest scaled colour or largest luminance is
// 0 or less gives 0 everywhere.
bool CombineColourPixels(const ColourCombineSetup& setup, const ColourCombinePlanes& planes, float* intensity);

}  // namespace zylar::colour
