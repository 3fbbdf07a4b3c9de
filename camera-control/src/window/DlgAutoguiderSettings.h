#pragma once

// The Guide page's modeless "Settings" dialog (3233): which axes are guided
// and calibrated, the calibration move times, the guide output kind and its
// serial port, the four directions tracking may drive, the guider camera's
// own set-up and the telescope chooser. It edits copies of the page's values;
// they take effect when Apply (or the page's next Start) hands them back.
// Its place is kept as "GOS_X" and "GOS_Y" against the desktop's work area.
// User-interface thread only.

#include "framework/Dialog.h"
#include "settings/DialogSettings.h"
#include "window/SpinBinder.h"

namespace zylar::camera {

class CDlgGuide;

namespace guider_settings_id {
inline constexpr int kTemplate = 3233;
inline constexpr int kXTime = 2095;
inline constexpr int kXTimeSpin = 2096;
inline constexpr int kYTime = 2097;
inline constexpr int kYTimeSpin = 2099;
inline constexpr int kCameraSetup = 3439;
inline constexpr int kXAxis = 2112;
inline constexpr int kPlusX = 2557;
inline constexpr int kMinusX = 2558;
inline constexpr int kYAxis = 2113;
inline constexpr int kPlusY = 2559;
inline constexpr int kMinusY = 2560;
inline constexpr int kControlVia = 2312;
inline constexpr int kComPort = 2314;
inline constexpr int kAscomSetup = 2447;
inline constexpr int kApply = 2623;
// Labels and groups.
inline constexpr int kTimeGroup = 2094;
inline constexpr int kXTimeLabel = 2098;
inline constexpr int kYTimeLabel = 2100;
inline constexpr int kCameraGroup = 3438;
inline constexpr int kEnablesGroup = 2111;
inline constexpr int kControlViaLabel = 2311;
inline constexpr int kComPortLabel = 2313;
}  // namespace guider_settings_id

// The "Control Via" list, index = guide output kind.
inline constexpr const char* kControlViaNames[11] = {
    "Camera",        "ASCOM",    "LPT 378",        "LPT 278",        "LPT 3BC",       "SX Serial",
    "Cookbook",      "LX200 Protocol", "Shoestring 378", "Shoestring 278", "Shoestring 3BC"};
inline constexpr int kComPortCount = 32;

// The values the page copies in and takes back.
struct GuiderDialogValues {
  bool enableX = true;
  bool enableY = true;
  int xCalTime = 10;
  int yCalTime = 10;
  int controlVia = 2;
  int controlCom = 0;
  int cameraWidth = 0;
  int cameraHeight = 0;
  int maxBinning = 1;
  bool enablePlusX = true;
  bool enableMinusX = true;
  bool enablePlusY = true;
  bool enableMinusY = true;
};

class CDlgAutoguiderSettings : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  CDlgAutoguiderSettings(CDlgGuide& page, QWidget* parent);
  ~CDlgAutoguiderSettings() override;

  void SetValues(const GuiderDialogValues& values);
  const GuiderDialogValues& Values() const { return m_values; }
  // Takes the values (when the window exists) and checks the times and axes.
  bool Validate();
  // part 0 all, 2 the output kind's buttons, 3 the direction boxes, 4 the
  // camera Setup button.
  void UpdateControlStates(int part);
  void SetPendingChanges(bool pending);
  bool PendingChanges() const { return m_pending; }
  void EnableApply(bool enable) { EnableDlgItem(guider_settings_id::kApply, enable); }
  // The page goes first: the dialog no longer tells it anything.
  void DetachFromPage() { m_page = nullptr; }

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnDestroy() override;
  void PostNcDestroy() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void BuildControls();
  void OnAxis(int id);
  void OnApply();
  void OnCameraSetup();
  void OnAscomSetup();
  bool CameraSetupOffered() const;

  CDlgGuide* m_page;
  CDialogSettings m_settings{kGuiderSettingsDialogNumber};
  CSpinRangeBinder m_spins;
  GuiderDialogValues m_values;
  bool m_pending = false;
  bool m_lastUnlocked = true;
  bool m_attached = false;
  int m_cameraSetupState = -1;
  std::string m_closeCaption;
};

}  // namespace zylar::camera
