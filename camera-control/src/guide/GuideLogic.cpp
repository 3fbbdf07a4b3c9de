/*
 * Plans each guider start and turns calibration star positions into guiding rates, working on one
 * shared settings object. PlanStart first bounds the Expose frame in those settings, then derives
 * the frame or box from it. FinishCalibration writes the angle and speeds that GetGuideParameters
 * later converts into pulse rates. The tracking flag left by a Track start decides whether
 * GetEnabledOutputs answers with the four direction settings.
 */
#include "guide/GuideLogic.h"

#include <algorithm>
#include <cmath>

namespace zylar::camera {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHalfBox = 16;
constexpr int kBox = 32;

// The larger of two differences, the second when they are equal.
double Pick(double a, double b) { return std::fabs(b) >= std::fabs(a) ? b : a; }

// Truncation toward zero of a position, clamped into int first.
int Truncated(double v) {
  // Converting NaN or an out-of-range double to int is undefined, so NaN becomes 0 and other
  // values are bounded first.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The box's origin on one axis: moved in when the box would pass the frame's
// end (to end - 33), never before 0.
int ClipOrigin(int origin, int end) {
  // The sum is taken in 64 bits because an origin near INT_MAX would overflow an int. With end
  // 220, origin 199 reaches 231 and is moved to 187.
  if (static_cast<long long>(origin) + kBox >= end) origin = end - (kBox + 1);
  return std::max(origin, 0);
}

}  // namespace

void CGuideLogic::SetGuiderCameraInfo(int width, int height, int maxBinning) {
  m_maxBinning = maxBinning;
  m_cameraWidth = width;
  m_cameraHeight = height;
  m_settings.binning = maxBinning < 2 ? 1 : 2;
  m_settings.xStart = 0;
  m_settings.yStart = 0;
  m_settings.width = width / m_settings.binning;
  m_settings.height = height / m_settings.binning;
}

// PlanStart takes a size of 0 as a request for all that remains beyond the frame's start.
void CGuideLogic::ResetGuideFrame() {
  m_settings.width = 0;
  m_settings.height = 0;
}

GuideStart CGuideLogic::PlanStart(int how, int radioMode, float guideStarX, float guideStarY) {
  GuideSettings& s = m_settings;
  // The Expose frame within the binned sensor.
  s.binning = std::min(std::max(s.binning, 1), std::max(m_maxBinning, 1));
  const int w = m_cameraWidth / s.binning;
  const int h = m_cameraHeight / s.binning;
  // The start is bounded before the size, whose limit is what remains beyond it: a binned width of
  // 320 with xStart 100 turns the default INT_MAX into 220.
  s.xStart = std::max(std::min(s.xStart, w - 1), 0);
  s.yStart = std::max(std::min(s.yStart, h - 1), 0);
  if (s.width > w - s.xStart || s.width <= 0) s.width = w - s.xStart;
  if (s.height > h - s.yStart || s.height <= 0) s.height = h - s.yStart;
  s.width = std::max(s.width, 0);
  s.height = std::max(s.height, 0);

  GuideStart start;
  start.mode = how == 2 ? 2 : radioMode;
  start.binning = s.binning;
  // Cleared before the star test, so a refused start also leaves tracking off.
  m_tracking = false;
  const bool noStar = guideStarX == 0.0f && guideStarY == 0.0f;
  switch (start.mode) {
    case 0:
      start.originX = s.xStart;
      start.originY = s.yStart;
      start.width = s.width;
      start.height = s.height;
      break;
    case 1:
      if (noStar) {
        start.messageId = kMessageNoGuideStar;
        return start;
      }
      start.width = s.width;
      start.height = s.height;
      start.originX = static_cast<long long>(s.xStart) + kBox >= s.width ? std::max(s.width - (kBox + 1), 0)
                                                                         : s.xStart;
      start.originY = static_cast<long long>(s.yStart) + kBox >= s.height ? std::max(s.height - (kBox + 1), 0)
                                                                          : s.yStart;
      start.starX = guideStarX;
      start.starY = guideStarY;
      break;
    case 2: {
      m_tracking = true;
      if (noStar) {
        m_tracking = false;
        start.messageId = kMessageNoGuideStar;
        return start;
      }
      // The star position counts from the Expose frame's corner, so the box is clipped against the
      // frame's size and the frame's start is added afterwards. In a frame 220 wide starting at
      // 100, a star at 215 gives x0 187, originX 287 and starX 28.
      const int x0 = ClipOrigin(Truncated(static_cast<double>(guideStarX) - kHalfBox), s.width);
      const int y0 = ClipOrigin(Truncated(static_cast<double>(guideStarY) - kHalfBox), s.height);
      start.width = kBox;
      start.height = kBox;
      start.originX = s.xStart + x0;
      start.originY = s.yStart + y0;
      // The star's place within the box as it lies after clipping.
      start.starX = static_cast<float>(static_cast<double>(guideStarX) - x0);
      start.starY = static_cast<float>(static_cast<double>(guideStarY) - y0);
      break;
    }
    default:
      return start;
  }
  start.postStart = start.mode == 0 || start.mode == 1;
  start.ok = true;
  return start;
}

CalibrationOutcome CGuideLogic::FinishCalibration(const float x[5], const float y[5]) {
  GuideSettings& s = m_settings;
  CalibrationOutcome outcome;
  auto allSet = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      if (x[i] == 0.0f || y[i] == 0.0f) return false;
    }
    return true;
  };
  // A zero coordinate counts as a star not found. Both axes need position 2, which ends the X
  // moves and starts the Y moves.
  if ((s.enableX && !allSet(0, 2)) || (s.enableY && !allSet(2, 4))) {
    outcome.messageId = kMessageStarNotInAllFrames;
    return outcome;
  }
  // Each move is measured out and back, and the larger difference is kept: x going 100, 120, 101
  // gives 20 and 19, so dx is 20. The Y differences are taken with the opposite sign.
  const double dx = Pick(static_cast<double>(x[1]) - x[0], static_cast<double>(x[1]) - x[2]);
  const double dy = Pick(static_cast<double>(y[0]) - y[1], static_cast<double>(y[2]) - y[1]);
  const double ux = Pick(static_cast<double>(x[3]) - x[2], static_cast<double>(x[3]) - x[4]);
  const double vy = Pick(static_cast<double>(y[2]) - y[3], static_cast<double>(y[4]) - y[3]);
  double angle = 0;
  if (x[0] == 0.0f && x[1] == 0.0f && y[0] == 0.0f && y[1] == 0.0f) {
    // Y only: the camera's angle from the Y move, a quarter turn on.
    angle = std::atan2(vy, ux) + kPi / 2;
    // Only the upper bound can be passed, since the quarter turn is added: 135 degrees becomes 225
    // and then -135.
    if (angle > kPi) angle -= 2 * kPi;
  } else {
    angle = std::atan2(dy, dx);
  }
  // The moves are projected on axes turned by the angle: hx lies along X, jy across it. With angle
  // 0, dx 20 over 10 seconds ends as xSpeed -2.
  const double hx = dx * std::cos(angle) + dy * std::sin(angle);
  const double jy = ux * std::sin(angle) - vy * std::cos(angle);
  if (s.enableX && std::fabs(hx) < 5) {
    outcome.messageId = kMessageMovedTooLittleX;
    return outcome;
  }
  if (s.enableY && std::fabs(jy) < 5) {
    outcome.messageId = kMessageMovedTooLittleY;
    return outcome;
  }
  // Settings are written only after both axes have passed, so a refused calibration changes
  // nothing.
  s.angle = static_cast<float>(angle * 180 / kPi);
  if (s.enableX) s.xSpeed = static_cast<float>(-hx / s.xCalTime);
  if (s.enableY) s.ySpeed = static_cast<float>(-jy / s.yCalTime);
  outcome.accepted = true;
  return outcome;
}

