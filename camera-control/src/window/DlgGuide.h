#pragma once

// The Guide page of the camera window: the guider's three modes (Expose to
// find a guide star, Calibrate to measure the mount's directions and speeds,
// Track to hold the star in a 32 x 32 box), the guider's settings (dialog
// 3234) and the modeless Settings dialog. The page plans each start with its
// CGuideLogic, hands it to the controller, answers the guider machine's
// questions and shows its status reports with five message lines.
// User-interface thread only.

#include <array>
#include <string>

#include "control/CameraSheet.h"
#include "framework/PropertySheet.h"
#include "guide/GuideLogic.h"
#include "settings/DialogSettings.h"
#include "window/SpinBinder.h"

class CPlugInCamera;

namespace zylar::camera {

class CDlgExpose;
class CDlgAutoguiderSettings;

// Control ids of the page (dialog 3234).
namespace guide_id {
inline constexpr int kTemplate = 3234;
inline constexpr int kStart = 2001;
inline constexpr int kStop = 2006;
inline constexpr int kExposeMode = 2107;
inline constexpr int kCalibrateMode = 2108;
inline constexpr int kTrackMode = 2109;
inline constexpr int kStarX = 2326;
inline constexpr int kStarY = 2328;
inline constexpr int kExposure = 2077;
inline constexpr int kExposureSpin = 2079;
inline constexpr int kCam1 = 2764;
inline constexpr int kCam2 = 2765;
inline constexpr int kStatus = 2116;
inline constexpr int kAggressivenessX = 2083;
inline constexpr int kAggressivenessXSpin = 2087;
inline constexpr int kAggressivenessY = 2084;
inline constexpr int kAggressivenessYSpin = 2088;
inline constexpr int kSettings = 2748;
inline constexpr int kWatch = 2335;
// Labels and groups without a role of their own.
inline constexpr int kStarGroup = 2325;
inline constexpr int kStarXLabel = 2327;
inline constexpr int kStarYLabel = 2329;
inline constexpr int kExposureLabel = 2078;
inline constexpr int kAggressivenessLabel = 2085;
}  // namespace guide_id

// The warning colour of an aggressiveness edit that is 0 or not a number in
// 0..10 (the edit's base colour).
inline constexpr unsigned kWarningColourRgb = 0xE0E000;  // RGB(224, 224, 0)

class CDlgGuide : public zylar::fw::CPropertyPage {
  Q_OBJECT
 public:
  // Reads the settings; tells the main program the stored angle.
  CDlgGuide(ICameraSheet& sheet, ICameraLibrary& library, QWidget* sheetWindow);
  ~CDlgGuide() override;

  // The Expose page whose camera swap the radios use (may be null).
  void SetExposePage(CDlgExpose* expose) { m_expose = expose; }

  void OnStart();
  void OnStop();
  // how 0: the mode of the radios; 2: Track whatever they say. False when
  // nothing started.
  bool StartGuider(int how);
  void StopGuider();
  void ShowStatus(const GuiderStatusReport& report);
  // A message line from the guider machine ("Failed to activate guider
  // relay."): a text already shown pins its line instead of repeating.
  void ShowGuiderMessage(int textId);
  bool GetGuideParameters(int flags, GuideParameters* parameters);
  void GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) const {
    m_logic.GetEnabledOutputs(plusX, plusY, minusX, minusY);
  }
  void FinishCalibration(const float x[5], const float y[5]);
  void SetGuiderCameraInfo(const CameraInfo& info);
  void ResetGuideFrame() { m_logic.ResetGuideFrame(); }
  bool IsWatchOn() const { return m_logic.Settings().showBox; }

  // The Settings dialog link.
  void OnSettings();
  bool ApplySettings(bool closeDialog);
  void CopySettingsToDialog();
  void DestroySettingsDialog();
  void RefreshSettingsDialog();
  // The dialog's window has gone (the dialog deletes itself).
  void SettingsDialogGone(CDlgAutoguiderSettings* dialog) {
    if (m_settingsDialog == dialog) m_settingsDialog = nullptr;
  }
  CDlgAutoguiderSettings* SettingsDialog() const { return m_settingsDialog; }
  void SetSettingsChanged() { m_logic.SetSettingsChanged(true); }
  bool IsGuiderActive() const;
  CPlugInCamera* GuiderCamera() const;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) {
    return m_sheet.ShowMessage(text, caption, style);
  }

  // What the tests read.
  CGuideLogic& Logic() { return m_logic; }
  float GuideStarX() const { return m_starX; }
  float GuideStarY() const { return m_starY; }
  const std::array<std::string, 5>& MessageLines() const { return m_lines; }
  int PinCounter() const { return m_pin; }
  bool IsInvalid(int which) const { return m_invalid[which == 0 ? 0 : 1]; }
  // Sets the guide star as a found star would (both edits refreshed).
  void SetGuideStar(float x, float y);

 protected:
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnDestroy() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void BuildControls();
  bool ValidateSettings();
  void AddStatusLine(const std::string& text);
  void UpdateControlStates(int state);
  void FindGuideStar();
  bool OpenGuideOutput();
  void SaveSettings();
  void ShowStarPosition();
  void OnAggressivenessTyped();
  void OnAggressivenessSpin(int spinId, const zylar::fw::NmUpDown& delta);
  void OnCameraRadio(int guiderArrangement);
  // The edits' colours after their values and invalid marks.
  void UpdateAggressivenessColours();
  void NotifyAngle();
  void SetLimits();

  ICameraSheet& m_sheet;
  ICameraLibrary& m_library;
  QWidget* m_sheetWindow;
  CDlgExpose* m_expose = nullptr;
  CDialogSettings m_settings{kGuideDialogNumber};
  CSpinRangeBinder m_spins;
  CGuideLogic m_logic;

  int m_mode = 0;
  int m_camRadio = 0;  // 0 Cam 1, 1 Cam 2
  float m_starX = 0, m_starY = 0;
  float m_lastStarX = 0, m_lastStarY = 0;
  bool m_postStart = false;
  int m_openedKind = -1, m_openedPort = -1;
  std::array<std::string, 5> m_lines;
  int m_pin = 0;
  std::string m_status;
  bool m_firstActivation = true;
  bool m_shown = false;
  bool m_infoChanged = false;
  bool m_invalid[2] = {false, false};
  bool m_redraw = false;
  bool m_showingValues = false;
  int m_lastActive = -1;
  CDlgAutoguiderSettings* m_settingsDialog = nullptr;
};

}  // namespace zylar::camera
