#pragma once

// The camera window as the rest of the library sees it, and the library as
// the window sees it. The controller, the host requests and the exports reach
// the window (its pages: the Expose page and, where there is one, the Guide
// page) only through ICameraSheet; the window reaches the library only through
// ICameraLibrary and the CCameraDetection it obtains there. Every call of
// both runs the library's own code through a virtual call, so a window built
// outside the library (a test's headless window) drives the same library
// state as one built inside it. User-interface thread only.
//
// ShowCCDControl asks the process's sheet factory (SetCameraSheetFactory) for
// its window, else the library's built-in one (the shipped library's camera
// window); without either, or when the factory makes none, there is no window
// and ShowCCDControl answers 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "guide/GuideLogic.h"
#include "zylar/CameraControl.h"
#include "zylar/CameraPlugIn.h"

class CCameraDetection;

namespace zylar::camera {

// CameraRole.
inline constexpr int kMainRole = 0;
inline constexpr int kGuiderRole = 1;

// A status report of the main-camera machine for the Expose page.
struct MainStatusReport {
  int kind = 0;                 // the machine's status kind
  int textId = 0;               // status text in the library's table
  int elapsedSeconds = 0;       // capped at the exposure for the exposing kinds
  float exposureSeconds = 0;
  int percent = 0;
  bool shutterOpen = false;     // the main camera's shutter
  int buttonState = 0;          // 0 idle, 1 busy, 2 unavailable
  float delaySeconds = 0;       // the start delay of the exposure (kind 9)
};

// A status report of the guider machine for the Guide page.
struct GuiderStatusReport {
  int kind = 0;
  int textId = 0;
  int buttonState = 0;
  float errorX = 0;
  float errorY = 0;
  bool valuesAreOffsets = false;
  bool errorsUpdated = false;
};

// The frame an exposure request takes, in binned pixels, with its binning and
// the calibrate choice.
struct ExposureFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int binX = 1;
  int binY = 1;
  bool calibrate = false;
};

// The window's rule for the frame of an exposure: the full frame of the main
// camera at binning (0 counts as 1), or the subframe (binned pixels) when it
// is active and lies inside that full frame.
ExposureFrame ComputeExposureFrame(int mainWidth, int mainHeight, int binning, bool subframeActive, int subX,
                                   int subY, int subWidth, int subHeight, bool calibrate);

class ICameraSheet {
 public:
  virtual ~ICameraSheet() = default;

  // Window life. CreateAndShow makes the window (at its stored place) and
  // shows it; Destroy stores its place and closes the cameras (the sheet
  // object is deleted by its owner afterwards).
  virtual bool HasExposePage() = 0;
  virtual bool HasGuidePage() = 0;
  virtual void CreateAndShow() = 0;
  virtual bool IsVisible() = 0;
  virtual void Show(bool show) = 0;
  virtual void Destroy() = 0;
  // Its handle for the plug-ins (request 300).
  virtual HWND WindowHandle() = 0;
  // The dialog keys of the modeless window; nonzero when consumed. A failure
  // of the framework's translation throws.
  virtual int PreTranslateMessage(CCDMessage* message) = 0;

  // Messages: a box over the window while message boxes are on (its
  // result), else kept as the last message (1).
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned style) = 0;
  virtual void ResetLastMessage(bool showMessageBoxes) = 0;
  virtual std::string LastMessage() = 0;
  // Every page activated once, then the one that was active; false without pages.
  virtual bool ActivateAllPages() = 0;

  // The Expose page.
  virtual bool IsCameraConnected() = 0;
  virtual void DisconnectMainCamera() = 0;
  virtual bool IsSeriesRunning() = 0;
  // The main program stopped the run (CCDAbortSequence, after a frame it
  // could not take or save): the page starts no further image of it.
  virtual void EndRun() {}
  virtual std::string GetMainCameraName() = 0;
  virtual void RefreshCameraInfo(int role) = 0;
  virtual void ResetStarLine() = 0;
  virtual void ShowMainStatus(const MainStatusReport& report) = 0;
  virtual ExposureFrame GetExposureFrame() = 0;
  virtual void SetSubframeFromView(const CCDRect& rect) = 0;
  virtual void SetMainCameraInfo(const CameraInfo& info) = 0;
  virtual void SetGuiderCameraInfo(const CameraInfo& info) = 0;
  virtual void UpdateSetupButtons() = 0;
  // The active page repainted at once, and its activation run again.
  virtual void RepaintActivePage() = 0;
  virtual void ReactivateActivePage() = 0;

  // The Guide page (nothing without one).
  virtual void ResetGuideFrame() = 0;
  virtual void ReportGuiderStatus(const GuiderStatusReport& report) = 0;
  // What the guider machine asks of the Guide page (guide/GuideLogic.h):
  // false, nothing given, without a Guide page.
  virtual bool GetGuideParameters(int flags, GuideParameters* parameters) {
    (void)flags;
    (void)parameters;
    return false;
  }
  virtual bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) {
    (void)plusX, (void)plusY, (void)minusX, (void)minusY;
    return false;
  }
  virtual void FinishCalibration(const float x[5], const float y[5]) {
    (void)x;
    (void)y;
  }
  // Whether the Guide page's Watch option is on (each tracking frame shown).
  virtual bool IsGuideWatchOn() { return false; }
  // A message line of the Guide page ("Failed to activate guider relay.").
  virtual void ShowGuiderMessage(int textId) { (void)textId; }
};

// The arguments of CCameraController::StartExposureRequest, in order.
struct ExposureRequest {
  float seconds = 0;
  int type = 1;  // kExposure*
  int delaySeconds = 0;
  bool newWindow = false;
  int count = -1;  // 0 or more replaces the controller's count
  std::string title;
  bool autosave = false;
  bool overwrite = false;
  bool fastReadout = false;
  int ignored = 0;
  bool optionA = false;
  bool optionB = false;
  bool optionC = false;
  bool colourFrame = false;
  bool optionD = false;
};

// The library as its window sees it.
class ICameraLibrary {
 public:
  virtual ~ICameraLibrary() = default;
  // The UI-free half of the Expose page that detects and connects the
  // cameras, reporting to sheet (which outlives it).
  virtual std::unique_ptr<CCameraDetection> NewDetection(ICameraSheet& sheet) = 0;
  // The controller (which exists while a window does).
  virtual void StartExposureRequest(const ExposureRequest& request) = 0;
  virtual void RunControllerStep() = 0;
  virtual void AbortSequence() = 0;
  virtual bool IsMainBusy() = 0;
  virtual bool IsGuiderActive() = 0;
  // The host callback's Notify (nothing without one).
  virtual void NotifyHost(int event, int value) = 0;
};

// Makes the camera window when the first ShowCCDControl asks; mainFrame is
// the main frame given to InitCCDControl. A null result means no window.
using CameraSheetFactory = std::function<std::unique_ptr<ICameraSheet>(ICameraLibrary& library, void* mainFrame)>;

// The factory of the process (tests set one before the library's first
// ShowCCDControl; an empty one means no window). It is kept where every copy
// of the library in the process finds it.
void SetCameraSheetFactory(CameraSheetFactory factory);
const CameraSheetFactory* CurrentCameraSheetFactory();
// The window of this copy of the library when the process has no factory:
// the shipped library sets its own camera window here.
void SetBuiltInCameraSheetFactory(CameraSheetFactory factory);
// The library forgets a window that went with its owner (the main frame).
void ForgetCameraSheet(ICameraSheet* sheet);

}  // namespace zylar::camera
