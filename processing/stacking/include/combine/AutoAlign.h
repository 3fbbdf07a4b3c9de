#pragma once

// CAutoAlignC: the planetary aligner. It finds the centroid of the bright
// disc (a planet, the Moon, the Sun) in the reference plane once, and in each
// image it is given, and shifts the image so that its disc centre lands on
// the reference's, to a fraction of a pixel. No marks from the user.
//
// Planes are width x height floats, row 0 at the top. User-interface thread.

#include <cstdint>
#include <memory>

class CAutoAlignC {
 public:
  // Results of Align.
  static constexpr int kAligned = 1;
  static constexpr int kNoReferenceDisc = 2;  // nothing moved; the next call measures the reference again
  static constexpr int kNoDisc = 3;           // no disc in the image; nothing moved
  static constexpr int kShiftFailed = 4;

  CAutoAlignC() = default;
  CAutoAlignC(const CAutoAlignC&) = delete;
  CAutoAlignC& operator=(const CAutoAlignC&) = delete;
  virtual ~CAutoAlignC() = default;

  // Shifts plane0, and plane1 and plane2 when both are given, by the
  // difference of the disc centroids (cubic B-spline when smooth is set,
  // bilinear otherwise). The reference is measured by the first successful
  // call and kept for the object's life.
  int Align(const float* reference, float* plane0, float* plane1, float* plane2, int width, int height, int smooth);

  // The iterative disc search: starts with the largest centred circle and
  // follows the bright part while shrinking by 5 pixels a step. The output is
  // the centroid of the best-filled circle; true when the last circle was at
  // least 95 % filled. False at once when the smaller half-side is 12 pixels
  // or less.
  bool FindDisc(const float* plane, int width, int height, float* x, float* y);

  // The centroid of the pixels above the background (the mean outside the
  // circle) inside the circle of radius r about (cx, cy), which must lie
  // inside the plane. Returns the filled fraction (0 and outputs 0 when no
  // pixel is above the background, or when the half-width table cannot be
  // had).
  float CircleCentroid(const float* plane, int cx, int cy, int width, int height, int r, float* x, float* y);

  std::int32_t ReferenceFound = 0;
  float ReferenceX = 0;
  float ReferenceY = 0;
  // Half-width of the circle for each row offset 0..HalfWidthCapacity.
  std::unique_ptr<std::int32_t[]> HalfWidths;
  std::int32_t HalfWidthCapacity = 0;
};
