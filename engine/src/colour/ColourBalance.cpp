/*
 * Shifts and scales the colour planes of an image in place, and measures the backgrounds such a
 * correction needs. A background is the lowest mean among 8 by 8 blocks of a plane, taken away
 * from the borders. The measured values are not stored: the caller receives them and passes them
 * to the balancing functions, which bring the three channels to their common mean. Raw frames of
 * two camera codes are first converted to colour in scratch memory, so measuring leaves the
 * image's pixels alone.
 */
#include "engine/ColourBalance.h"

#include <algorithm>
#include <cstring>

#include "store/ParallelRows.h"
#include "pixels/ScratchPlane.h"
#include "engine/Demosaic.h"
#include "platform/FpMask.h"

namespace {

using zylar::engine::detail::ParallelRows;

// The three colour planes of a slot, or null when the slot is not colour.
bool ColourPlanes(ImageSlot* slot, float* planes[3]) {
  // A null slot is accepted. On false the array stays unset, so callers must test the result
  // before using it.
  if (!slot || !slot->colour || !slot->redPlane || !slot->greenPlane || !slot->bluePlane) return false;
  planes[0] = slot->redPlane;
  planes[1] = slot->greenPlane;
  planes[2] = slot->bluePlane;
  return true;
}

float MeanOfThree(float a, float b, float c) { return (a + b + c) * 0.33333334f; }

// Every pixel of the plane: value -> (value - background) * scaling * 0.01 + m
// when scaled, value - background + m when not; clipped at 0. The products are
// taken in that order (not scaling * 0.01 first), which decides the last bit.
void ShiftScale(float* plane, std::size_t count, float background, bool scaled, float scaling,
                float m) {
  // The work is shared out in blocks of 65536 pixels, the last one possibly short: 100000 pixels
  // make 2 blocks, and the std::min below ends the second at 100000.
  const int rows = static_cast<int>((count + 65535) / 65536);
  ParallelRows(rows, static_cast<std::int64_t>(count), [&](int begin, int end) {
    const std::size_t from = static_cast<std::size_t>(begin) * 65536;
    const std::size_t to = std::min(count, static_cast<std::size_t>(end) * 65536);
    if (scaled) {
      for (std::size_t i = from; i < to; ++i) {
        // With background 100, scaling 150 and m 100, a pixel of 140 becomes 40 * 150 * 0.01 + 100
        // = 160.
        const float r = (plane[i] - background) * scaling * 0.01f + m;
        plane[i] = r < 0.0f ? 0.0f : r;
      }
    } else {
      for (std::size_t i = from; i < to; ++i) {
        const float r = plane[i] - background + m;
        plane[i] = r < 0.0f ? 0.0f : r;
      }
    }
  });
}

// Margin of one axis for a divisor: an eighth by default; with a divisor d
// the d-th part, shrunk so that one block still fits, never negative.
int Margin(int size, int divisor) {
  if (divisor <= 0) return size / 8;
  int margin = size / divisor;
  // For size 20 and divisor 2 the margin of 10 leaves no room, so it becomes (20 - 8) / 2 - 1 = 5,
  // and the block 5 to 12 fits.
  if (size <= 2 * margin + 8) margin = (size - 8) / 2 - 1;
  // Size 8 reaches -1 above; 0 lets its single block be used.
  return margin < 0 ? 0 : margin;
}

}  // namespace

ImageStatus IPR_ColorBalance(ImageHandle image, float scaleRed, float scaleGreen, float scaleBlue,
                             float backgroundRed, float backgroundGreen, float backgroundBlue) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(image);
  float* planes[3];
  if (!ColourPlanes(slot, planes)) return IPR_E_HANDLE;
  IPR_InvalidateSlot(slot);
  const std::size_t count = static_cast<std::size_t>(slot->width) * slot->height;
  // A pixel at its channel's background lands on m in all three planes, whatever the scale, which
  // makes the background grey.
  const float m = MeanOfThree(backgroundRed, backgroundGreen, backgroundBlue);
  const float backgrounds[3] = {backgroundRed, backgroundGreen, backgroundBlue};
  const float scales[3] = {scaleRed, scaleGreen, scaleBlue};
  for (int c = 0; c < 3; ++c) ShiftScale(planes[c], count, backgrounds[c], true, scales[c], m);
  return IPR_OK;
}

void IPR_NeutralizeBackground(ImageHandle image, float backgroundRed, float backgroundGreen,
                              float backgroundBlue) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  float* planes[3];
  // There is no status to return, so a handle without colour planes is passed over silently.
  if (!ColourPlanes(slot, planes)) return;
  const std::size_t count = static_cast<std::size_t>(slot->width) * slot->height;
  const float m = MeanOfThree(backgroundRed, backgroundGreen, backgroundBlue);
  const float backgrounds[3] = {backgroundRed, backgroundGreen, backgroundBlue};
  // The unscaled form ignores the 1.0f and leaves out the products, whose rounding could alter the
  // values.
  for (int c = 0; c < 3; ++c) ShiftScale(planes[c], count, backgrounds[c], false, 1.0f, m);
}

