#pragma once

// Star measurements on a camera's 16-bit frame: the brightest pixel, the
// background, centroids, FWHM, half-flux diameter and ring flux, as the
// camera wrapper and the guider use them. Sample (x, y) is at index
// y * width + x; coordinates are pixel indices (pixel centres at integers).
// The functions read the frame in place; only the rescaled half-flux copies
// and the guide frame's median take memory of their own.

#include <cstdint>

namespace zylar::camera {

// A frame to measure: width and height positive, samples holding
// width * height values (the caller checks both before it builds one).
struct StarImage {
  const std::uint16_t* samples = nullptr;
  int width = 0;
  int height = 0;

  std::uint16_t At(int x, int y) const {
    return samples[static_cast<std::int64_t>(y) * width + x];
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

struct BrightestPixel {
  std::uint16_t peak = 0;
  int x = 0;
  int y = 0;
};

// The first strictly largest sample inside a margin (row by row, left to
// right); a margin of a quarter of a side or more becomes 0. All 0 for an
// image of zeros.
BrightestPixel FindBrightestPixel(const StarImage& image, int margin);

// The first strictly largest sample above 0 in the box of columns
// max(4, x - radius) .. min(width - 4, x + radius) and the rows alike (upper
// ends exclusive). Gives -1, -1 when there is none; true only when both
// coordinates found are above 0.
bool FindBrightestNear(const StarImage& image, int x, int y, int radius, int* foundX, int* foundY);

// Mean and sigma of the window around (x, y) (the whole image when x or y is
// negative; at most 512 pixels per axis) after one fifth of its pixels is cut
// from each end of its histogram. Both 0 when nothing is left.
void BackgroundLevel(const StarImage& image, int x, int y, double* mean, double* sigma);

// Centroid of the pixels within radius of (x, y), weighted by sample minus
// background (negative weights count 0); (x, y) itself when no weight.
void WeightedCentroid(const StarImage& image, int x, int y, int radius, double background, double* cx,
                      double* cy);

// The half-flux diameter around (x, y) over the 48 x 48 box, fluxes above
// background (negative fluxes count), pixels.
double MeasureHalfFluxDiameter(const StarImage& image, int x, int y, double background);

struct StarMeasurement {
  double fwhm = 0;        // 0 when no fit
  double halfFluxDiameter = 0;  // only when asked for
  double background = 0;
  double sigma = 0;       // of the background
  double cx = 0;          // weighted centroid
  double cy = 0;
  int x = 0;              // the pixel measured at (the rounded centroid)
  int y = 0;
};

// FWHM from a weighted least-squares fit of the log of the star's profile
// against squared distance, and on request the half-flux diameter, measured
// again on a 3 x 3 binned copy above 25 pixels and on a 4-times enlarged copy
// below 4.
StarMeasurement MeasureStar(const StarImage& image, int x, int y, bool halfFluxDiameter);

// The reference that the first centroid of a guide star sets for the later ones.
struct CentroidReference {
  float referenceFlux = 0;    // mean star flux of the first measurement
  float thresholdOffset = 0;  // 10 % of (peak - background) of the first measurement
};

// A later measurement belongs to the same star when its mean flux lies within
// 0.25 to 5 times the reference flux.
bool AcceptsFlux(float referenceFlux, float meanFlux);

// Centroid of the star at (x, y) over a box of its FWHM, above a level of
// background plus the threshold offset. With first set, the threshold offset
// and the reference flux are taken from this measurement; otherwise the
// measurement is found only when its flux is accepted against the reference.
bool MeasureCentroid(const StarImage& image, int x, int y, bool first, CentroidReference* reference, double* cx,
                     double* cy);

// Mean flux above background of the centre sample and of rings 1, 2, ... 16
// around (x, y), ending before the first ring that is empty or whose median is
// not above the background. rings: the number of rings used.
double RingFlux(const StarImage& image, int x, int y, double background, int* rings);

// The guide star of a tracking frame: centroid above a level of 10 % from the
// median to the peak, refined within 8 pixels, and its ring flux. All 0 when
// there is no weight or no memory for the median.
struct GuideFrameMeasurement {
  float x = 0;
  float y = 0;
  float flux = 0;
  std::uint16_t peak = 0;
};
GuideFrameMeasurement MeasureGuideFrame(const StarImage& image);

}  // namespace zylar::camera
