#pragma once

// The camera control library's one controller: the two camera roles (main
// camera and guider, one wrapper when one camera serves both; the wrappers
// belong to the camera detection), the main-camera exposure machine and the
// guider machine, stepped by a 50 ms timer on the main window. The Expose page
// arms exposures; the machine starts the plug-in's exposure, polls it, reads
// the frame out, marks it ready and tells the main program, then waits until
// the main program has taken it (PreGetCCDImage). Durations come from the
// process clock (platform/Clock.h). User-interface thread only; the two
// image-ready flags alone are taken under the controller's lock, since the
// main program's side reads them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "control/CameraSheet.h"
#include "guide/GuideOutput.h"
#include "zylar/CVCallback.h"

class CPlugInCamera;

namespace zylar::camera {

// Exposure types.
inline constexpr int kExposureLight = 1;
inline constexpr int kExposureAutoDark = 2;
inline constexpr int kExposureBias = 3;
inline constexpr int kExposureDark = 4;
inline constexpr int kExposureFlat = 5;
inline constexpr int kExposureAutoDark2 = 6;
inline constexpr int kExposureTricolour = 7;
inline constexpr int kExposureVideo = 8;

// Main machine states.
inline constexpr int kMainIdle = 0;
inline constexpr int kMainExposing = 2;
inline constexpr int kMainWaitReadout = 3;
inline constexpr int kMainDownload = 4;
inline constexpr int kMainWaitHost = 5;

// Status kinds the machines add to the camera's own (zylar::kStatus*).
inline constexpr int kStatusWaitingHost = 8;
inline constexpr int kStatusDelay = 9;
inline constexpr int kStatusExposingAutoDark = 10;
inline constexpr int kStatusExposingBias = 11;
inline constexpr int kStatusExposingDark = 12;
inline constexpr int kStatusExposingFlat = 13;
inline constexpr int kStatusCycleComplete = 16;
inline constexpr int kStatusStarLost = 18;
inline constexpr int kStatusTelescopeMoving = 19;
inline constexpr int kStatusCoverPrompt = 20;
inline constexpr int kStatusExposingRed = 24;
inline constexpr int kStatusExposingGreen = 25;
inline constexpr int kStatusExposingBlue = 26;
inline constexpr int kStatusExposingVideo = 27;

// Request 101's pending-error flag.
inline constexpr int kPendingPlugInError = 0x4;

// What PreGetCCDImage takes of the main machine for the ready image.
struct MainImageInfo {
  std::int64_t startTime = 0;  // seconds since 1970 UTC
  int startMilliseconds = -1;
  double exposureSeconds = 0;
  double darkSeconds = 0;
  double pixelWidth = 0;
  double pixelHeight = 0;
  double setTemperature = 0;
  double ccdTemperature = 0;
  std::string title;
  bool autoSave = false;
  bool overwrite = false;
  bool rawColor = false;
  std::uint8_t reservedFlag = 0;
  std::uint8_t optionA = 0;
  std::uint8_t optionB = 0;
  std::uint8_t optionC = 0;
  std::uint8_t optionD = 0;
};

// The arguments of CCameraController::StartGuiderRequest, in order (the
// Guide page's start).
struct GuiderRequest {
  float seconds = 1.0f;  // every guider frame's exposure
  bool exposeOnce = false;
  bool repeat = false;   // reserved
  int delay = 0;         // reserved
  bool calibrate = false;
  bool track = false;
  int reserved7 = 0;
  int reserved8 = 0;
  int binning = 1;
  int x = 0;  // the frame or box
  int y = 0;
  int width = 0;
  int height = 0;
  float starX = 0;  // the wanted star position relative to the frame
  float starY = 0;
  bool watch = false;  // ignored: the Guide page is asked
  int darkFrame = 0;   // ignored
  int reserved18 = 0;
  int reserved19 = 0;
};

// The request of a start the Guide page's logic planned, with the page's
// exposure and Watch settings.
inline GuiderRequest MakeGuiderRequest(const GuideStart& start, const GuideSettings& settings) {
  GuiderRequest r;
  r.seconds = settings.exposureSec;
  r.exposeOnce = start.mode == 0;
  r.calibrate = start.mode == 1;
  r.track = start.mode == 2;
  r.binning = start.binning;
  r.x = start.originX;
  r.y = start.originY;
  r.width = start.width;
  r.height = start.height;
  r.starX = start.starX;
  r.starY = start.starY;
  r.watch = settings.showBox;
  return r;
}

class CCameraController {
 public:
  CCameraController();
  ~CCameraController();
  CCameraController(const CCameraController&) = delete;
  CCameraController& operator=(const CCameraController&) = delete;