// The three pointers must be valid: they are zeroed before the handle is checked, so a failed call
// leaves zeros. A mono image reports its one background three times.
ImageStatus IPR_GetChannelBackgrounds(ImageHandle image, float* red, float* green, float* blue) {
  zylar::platform::MaskFloatingPointExceptions();
  *red = *green = *blue = 0.0f;
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  float* planes[3];
  if (ColourPlanes(slot, planes)) {
    *red = IPR_PlaneBackground(planes[0], slot->width, slot->height, 0);
    *green = IPR_PlaneBackground(planes[1], slot->width, slot->height, 0);
    *blue = IPR_PlaneBackground(planes[2], slot->width, slot->height, 0);
    return IPR_OK;
  }
  if (!slot->monoPlane) return IPR_E_HANDLE;
  *red = *green = *blue = IPR_PlaneBackground(slot->monoPlane, slot->width, slot->height, 0);
  return IPR_OK;
}

ImageStatus IPR_EstimateColorBackground(ImageHandle image, int columnPhase, int rowPhase,
                                        float* red, float* green, float* blue, int cameraCode) {
  zylar::platform::MaskFloatingPointExceptions();
  *red = *green = *blue = 0.0f;
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  // Only a mono frame with camera code 7 or 8 needs the conversion; everything else is measured as
  // it stands.
  if (slot->colour || (cameraCode != 7 && cameraCode != 8)) {
    return IPR_GetChannelBackgrounds(image, red, green, blue);
  }
  const int width = slot->width;
  const int height = slot->height;
  if (!slot->monoPlane || width < 2 || height < 2) return IPR_E_ARGUMENT;
  // The raw frame is converted on a copy with the camera's fixed factors
  // (100 times those the conversion command applies to the user's scaling).
  const float gains7[3] = {132.6f, 100.0f, 138.7f};
  const float gains8[3] = {76.14f, 106.4f, 133.91f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Seven planes in one block: red, green and blue first, then the four that CmygToRgb uses as its
  // class planes.
  zylar::engine::detail::ScratchPlane work(7 * count);
  if (!work.ok()) return IPR_E_MEMORY;
  float* planes = work.get();
  float* classes = planes + 3 * count;
  zylar::engine::CmygToRgb(slot->monoPlane, classes, planes, planes + count, planes + 2 * count,
                           width, height, columnPhase, rowPhase,
                           cameraCode == 7 ? gains7 : gains8, zero);
  *red = IPR_PlaneBackground(planes, width, height, 0);
  *green = IPR_PlaneBackground(planes + count, width, height, 0);
  *blue = IPR_PlaneBackground(planes + 2 * count, width, height, 0);
  return IPR_OK;
}

// Returns IPR_NO_BACKGROUND when there is no plane or no block fits, so callers can get that value
// instead of a level. A block containing a NaN has a NaN mean, which fails the comparison and is
// skipped.
float IPR_PlaneBackground(const float* plane, int width, int height, int marginDivisor) {
  if (!plane || width <= 0 || height <= 0) return IPR_NO_BACKGROUND;
  const int rowMargin = Margin(height, marginDivisor);
  const int columnMargin = Margin(width, marginDivisor);
  float best = IPR_NO_BACKGROUND;
  // The margin limits where a block starts, not where it ends. With height 100 and margin 12 the
  // last block starts at 84 and reaches row 91; the second test keeps it inside the plane.
  for (int y = rowMargin; y < height - rowMargin && y + 8 <= height; y += 8) {
    for (int x = columnMargin; x < width - columnMargin && x + 8 <= width; x += 8) {
      float sum = 0.0f;
      for (int dy = 0; dy < 8; ++dy) {
        const float* row = plane + static_cast<std::size_t>(y + dy) * width + x;
        for (int dx = 0; dx < 8; ++dx) sum += row[dx];
      }
      // 0.015625 is 1/64, exact in binary, so the mean adds no rounding error of its own.
      const float mean = sum * 0.015625f;
      if (mean < best) best = mean;
    }
  }
  return best;
}

// Scans the central half of each axis for the lowest positive value and the highest one, and
// returns the low less a tenth of the high, at least 0.
float IPR_PlaneBlackLevel(const float* plane, int width, int height) {
  if (!plane || width <= 0 || height <= 0) return 0.0f;
  const int top = height / 4;
  // Subtracting the halved size rounds up, so even a height of 1 leaves one row to scan.
  const int rows = height - height / 2;
  const int left = width / 4;
  const int columns = width - width / 2;
  float low = 3.4028235e38f;
  float high = -3.4028235e38f;
  for (int y = top; y < top + rows; ++y) {
    const float* row = plane + static_cast<std::size_t>(y) * width;
    for (int x = left; x < left + columns; ++x) {
      const float v = row[x];
      if (v < low) {
        // A value that becomes the low is not offered to the high; a value
        // at or below 0 under the low is ignored.
        if (v > 0.0f) low = v;
      } else if (v > high) {
        high = v;
      }
    }
  }
  // Fails when no positive low was found or no value reached the high, as with a single pixel; the
  // level is then 0. Values 10, 50, 8 give low 8 and high 50, so 8 - 5 = 3.
  if (low <= high) {
    const float level = low - 0.1f * high;
    return level > 0.0f ? level : 0.0f;
  }
  return 0.0f;
}
