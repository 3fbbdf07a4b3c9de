#pragma once

// The Guide page's logic without its window: the guider's settings, the
// frame or box each start asks for, the calibration result, the guide
// parameters and the output directions the guider machine asks for. The
// page (its controls, messages and settings store) wraps one CGuideLogic.
// User-interface thread only.

#include <climits>
#include <functional>

namespace zylar::camera {

// Text ids of the messages the logic gives the page to show.
inline constexpr int kMessageNoGuideStar = 2800;      // "Please use Expose mode\r\nto find a guide star"
inline constexpr int kMessageStarNotInAllFrames = 2807;  // "Star not detected in all frames"
inline constexpr int kMessageMovedTooLittleX = 2808;  // "Star moved < 5 pixels in X"
inline constexpr int kMessageMovedTooLittleY = 2809;  // "Star moved < 5 pixels in Y"

// The page's settings (dialog 3234) with their defaults.
struct GuideSettings {
  bool enableX = true;
  bool enableY = true;
  float xSpeed = 2.0f;  // pixels per second of pulse; the sign is the direction
  float ySpeed = 1.0f;
  float angle = 0.0f;   // degrees
  int xCalTime = 10;    // seconds of each calibration move
  int yCalTime = 10;
  int controlVia = 2;
  int controlCom = 0;
  int binning = 2;
  int xStart = 0;  // the Expose frame, binned pixels
  int yStart = 0;
  int width = INT_MAX;
  int height = INT_MAX;
  int guideMinX = 1;
  int guideMinY = 1;
  int guideMaxX = 200;
  int guideMaxY = 200;
  int slewMaxX = 1000;
  int slewMaxY = 1000;
  int guideDelay = 10;
  int slewDelay = 10;
  bool enablePlusX = true;
  bool enableMinusX = true;
  bool enablePlusY = true;
  bool enableMinusY = true;
  bool showBox = true;
  float exposureSec = 1.0f;
  float aggressiveness = 8.0f;
  float aggressivenessY = 8.0f;
};

// What the guider machine reads (GetGuideParameters).
struct GuideParameters {
  bool enableX = false;
  bool enableY = false;
  int reserved1 = 0;
  int reserved2 = 0;
  float xRate = 0;  // hundredths of a second of pulse per pixel of error
  float yRate = 0;
  float angleRadians = 0;
  int xCalibrationTime = 0;  // hundredths of a second
  int yCalibrationTime = 0;
  float one = 1.0f;
};

// The arguments a start hands the controller, or why it does not start.
struct GuideStart {
  bool ok = false;
  int messageId = 0;  // with !ok: the message line to show (with a warning beep)
  int mode = 0;       // 0 Expose, 1 Calibrate, 2 Track
  bool postStart = false;  // look for the guide star when the guider is idle again
  int binning = 1;
  int originX = 0;  // binned pixels
  int originY = 0;
  int width = 0;
  int height = 0;
  float starX = 0;  // the guide star relative to the origin
  float starY = 0;
};

struct CalibrationOutcome {
  bool accepted = false;
  int messageId = 0;  // with !accepted: the message line and warning to show
};

class CGuideLogic {
 public:
  GuideSettings& Settings() { return m_settings; }
  const GuideSettings& Settings() const { return m_settings; }

  // The guider camera's size and maximum (Y) binning: binning 1 below a
  // maximum of 2, else 2; the Expose frame becomes the full binned frame.
  void SetGuiderCameraInfo(int width, int height, int maxBinning);
  int CameraWidth() const { return m_cameraWidth; }
  int CameraHeight() const { return m_cameraHeight; }
  int MaxBinning() const { return m_maxBinning; }
  // The Expose frame's size becomes 0: the full frame at the next start.
  void ResetGuideFrame();

  // A start (after the page has taken and checked its values): how 2 tracks
  // whatever radioMode says, else radioMode. Bounds the Expose frame in the
  // settings, clears and (for Track) sets the tracking flag, and works out
  // the frame or 32 x 32 box. A Calibrate or Track start without a guide
  // star (both coordinates exactly 0) does not start (kMessageNoGuideStar).
  // The Track box's star offset is taken from the box's final origin, so a
  // star near an edge keeps its place in the clipped box.
  GuideStart PlanStart(int how, int radioMode, float guideStarX, float guideStarY);

  // The calibration from the star positions at the start (0), after +X (1),
  // -X (2), +Y (3) and -Y (4); an axis not calibrated leaves its entries 0.
  // Accepted: "ANGLE", "XSPEED" and "YSPEED" (enabled axes) are set.
  // Refused: nothing changes.
  CalibrationOutcome FinishCalibration(const float x[5], const float y[5]);

  // flags bit 0: full aggressiveness; bit 1: answer only when the settings
  // changed. A pending change first runs the settings-changed hook (the
  // page applies its settings and hands the limits on again) and is cleared.
  bool GetGuideParameters(int flags, GuideParameters* parameters);
  void SetSettingsChanged(bool changed) { m_settingsChanged = changed; }
  bool SettingsChanged() const { return m_settingsChanged; }
  void SetSettingsChangedHook(std::function<void()> hook) { m_hook = std::move(hook); }

  // All four directions unless a Track start runs; then the four settings.
  void GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) const;
  bool IsTracking() const { return m_tracking; }
  void SetTracking(bool tracking) { m_tracking = tracking; }

 private:
  GuideSettings m_settings;
  int m_cameraWidth = 0;
  int m_cameraHeight = 0;
  int m_maxBinning = 1;
  bool m_tracking = false;
  bool m_settingsChanged = false;
  std::function<void()> m_hook;
};

}  // namespace zylar::camera