  // The roles. Not owned (the camera detection creates and deletes them).
  CPlugInCamera* MainCamera() const { return m_main; }
  CPlugInCamera* GuiderCamera() const { return m_guider; }
  void SetMainCamera(CPlugInCamera* camera) { m_main = camera; }
  void SetGuiderCamera(CPlugInCamera* camera) { m_guider = camera; }
  // The cameras of the "Cam 1" and "Cam 2" arrangements.
  CPlugInCamera* Cam1Camera() const { return m_cam1; }
  CPlugInCamera* Cam2Camera() const { return m_cam2; }
  void SetCam1Camera(CPlugInCamera* camera) { m_cam1 = camera; }
  void SetCam2Camera(CPlugInCamera* camera) { m_cam2 = camera; }

  // Every field to its default, the guider's too (the roles stay).
  void Reset();
  // Arms an exposure for the next step.
  void StartExposureRequest(const ExposureRequest& request);
  // One step of both machines with their status reports and the cooler polls.
  void OnControllerTick();
  int StepMainCamera();
  void ShowMainStatus(int kind);
  // Stops the sequence at once (event 7 now; the plug-in's exposure is
  // aborted by the next step).
  void AbortSequence();
  void CancelExposure();
  bool BeginExposure(bool openShutter);

  bool TakeImageReady(bool guider);
  void SetImageReady(bool guider);
  bool IsMainBusy() const { return m_mainState != kMainIdle || m_startRequested; }
  bool IsCalibrateFrame() const {
    return m_calibrate && (m_type == kExposureLight || m_type == kExposureTricolour);
  }
  void GetMainImageInfo(MainImageInfo* info);
  void RestartClock();
  void UpdateElapsed();
  void SetExposureType(int type) { m_type = type; }

  // What the rest of the library reads.
  int MainState() const { return m_mainState; }
  int ExposureType() const { return m_type; }
  float ExposureSeconds() const { return m_seconds; }
  int ElapsedSeconds() const { return m_elapsed; }
  int DelaySeconds() const { return m_delay; }
  bool StartRequested() const { return m_startRequested; }
  bool IsStarting() const { return m_starting; }
  int TricolourPhase() const { return m_tricolourPhase; }
  bool IsColourFrame() const { return m_colourFrame; }
  int BinX() const { return m_binX; }
  int BinY() const { return m_binY; }
  // The mean guider exposure of the guide frames taken during the main exposure, 0 when none.
  double TrackingSeconds() const;

  // Request 101.
  void PostPlugInError(int textId);
  int PendingErrorFlags() const { return m_pendingErrorFlags; }