bool CGuideLogic::GetGuideParameters(int flags, GuideParameters* p) {
  // The flag is cleared after the hook has run, so a change flagged by the hook itself does not
  // cause another answer.
  if (m_settingsChanged) {
    if (m_hook) m_hook();
    m_settingsChanged = false;
  } else if (flags & 2) {
    return false;
  }
  const GuideSettings& s = m_settings;
  p->enableX = s.enableX;
  p->enableY = s.enableY;
  p->reserved1 = 0;
  p->reserved2 = 0;
  p->xCalibrationTime = s.xCalTime * 100;
  p->yCalibrationTime = s.yCalTime * 100;
  p->one = 1.0f;
  const double ax = (flags & 1) ? 10.0 : s.aggressiveness;
  const double ay = (flags & 1) ? 10.0 : s.aggressivenessY;
  // The rate is the inverse of the speed, scaled by aggressiveness in tenths: speed 2 with
  // aggressiveness 8 gives 40, with full aggressiveness 50. A speed of 0 gives rate 0 instead of a
  // division by zero.
  p->xRate = s.xSpeed == 0.0f ? 0.0f : static_cast<float>(100.0 / s.xSpeed * ax * 0.1);
  p->yRate = s.ySpeed == 0.0f ? 0.0f : static_cast<float>(100.0 / s.ySpeed * ay * 0.1);
  p->angleRadians = static_cast<float>(s.angle * kPi / 180);
  return true;
}

void CGuideLogic::GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) const {
  if (!m_tracking) {
    *plusX = *plusY = *minusX = *minusY = true;
    return;
  }
  *plusX = m_settings.enablePlusX;
  *plusY = m_settings.enablePlusY;
  *minusX = m_settings.enableMinusX;
  *minusY = m_settings.enableMinusY;
}

}  // namespace zylar::camera
