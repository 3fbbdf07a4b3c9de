#pragma once

// The contrast ratio of an image: a bright disc (a planet, the Moon) is
// searched around the centre of the plane and the spread of the levels inside
// it is measured. Plain functions over one float plane (width x height, row
// 0 first); they never read outside the plane. Any thread; no state.

namespace zylar::docview {

// The disc search's result: the centre of the best scoring pass, the radius
// of the last pass and the verdict (the last pass scored at least 0.95).
struct BrightDisc {
  float x = 0.0f;
  float y = 0.0f;
  float radius = 0.0f;
  bool found = false;
};

// Share of the pixels of the disc (cx, cy, r) brighter than the mean of all
// pixels outside it, 0..1, and the centroid of their excess. 0 (and centroid
// (0, 0)) when no pixel is brighter. Rows and columns of the disc that lie
// outside the plane are left out.
double DiscScore(const float* plane, int width, int height, int cx, int cy, int r, double* mx, double* my);

// The disc search: passes of shrinking radius, each centred on the previous
// pass's centroid, until a pass scores 1.0 or the radius falls below 10. No
// disc for a plane whose smaller side is below 26 pixels.
BrightDisc FindBrightDisc(const float* plane, int width, int height);

// The ratio (hi - lo) / ((hi - lo) / 2 + lo) of the 10 % and 90 % levels of a
// 128-bin histogram of the disc of radius trunc(r) x 8 / 10 around (x, y).
// Only finite pixels inside the plane are counted. FLT_MAX when the disc's
// largest level is not above 0 or both levels are 0.
float CalcContrastRatio(const float* plane, int width, int height, float x, float y, float r);

// Both steps as the document's update runs them: FLT_MAX when no disc is found.
float MeasureContrastRatio(const float* plane, int width, int height);

}  // namespace zylar::docview