  // The guider machine: single frames, calibration and tracking.
  void StartGuiderRequest(const GuiderRequest& request);
  void StopGuider();
  void AbortGuider();
  void SetGuideLimits(int guideMinX, int guideMaxX, int guideMinY, int guideMaxY, int slewMaxX, int slewMaxY,
                      int guideDelay, int slewDelay);
  int StepGuider();
  void ShowGuiderStatus(int kind);
  bool IsGuiderActive() const { return m_guiderState != 0 || m_exposeOnce || m_calibrateGuider || m_track; }
  bool IsGuiderTracking() const { return m_track; }
  bool IsGuiderCalibrating() const { return m_calibrateGuider; }
  int GuiderState() const { return m_guiderState; }
  void SetGuiderState(int state);
  void IgnoreGuideFrame() { m_ignoreFrame = true; }
  bool IgnoringGuideFrame() const { return m_ignoreFrame; }
  // Request 12: the guider plug-in's own exposure read out as one guider image.
  bool StartGuiderExposures();
  void GetGuiderImageInfo(std::int64_t* startTime, double* exposureSeconds, std::string* title) const;
  int GuiderBinning() const { return m_guiderBinning; }
  // The frame or box of the last guider start and the star's place in it.
  void GetGuiderWindow(int* x, int* y, int* width, int* height, float* starX, float* starY) const {
    *x = m_windowX;
    *y = m_windowY;
    *width = m_windowWidth;
    *height = m_windowHeight;
    *starX = m_guideStarX;
    *starY = m_guideStarY;
  }
  // The guide output (owned from construction to destruction).
  bool OpenGuideOutput(int kind, int port);
  bool IsAscomAvailable() const;
  CGuideOutput* GetGuideOutput() const { return m_guideOutput.get(); }
  // A guide pulse with the axes' backlash (1/100 s, signed; settle as the
  // guide output takes it); (0, 0) ends a running one.
  void MoveTelescope(int x, int y, int settle);
  // Sets the pending correction from a star's error (frame pixels).
  void ComputeGuideCorrection(float errorX, float errorY, int maxX, int maxY);
  // Measures the last guider frame; false when it holds no acceptable star.
  bool MeasureAndCorrect();
  // Whether a star's flux is acceptable against the reference (none: the
  // lowest float): the first star with a flux above 0 sets the reference;
  // later ones must lie within 0.03 to 50 times it.
  static bool AcceptStarFlux(float flux, float* referenceFlux);
  void SetBacklash(int x, int y) {
    m_backlashX = x;
    m_backlashY = y;
  }
  void SetGuideParameters(bool enableX, bool enableY, float rateX, float rateY, float angleRadians);

  // What the guider shows and sends.
  float GuiderErrorX() const { return m_errorX; }
  float GuiderErrorY() const { return m_errorY; }
  int CorrectionX() const { return m_correctionX; }
  int CorrectionY() const { return m_correctionY; }
  int CalibrationStep() const { return m_calibrationStep; }
  const float* CalibrationX() const { return m_calX; }
  const float* CalibrationY() const { return m_calY; }
  float ReferenceFlux() const { return m_referenceFlux; }
  int LostCount() const { return m_lostCount; }
  int SkipCount() const { return m_skipCount; }
  bool GuideAxisEnabled(bool y) const { return y ? m_enableY : m_enableX; }
  int LastDirection(bool y) const { return y ? m_lastDirectionY : m_lastDirectionX; }

 private:
  // What the guide output asks of the controller and its window.
  class OutputHost final : public GuideOutputHost {
   public:
    explicit OutputHost(CCameraController& c) : m_c(c) {}
    bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) override;
    bool HasGuideCamera() override;
    int PulseGuideCamera(int x, int y) override;
    bool IsGuideCameraPulseDone() override;

   private:
    CCameraController& m_c;
  };
  bool BeginGuiderExposure(bool openShutter, bool guiderFlag);
  // The readout of a guider frame: -1 when the frame was read, else the kind to return.
  int ReadGuiderFrame(int kind);
  void MeasureGuideStar(float* x, float* y, bool first);
  void GuiderImageForHost();
  void NotifyCalibration();
  void RestartGuiderClock();
  bool GuideOutputReady();
  int StepCalibration(int kind);
  int StepTracking(int kind);
  void RefreshGuideParameters(int flags);
  void FinishGuiderCalibration();
  int ExposingKind() const;
  void ShowCameraError(int code);
  int ShowWarning(const std::string& text, const std::string& caption = std::string());

  CPlugInCamera* m_main = nullptr;
  CPlugInCamera* m_guider = nullptr;
  CPlugInCamera* m_cam1 = nullptr;
  CPlugInCamera* m_cam2 = nullptr;

