#pragma once

// The Expose page of the camera window: exposure settings, single
// exposures, numbered Autosave series and focus loops, the subframe, and
// which of two connected cameras is the main camera. It hands its requests
// to the controller through the library and hears the controller's status
// reports through the window. User-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connect/CameraDetection.h"
#include "control/CameraSheet.h"
#include "framework/PropertySheet.h"
#include "settings/DialogSettings.h"
#include "window/SpinBinder.h"

namespace zylar::camera {

class CCCDSheet;

// Control ids of the page (dialog 3130).
namespace expose_id {
inline constexpr int kTemplate = 3130;
inline constexpr int kExpose = 2001;
inline constexpr int kStop = 2006;
inline constexpr int kMode = 3411;
inline constexpr int kExposure = 2004;
inline constexpr int kExposureSpin = 2005;
inline constexpr int kExposureLabel = 2754;
inline constexpr int kRunMode = 2486;
inline constexpr int kCalibrate = 2454;
inline constexpr int kSetup = 123;
inline constexpr int kCam1 = 2764;
inline constexpr int kCam2 = 2765;
inline constexpr int kCount = 2510;
inline constexpr int kCountSpin = 2526;
inline constexpr int kFolder = 2748;
inline constexpr int kBaseName = 2069;
inline constexpr int kStatus = 2030;
inline constexpr int kSubframeOn = 2455;
inline constexpr int kSubframeMouse = 2456;
inline constexpr int kSubframeText = 2766;
inline constexpr int kSubframeReset = 2767;
inline constexpr int kDelay = 2457;
// Labels without a role of their own.
inline constexpr int kModeLabel = 3412;
inline constexpr int kCountLabel = 2511;
inline constexpr int kBaseNameLabel = 2070;
inline constexpr int kSubframeGroup = 2768;
}  // namespace expose_id

// ExposeRunMode.
inline constexpr int kRunSingle = 0;
inline constexpr int kRunAutosave = 1;
inline constexpr int kRunFocus = 2;
inline constexpr int kRunFastFocus = 3;

// The longest file path of a series file.
inline constexpr std::size_t kMaxSeriesPath = 259;
// The highest number a series file may take (four digits).
inline constexpr int kHighestSeriesNumber = 9999;

// A base filename holds none of < > : " / \ | . and space, and is not empty.
bool IsValidBaseName(std::string_view name);
// The highest number n of the entries of folder named exactly
// base + "_" + four decimal digits + ".fit"; 0 when there is none. The base
// name is compared literally.
int HighestSeriesNumber(const std::string& folder, const std::string& base);
// An existing directory the user may write into.
bool IsWritableFolder(const std::string& folder);

// A subframe in binned pixels.
struct Subframe {
  int x = 0, y = 0, width = 0, height = 0;
  bool valid = false;
};
// The view's rectangle (full-resolution pixels) at binning on a sensor of
// fullWidth x fullHeight: false when nothing of it remains.
bool SubframeFromView(int left, int top, int right, int bottom, int binning, int fullWidth, int fullHeight,
                      Subframe* out);

// One item of the Mode list: its text and ExposeModeCode.
struct ModeItem {
  const char* text;
  int code;
};
// The Mode list for a main camera.
std::vector<ModeItem> ModeItemsFor(bool videoPlugIn, bool colourSensor);

class CDlgExpose : public zylar::fw::CPropertyPage {
  Q_OBJECT
 public:
  // Reads the settings, then runs the camera detection.
  CDlgExpose(ICameraSheet& sheet, ICameraLibrary& library, QWidget* sheetWindow);
  ~CDlgExpose() override;

  // The Folder button's chooser: start folder in, chosen folder out; false
  // when the user cancels. The Select Folder dialog unless replaced.
  using FolderChooser = std::function<bool(QWidget* parent, const std::string& start, std::string* chosen)>;
  void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

  // The window's side.
  CCameraDetection& Detection() { return *m_detection; }
  bool HasMainCamera() const;
  bool IsCameraConnected() const;
  bool IsSeriesRunning() const { return m_running == kRunAutosave; }
  std::string GetMainCameraName() const;
  void RefreshCameraInfo(int role);
  void UpdateSetupButton();
  void ResetStarLine() { m_starLine = "?"; }
  void ShowStatus(const MainStatusReport& report);
  int GetBinning() const;
  bool IsSubframeActive() const;
  const Subframe& GetSubframe() const { return m_subframe; }
  bool CalibrateFlag() const { return m_runCalibrate; }
  void SetSubframeFromView(int left, int top, int right, int bottom);
  void DisconnectMainCamera();
  void CloseCameras();
  // No run is active any more; the next status report restores the buttons.
  void EndRun();
  // The camera swap of the radios (arrangement 0: Cam 1 is the main camera).
  void SwapCameras(int arrangement) { OnCameraRadio(arrangement); }
  // The main camera's width and height as the window keeps them.
  void SetMainSize(int width, int height) {
    m_mainWidth = width;
    m_mainHeight = height;
  }

  // What the tests read.
  int RunningMode() const { return m_running; }
  float ExposureSeconds() const { return m_exposure; }
  int TakenCount() const { return m_taken; }
  int HighestFound() const { return m_highest; }
  const std::string& StarLine() const { return m_starLine; }

  void OnExpose();
  void OnStop();

 protected:
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnDestroy() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void BuildControls();
  bool ValidateSettings();
  int SelectedCode() const;
  bool MainIsVideo() const;
  bool VideoFlag() const;
  std::int32_t MainCapabilities() const;
  void StartNextAutosaveExposure();
  void StopExposure();
  void UpdateControlStates(int state);
  void ShowSubframe();
  void EnableSubframeControls();
  void SetExposureSpin();
  void FillModeList();
  void OnModeChange();
  void OnRunModeChange();
  void OnFolder();
  void OnSetup();
  void OnCameraRadio(int arrangement);
  void SaveSettings();
  int ShowMessage(const std::string& text, unsigned style);
  CPlugInCamera* MainWrapper() const;
  CPlugInCamera* GuiderWrapper() const;

  ICameraSheet& m_sheet;
  ICameraLibrary& m_library;
  QWidget* m_sheetWindow;
  CDialogSettings m_settings{kExposeDialogNumber};
  CSpinRangeBinder m_spins;
  std::unique_ptr<CCameraDetection> m_detection;
  FolderChooser m_chooseFolder;

  // Settings.
  int m_modeIndex = 0;
  float m_exposure = 1.0f;
  int m_calibrate = 0;
  int m_count = 10;
  std::string m_baseName = "Image";
  std::string m_folder;
  int m_runMode = 0;
  int m_subOn = 1;
  int m_subMouse = 1;
  int m_delay = 0;

  // Run state.
  int m_running = kRunSingle;
  int m_runType = 1;
  int m_runBinning = 0;
  int m_seriesLength = 0;
  int m_taken = 0;
  int m_highest = 0;
  std::string m_prefix;
  float m_runSeconds = 0;
  bool m_runColour = false;
  bool m_runCalibrate = false;

  Subframe m_subframe;
  bool m_firstActivation = true;
  bool m_shown = false;
  int m_arrangement = 0;             // 0 Cam 1, 1 Cam 2
  int m_arrangementMode[2] = {0, 0};
  int m_autosaveState = -1;
  int m_lastListEnabled = -1;
  bool m_setupOffered = false;
  int m_mainWidth = 0, m_mainHeight = 0;
  std::string m_starLine;
  static int s_imageCounter;
};

}  // namespace zylar::camera
