/*
 * Registers images by the brightness centroid of one disc. Align has FindDisc locate the disc in
 * the reference and in plane0, then shifts the planes by the difference. FindDisc calls
 * CircleCentroid on ever smaller circles, each centred on the centroid found before. The reference
 * position and the half-width table stay in the object between calls, so one object serves one
 * reference.
 */
#include "combine/AutoAlign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "engine/Geometry.h"

int CAutoAlignC::Align(const float* reference, float* plane0, float* plane1, float* plane2, int width, int height,
                       int smooth) {
  if (!ReferenceFound) {
    if (!FindDisc(reference, width, height, &ReferenceX, &ReferenceY)) return kNoReferenceDisc;
    ReferenceFound = 1;
  }
  float x = 0, y = 0;
  if (!FindDisc(plane0, width, height, &x, &y)) return kNoDisc;
  // The shift is reference minus image: a disc at x 98.5 with the reference at 100 moves by +1.5.
  // All planes get the shift measured in plane0, which keeps the colours in register.
  const float dx = ReferenceX - x;
  const float dy = ReferenceY - y;
  if (IPR_ShiftPlane(plane0, width, height, dx, dy, smooth) != IPR_OK) return kShiftFailed;
  if (plane1 && plane2) {
    if (IPR_ShiftPlane(plane1, width, height, dx, dy, smooth) != IPR_OK) return kShiftFailed;
    if (IPR_ShiftPlane(plane2, width, height, dx, dy, smooth) != IPR_OK) return kShiftFailed;
  }
  return kAligned;
}

bool CAutoAlignC::FindDisc(const float* plane, int width, int height, float* x, float* y) {
  if (!plane) return false;
  int cx = width / 2;
  int cy = height / 2;
  int r = std::min(cx, cy) - 2;
  if (r <= 10) return false;
  float best = 0;
  float fx = 0, fy = 0;
  float f = CircleCentroid(plane, cx, cy, width, height, r, &fx, &fy);
  for (;;) {
    if (f > best) {
      best = f;
      *x = fx;
      *y = fy;
    }
    // A completely filled circle lies wholly on the disc, so shrinking further cannot improve the
    // fill.
    if (f >= 1.0f) break;
    cx = static_cast<int>(fx + 0.5f);
    cy = static_cast<int>(fy + 0.5f);
    r -= 5;
    // These limits keep the moved circle inside the plane. In a 100 x 80 plane r starts at 38; if
    // the centroid is (30, 40), r drops to 33 and then to 30, so the circle spans columns 0 to 60.
    // A circle with no bright pixel gives centroid (0, 0), which forces r to 0 and ends the
    // search.
    r = std::min(r, cx);
    r = std::min(r, cy);
    if (r >= width - cx) r = width - cx - 1;
    if (r >= height - cy) r = height - cy - 1;
    if (r < 10) break;
    f = CircleCentroid(plane, cx, cy, width, height, r, &fx, &fy);
  }
  // The fill tested is that of the last circle, whereas the centroid handed out belongs to the
  // best-filled one.
  return f >= 0.95f;
}

float CAutoAlignC::CircleCentroid(const float* plane, int cx, int cy, int width, int height, int r, float* x,
                                  float* y) {
  *x = 0;
  *y = 0;
  if (r < 0) return 0;
  // Only the allocation is reused; the entries depend on r and are computed anew below. As
  // FindDisc goes from large circles to small ones, its first call usually sizes the table.
  if (r > HalfWidthCapacity || !HalfWidths) {
    std::unique_ptr<std::int32_t[]> table(new (std::nothrow) std::int32_t[static_cast<std::size_t>(r) + 1]);
    if (!table) return 0;
    HalfWidths = std::move(table);
    HalfWidthCapacity = r;
  }
  for (int d = 0; d <= r; ++d)
    HalfWidths[d] = static_cast<std::int32_t>(std::sqrt(static_cast<double>(r) * r - static_cast<double>(d) * d) + 0.5);
  // The background: every pixel outside the circle.
  double outside = 0;
  std::int64_t outsideCount = 0;
  for (int row = 0; row < height; ++row) {
    const float* line = plane + static_cast<std::size_t>(row) * width;
    const int dy = row - cy;
    if (std::abs(dy) <= r) {
      const int half = HalfWidths[std::abs(dy)];
      const int left = std::clamp(cx - half, 0, width);
      const int right = std::clamp(cx + half + 1, 0, width);
      for (int col = 0; col < left; ++col) outside += line[col];
      for (int col = right; col < width; ++col) outside += line[col];
      outsideCount += left + (width - right);
    } else {
      for (int col = 0; col < width; ++col) outside += line[col];
      outsideCount += width;
    }
  }
  const float background = outsideCount > 0 ? static_cast<float>(outside / static_cast<double>(outsideCount)) : 0.0f;
  double sx = 0, sy = 0, weight = 0;
  std::int64_t filled = 0, total = 0;
  for (int dy = -r; dy <= r; ++dy) {
    const int row = cy + dy;
    const int half = HalfWidths[std::abs(dy)];
    // Counted before the row check, so the fraction refers to the whole circle even where rows
    // fall outside the plane.
    total += 2 * half + 1;
    if (row < 0 || row >= height) continue;
    const float* line = plane + static_cast<std::size_t>(row) * width;
    const int left = std::max(cx - half, 0);
    const int right = std::min(cx + half, width - 1);
    for (int col = left; col <= right; ++col) {
      const float d = line[col] - background;
      if (d > 0) {
        sx += static_cast<double>(d) * col;
        sy += static_cast<double>(d) * row;
        weight += d;
        ++filled;
      }
    }
  }
  if (filled == 0 || weight <= 0) return 0;
  *x = static_cast<float>(sx / weight);
  *y = static_cast<float>(sy / weight);
  return static_cast<float>(static_cast<double>(filled) / static_cast<double>(total));
}