  bool m_startRequested = false;
  bool m_abortRequested = false;
  std::int64_t m_clockStart = 0;  // milliseconds of the process clock
  int m_type = 0;
  float m_seconds = 0;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_binX = 0, m_binY = 0;
  double m_setTemperature = 0;
  std::int64_t m_startTime = 0;
  int m_startMilliseconds = 0;
  int m_delay = 0;
  int m_savedDelay = 0;
  int m_count = -1;
  bool m_starting = false;
  bool m_optionA = false, m_optionB = false, m_optionC = false, m_optionD = false;
  bool m_colourFrame = false;
  bool m_settling = false;
  bool m_newWindow = false;
  bool m_fastReadout = false;
  bool m_hasShutter = true;
  bool m_delayActive = false;
  bool m_calibrate = false;
  int m_elapsed = 0;
  int m_mainState = kMainIdle;
  float m_percentPerSecond = 100;
  float m_percentPerDelaySecond = 100;
  bool m_overwrite = false;
  bool m_autosave = false;
  std::string m_title;
  bool m_mainImageReady = false;
  bool m_guiderImageReady = false;
  mutable std::mutex m_lock;
  float m_guideFrameSum = 0;
  int m_guideFrameCount = 0;
  int m_pendingErrorFlags = 0;
  int m_pendingErrorText = 0;
  int m_tricolourPhase = 0;
  bool m_tickRunning = false;

  // Guider.
  int m_guiderState = 0;
  float m_guiderSeconds = 1.0f;
  std::int64_t m_guiderStartTime = 0;
  int m_guiderBinning = 0;
  bool m_exposeOnce = false;
  bool m_calibrateGuider = false;
  bool m_track = false;
  bool m_stopRequested = false;
  bool m_ignoreFrame = false;
  float m_errorX = 0, m_errorY = 0;
  bool m_valuesAreOffsets = false;
  bool m_errorsUpdated = false;
  int m_backlashX = 0, m_backlashY = 0;
  int m_lastDirectionX = 1, m_lastDirectionY = 1;
  std::int64_t m_guiderClockStart = 0;
  int m_guiderElapsed = 0;
  bool m_activeReported = false;
  int m_windowX = 0, m_windowY = 0, m_windowWidth = 0, m_windowHeight = 0;
  float m_guideStarX = 0, m_guideStarY = 0;
  int m_lostCount = 0;
  int m_skipCount = 0;
  std::uint16_t m_peak = 0;
  int m_correctionX = 0, m_correctionY = 0;
  bool m_enableX = false, m_enableY = false;
  float m_rateX = 0, m_rateY = 0;
  float m_angle = 0;
  int m_calMoveX = 1, m_calMoveY = 1;
  int m_calibrationStep = 0;
  float m_calX[5] = {0, 0, 0, 0, 0};
  float m_calY[5] = {0, 0, 0, 0, 0};
  float m_referenceFlux = -3.4028234663852886e38f;
  int m_slewMaxX = 1000, m_slewMaxY = 1000;
  int m_guideMinX = 5, m_guideMinY = 5;
  int m_guideMaxX = 100, m_guideMaxY = 100;
  int m_guideDelay = 0;
  int m_slewDelay = 0;
  GuiderTrackingRecord m_record{};
  OutputHost m_outputHost{*this};
  std::unique_ptr<CGuideOutput> m_guideOutput;
};

// The module's controller: null until the first ShowCCDControl.
CCameraController* Controller();
// Creates the controller (when there is none) and its timer 100 of 50 ms on
// the main window; a refused timer gives the warning "No timers available.
// Please restart windows." with no owner, and the controller stays without a tick.
void CreateCameraController();
void DeleteCameraController();
// Steps run only while this is set (the camera window exists).
void SetControllerTickEnabled(bool enabled);
bool ControllerTickEnabled();
void StopControllerTimer();

// The two module-wide flags of the cover prompts of cameras without a shutter.
bool CameraUncovered();
void ResetCoverPrompt();

}  // namespace zylar::camera
