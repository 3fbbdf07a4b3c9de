/*
 * Answers small questions about an image for the views and dialogs. The two queries ask the engine
 * through IPR_GetImageInfo, report a failure themselves, and still hand back usable, clamped
 * numbers, so a caller may ignore the result. SquarePixelImageSize is pure arithmetic and touches
 * no engine state.
 */
#include "docview/ImageQueries.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "docview/DocViewIds.h"
#include "engine/ImageFiles.h"
#include "framework/DialogItems.h"
#include "framework/Services.h"
#include "shell/ErrorReport.h"

using namespace zylar::docview;

bool GetImagePixelSize(ImageHandle image, float* width, float* height) {
  float w = FLT_MAX, h = FLT_MAX;
  bool ok = true;
  {
    zylar::fw::WaitCursor wait;
    const ImageStatus code = IPR_GetImageInfo(image, &w, &h, nullptr, nullptr);
    if (code != IPR_OK) {
      ReportImageError(code, location::kImageInfo, image);
      w = h = 1.0f;
      ok = false;
    }
  }
  // One dimension still at its FLT_MAX start value resets both, so the pair never mixes a real
  // size with a placeholder.
  if (w == FLT_MAX || h == FLT_MAX) w = h = 1.0f;
  if (width) *width = std::clamp(w, 0.001f, 1000.0f);
  if (height) *height = std::clamp(h, 0.001f, 1000.0f);
  return ok;
}

bool QueryImageMax(ImageHandle image, float* maximum) {
  float m = FLT_MAX;
  bool ok = true;
  const ImageStatus code = IPR_GetImageInfo(image, nullptr, nullptr, nullptr, &m);
  if (code != IPR_OK) {
    ReportImageError(code, location::kImageInfo, image);
    ok = false;
  }
  if (!ok || m == FLT_MAX) m = 65536.0f;
  if (maximum) *maximum = std::clamp(m, -zylar::fw::kUnsetFloatLimit, zylar::fw::kUnsetFloatLimit);
  return ok;
}

float GetLevelSpinStep(ImageHandle image) {
  float m = 0.0f;
  QueryImageMax(image, &m);
  if (m == 0.0f) return 1.0f;
  // A thousandth of the maximum: 65536, also the fallback after a failed query, gives 65.536. The
  // lower bound keeps the step positive for tiny or negative maxima.
  return std::max(m * 0.001f, 2.3509887e-38f);
}

bool SquarePixelImageSize(int width, int height, float pw, float ph, bool floatRatio, int size[2]) {
  double w = width, h = height;
  if (pw > 0 && ph > 0 && pw != ph) {
    const bool wider = pw > ph;
    double ratio = wider ? static_cast<double>(pw) / ph : static_cast<double>(ph) / pw;
    if (floatRatio) ratio = static_cast<float>(ratio);
    if (wider)
      w = std::trunc(width * ratio + 0.5);
    else
      h = std::trunc(height * ratio + 0.5);
  }
  // Written as a negation so that NaN is rejected too. With 100 x 50 pixels and pw twice ph, w
  // becomes 200 and h stays 50.
  if (!(w >= 1 && h >= 1) || w > static_cast<double>(zylar::files::kMaxImageSide) ||
      h > static_cast<double>(zylar::files::kMaxImageSide) || w * h > static_cast<double>(zylar::files::kMaxImagePixels))
    return false;
  size[0] = static_cast<int>(w);
  size[1] = static_cast<int>(h);
  return true;
}
