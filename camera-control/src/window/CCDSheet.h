#pragma once

// The camera control window: a modeless property sheet "Camera Control"
// owned by the main frame, holding the Expose page and, unless the main
// camera is the video plug-in, the Guide page. It is the library's ICameraSheet: the controller and the
// host requests reach the pages through it, it remembers its position
// ("CCD_X", "CCD_Y") and shows every message of the library.
// User-interface thread only.

#include <memory>
#include <string>

#include "control/CameraSheet.h"
#include "framework/PropertySheet.h"

namespace zylar::camera {

class CDlgExpose;
class CDlgGuide;

class CCCDSheet final : public zylar::fw::CPropertySheet, public ICameraSheet {
  Q_OBJECT
 public:
  // Makes the pages (the Expose page runs the camera detection).
  CCCDSheet(ICameraLibrary& library, QWidget* mainFrame);
  ~CCCDSheet() override;

  CDlgExpose* ExposePage() const { return m_expose; }
  CDlgGuide* GuidePage() const { return m_guide; }
  // Moves the window to its stored place, pulled back onto the screen.
  void RestorePosition();
  // The window's system commands: size and maximize are not offered (they
  // only beep), close hides the window.
  void OnSysCommand(unsigned command);
  // A device arrived or went: handed to a connected main camera whose
  // plug-in asks for it (PLUGCAP_DEVICE_CHANGE); its answer, or -1 for the
  // default handling. While the window exists, every arrival and removal on
  // the USB bus comes here on the user-interface thread, as
  // kDeviceArrival or kDeviceRemoved with no broadcast record (LPARAM 0).
  int OnDeviceChange(WPARAM wParam, LPARAM lParam);
  static constexpr WPARAM kDeviceArrival = 0x8000;
  static constexpr WPARAM kDeviceRemoved = 0x8004;
  // F1, or a click in What's This mode: the default help of a window, the
  // owner program's page for the active page (its help context is
  // kHelpContextBase + the page's dialog number), asked of the main program
  // through the host callback. Without help files nothing happens. True.
  bool OnHelpInfo();
  static constexpr int kHelpContextBase = 0x20000;

  // ICameraSheet.
  bool HasExposePage() override { return m_expose != nullptr; }
  bool HasGuidePage() override { return m_guide != nullptr; }
  void CreateAndShow() override;
  bool IsVisible() override { return isVisible(); }
  void Show(bool show) override { setVisible(show); }
  void Destroy() override;
  HWND WindowHandle() override { return reinterpret_cast<HWND>(static_cast<QWidget*>(this)); }
  int PreTranslateMessage(CCDMessage* message) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;
  void ResetLastMessage(bool showMessageBoxes) override {
    m_showBoxes = showMessageBoxes;
    m_lastMessage.clear();
  }
  std::string LastMessage() override { return m_lastMessage; }
  bool ActivateAllPages() override;
  bool IsCameraConnected() override;
  void DisconnectMainCamera() override;
  bool IsSeriesRunning() override;
  void EndRun() override;
  std::string GetMainCameraName() override;
  void RefreshCameraInfo(int role) override;
  void ResetStarLine() override;
  void ShowMainStatus(const MainStatusReport& report) override;
  ExposureFrame GetExposureFrame() override;
  void SetSubframeFromView(const CCDRect& rect) override;
  void SetMainCameraInfo(const CameraInfo& info) override;
  void SetGuiderCameraInfo(const CameraInfo& info) override;
  void UpdateSetupButtons() override;
  void RepaintActivePage() override;
  void ReactivateActivePage() override;
  void ResetGuideFrame() override;
  void ReportGuiderStatus(const GuiderStatusReport& report) override;
  bool GetGuideParameters(int flags, GuideParameters* parameters) override;
  bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) override;
  void FinishCalibration(const float x[5], const float y[5]) override;
  bool IsGuideWatchOn() override;
  void ShowGuiderMessage(int textId) override;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnDestroy() override;
  void PostNcDestroy() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void customEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct DeviceWatch;
  void WatchDevices();
  void StopWatchingDevices();

  ICameraLibrary& m_library;
  std::shared_ptr<DeviceWatch> m_deviceWatch;
  CDlgExpose* m_expose = nullptr;
  CDlgGuide* m_guide = nullptr;
  bool m_showBoxes = true;
  int m_mainWidth = 0, m_mainHeight = 0, m_maxBinX = 1, m_maxBinY = 1;
  std::string m_lastMessage;
  bool m_destroyed = false;
};

// The shipped library's window factory.
std::unique_ptr<ICameraSheet> MakeCameraSheet(ICameraLibrary& library, void* mainFrame);

}  // namespace zylar::camera
