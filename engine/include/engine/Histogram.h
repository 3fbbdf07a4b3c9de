#pragma once
// Histogram, statistics and screen stretch of an engine image.
//
// Every image carries a lazily computed histogram of its central region (the
// middle two thirds in each direction), with the mean and standard deviation
// of the same samples. The screen stretch picks the black and white display
// levels (`displayLow`, `displayHigh`) from it by one of seven presets; the
// display bitmap is then rendered from those levels (engine/Display.h).
//
// Thread: like the whole engine, these functions run on the user-interface
// thread; the pixel loops inside spread over the machine's cores on their own.

#include <cstdint>
#include <string_view>

#include "engine/ImageStore.h"

// The record through which a caller drives and reads a screen stretch.
struct ScreenStretchState {
  std::int32_t valid;    // set to 1 by operation 0
  std::int32_t mode;     // preset 0..6 (StretchPreset)
  float low;             // black level
  float high;            // white level
  std::int32_t lowBin;   // histogram bin of the black level, 0..binCount
  std::int32_t highBin;  // histogram bin of the white level, 0..binCount
};

// Screen-stretch presets: the values of `ImageSlot::stretchMode` and
// `ScreenStretchState::mode`.
enum StretchPreset : int {
  kStretchLow = 0,
  kStretchMedium = 1,
  kStretchHigh = 2,
  kStretchMoon = 3,
  kStretchPlanet = 4,
  kStretchMaxVal = 5,
  kStretchManual = 6,
};

// Operations of IPR_ScreenStretch.
enum ScreenStretchOp : int {
  kStretchOpInit = 0,        // fill st from the image and its preset
  kStretchOpRefresh = 1,     // st from the image, then as kStretchOpApply
  kStretchOpSetMode = 2,     // levels of st.mode into the image
  kStretchOpApply = 3,       // levels of st.mode (unless Manual) into the image
  kStretchOpSetLevels = 4,   // st.low/st.high into the image; Manual
  kStretchOpLowFromBin = 5,  // black level from st.lowBin; Manual
  kStretchOpHighFromBin = 6, // white level from st.highBin; Manual
};

// Sigma presets Low, Medium, High (index 0..2): percentages of the standard
// normal distribution, and the factors derived from them by
// IPR_UpdateStretchFactors (0 until it has run for the preset). The Screen
// Stretch window writes its own percentages here at start-up.
extern float StretchLowPercent[3];
extern float StretchHighPercent[3];
extern float StretchLowFactor[3];
extern float StretchHighFactor[3];

// ---- Public entry points (mask all floating-point exceptions first) ----

// Runs screen-stretch operation `op` (ScreenStretchOp) on image h with st.
// Returns 1; -897 when the histogram cannot be had, also for an unknown
// handle; -998 for a null st. Levels are written into `displayLow` and
// `displayHigh`; the caller renders again (IPR_RenderDisplay). Unknown
// operations do nothing and return 1.
ImageStatus IPR_ScreenStretch(ImageHandle h, int op, ScreenStretchState* st);

// Brings the histogram of h up to date and returns the shared log-scaled byte
// table (values 0..HistogramDisplayHeight-1, `binCount` entries, owned by the
// engine, valid until the next histogram request or IPR_SetParameters) and its
// entry count. -997 unknown handle; -897 no memory.
ImageStatus IPR_GetHistogram(ImageHandle h, unsigned char** bytes, int* count);

// Recomputes StretchLowFactor/StretchHighFactor of preset 0..2 from the
// percentages; other presets do nothing. (No exception masking.)
void IPR_UpdateStretchFactors(int preset);

// ---- Internal operations (no exception masking) ----

// Clamps *index to 0..3 in place and selects that histogram range; a range
// above the current one is taken from the image's display levels. Marks the
// histogram and the display dirty. -997 unknown handle, -998 null index.
ImageStatus IPR_SetHistogramRange(ImageHandle h, int* index);
// Current histogram range 0..3; -997 for an unknown handle.
int IPR_GetHistogramRange(ImageHandle h);

// Name of a preset from the string table ("Low" .. "Manual"); empty for
// other values. The text lives for the whole run.
std::string_view IPR_ScreenStretchName(int preset);

// Makes sure the slot has `HistogramBinCount` bins and an up-to-date
// histogram. -997 slot null or not in use; -998 bin count below 1; -897 no
// memory.
ImageStatus IPR_EnsureHistogram(ImageSlot* slot);
// Recomputes range 0 (when current) and the histogram when it is dirty.
void IPR_UpdateHistogram(ImageSlot* slot);
// The shared byte table for h (see IPR_GetHistogram); null for an unknown
// handle, a histogram failure or no memory.
unsigned char* IPR_GetHistogramBytes(ImageHandle h);

// Sampling step of the central region: 1 without FastHistogram, otherwise
// (width * height) / 1,000,000, at least 1.
int IPR_SampleStep(const ImageSlot* slot);
// 1.01 times the largest finite sample of the central region (never below 0;
// an infinite pixel would leave every other sample in bin 0).
float IPR_EstimateRangeTop(const ImageSlot* slot);
// Fills the bins over the current range, `mean`, `sigma`, `maxBinCount` and
// `sampleCount`. The slot must have `binCount` bins. A NaN sample counts into
// bin 0 and an infinite one into the first or last bin, but neither enters
// the mean and sigma, which describe the finite samples.
void IPR_ComputeHistogram(ImageSlot* slot);
// Level below which `fraction` of the samples lie, one bin width above the
// top edge of the last bin counted; *level gets it (or 0) and the result is
// *level * factor.
float IPR_PercentileLevel(const ImageSlot* slot, float fraction, float factor, float* level);
// st.low and st.high for preset st.mode (nothing for Manual).
void IPR_ComputeStretchLevels(const ImageSlot* slot, ScreenStretchState* st);

// Bin arithmetic on the current range rangeLow..rangeHigh[rangeIndex].
float IPR_BinsPerLevel(const ImageSlot* slot);                // 0 for a range of zero width
int IPR_LevelToBin(const ImageSlot* slot, float level);      // 0..binCount-1
float IPR_BinToLevel(const ImageSlot* slot, float bin);

// The shared byte table: allocated when absent; freed and forgotten.
ImageStatus IPR_AllocHistogramBytes();
void IPR_FreeHistogramBytes();

// Standard normal distribution.
float IPR_NormalQuantile(double p);       // -FLT_MAX for p <= 0, +FLT_MAX for p >= 1
double IPR_NormalQuantileStart(double p); // first guess (Odeh and Evans)
double IPR_NormalCdf(double x);           // Phi(x)
double IPR_PolyEval(const double* c, int n, double x);  // c[0] + c[1]x + ... by Horner
