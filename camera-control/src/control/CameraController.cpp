/*
 * Runs the main camera and the guider as two state machines, stepped by one timer through
 * OnControllerTick. Requests such as StartExposureRequest and StartGuiderRequest only store their
 * parameters and set flags, and the machines act on them in a later tick. Each step returns a
 * status kind, which the ShowMainStatus and ShowGuiderStatus methods turn into text, percentage
 * and button state for the sheet. Finished images pass to the host through two ready flags under
 * m_lock: they are set here before the host is notified and cleared by TakeImageReady. The
 * machines also affect each other, since an active guider lengthens the delay before an exposure
 * and a main readout ends a running guide pulse. The timer has no effect until
 * SetControllerTickEnabled has been called with true.
 */
#include "control/CameraController.h"

#include <QObject>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <memory>

#include "control/Library.h"
#include "framework/Format.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/Timers.h"
#include "host/PlugInCamera.h"
#include "platform/Clock.h"
#include "platform/Trace.h"
#include "settings/DialogSettings.h"

namespace zylar::camera {

namespace zf = zylar::fw;

namespace {

constexpr int kTimerId = 100;
constexpr int kTimerMs = 50;
// The largest float value, which stands for "no temperature" both in m_setTemperature and in the
// image information.
constexpr double kNoTemperature = 3.4028234663852886e38;

// Texts of the library's table.
constexpr int kTextNotAvailable = 3;
constexpr int kTextIdle = 4;
constexpr int kTextExposingLight = 5;
constexpr int kTextDelay = 6;
constexpr int kTextFlushing = 7;
constexpr int kTextReading = 8;
constexpr int kTextNoCamera = 9;
constexpr int kTextExposingAutoDark = 13;
constexpr int kTextExposingDark = 14;
constexpr int kTextExposingBias = 15;
constexpr int kTextExposingFlat = 16;
constexpr int kTextNoTimers = 28;
constexpr int kTextExposingVideo = 30;
constexpr int kTextDownloading = 55;
constexpr int kTextWaitingHost = 69;
constexpr int kTextCameraError = 70;
constexpr int kTextWaitingFilter = 85;
constexpr int kTextAutoguiderError = 89;
constexpr int kTextGuiderImage = 91;
constexpr int kTextCycleComplete = 2801;
constexpr int kTextMoving = 2806;
constexpr int kTextWaitingTrigger = 2840;
constexpr int kTextManualShutter = 3270;
constexpr int kTextCoverCamera = 3271;
constexpr int kTextUncoverCamera = 3272;
constexpr int kTextSettling = 3283;
// ShowMainStatus adds 0, 1 or 2 to this for red, green and blue, so the three texts must keep
// consecutive numbers, 3365 to 3367.
constexpr int kTextExposingRed = 3365;

constexpr const char* kDriverErrorCaption = "Error from Camera Driver";
// A real reference flux is above zero, so this value cannot be mistaken for one. It is only
// assigned, never calculated, which is why AcceptStarFlux can compare it with ==.
constexpr float kNoReferenceFlux = -3.4028234663852886e38f;

std::string Text(int id) { return std::string(zf::LoadText(id, zf::TextTable::Camera)); }

// State that lives outside the controller object, so it survives DeleteCameraController. The field
// uncovered holds what the user was last asked to do with a camera that has no shutter, and
// promptShowing is true while that request is on the screen.
struct Module {
  std::unique_ptr<CCameraController> controller;
  bool tickEnabled = false;
  bool uncovered = true;
  bool promptShowing = false;
};

Module& TheModule() {
  static Module m;
  return m;
}

// The main window handle is the address of its QWidget.
QObject* TimerOwner() { return reinterpret_cast<QWidget*>(MainWindow()); }

void ControllerTimerProc(int) {
  // Deleting the controller does not stop the timer, so a call can arrive with no controller
  // there; both conditions are needed.
  if (TheModule().tickEnabled && TheModule().controller) TheModule().controller->OnControllerTick();
}

// Whole seconds of a millisecond count, at most the largest int.
int WholeSeconds(std::int64_t ms) {
  // The division drops the fraction, so 1999 ms gives 1. A clock that has gone backwards gives 0.
  const std::int64_t s = ms / 1000;
  return s > INT_MAX ? INT_MAX : static_cast<int>(s < 0 ? 0 : s);
}

int Percent(double value) {
  // Written as a negated comparison so that a NaN also gives 0. The upper test on the next line
  // comes before the cast because converting a double beyond the int range is undefined. The
  // result is not held at 100.
  if (!(value > 0)) return 0;
  return value >= 2147483647.0 ? INT_MAX : static_cast<int>(value);
}

}  // namespace

CCameraController* Controller() { return TheModule().controller.get(); }

void CreateCameraController() {
  Module& m = TheModule();
  // A second call keeps the existing controller and does not set the timer again. If setting the
  // timer fails below, the controller stays in place but nothing steps it.
  if (m.controller) return;
  m.controller = std::make_unique<CCameraController>();
  if (zf::SetTimer(TimerOwner(), kTimerId, kTimerMs, &ControllerTimerProc, LibraryAddress()) == 0) {
    // The camera window does not exist yet: the warning has no owner.
    zf::ShowMessageBox(Text(kTextNoTimers), {}, zf::MB_ICONWARNING);
  }
}

void DeleteCameraController() { TheModule().controller.reset(); }

void SetControllerTickEnabled(bool enabled) { TheModule().tickEnabled = enabled; }

bool ControllerTickEnabled() { return TheModule().tickEnabled; }

void StopControllerTimer() {
  // The flag goes first, so a timer call that still arrives does nothing even if there is no owner
  // to kill the timer for.
  TheModule().tickEnabled = false;
  if (QObject* owner = TimerOwner()) zf::KillTimer(owner, kTimerId);
}

bool CameraUncovered() { return TheModule().uncovered; }

void ResetCoverPrompt() {
  // The camera is taken to be uncovered at the start, so a first light frame asks nothing and a
  // first dark frame asks for the cover.
  TheModule().uncovered = true;
  TheModule().promptShowing = false;
}

CCameraController::CCameraController()
    : m_guideOutput(std::make_unique<CGuideOutput>(&m_outputHost, LibraryFolder(),
                                                   ReadProfileText("ASCOMTelescopeName", ""))) {
  Reset();
}

CCameraController::~CCameraController() = default;

// Puts both machines back to idle and their parameters to the start values. It does not abort an
// exposure in the cameras and leaves m_main, m_guider and m_tickRunning as they are.
void CCameraController::Reset() {
  m_startRequested = false;
  m_abortRequested = false;
  m_mainState = kMainIdle;
  m_type = 0;
  m_seconds = 0;
  m_x = m_y = m_width = m_height = m_binX = m_binY = 0;
  m_setTemperature = kNoTemperature;
  m_startTime = 0;
  m_startMilliseconds = 0;
  m_delay = m_savedDelay = 0;
  m_count = -1;
  m_starting = false;
  m_optionA = m_optionB = m_optionC = m_optionD = false;
  m_colourFrame = m_settling = m_newWindow = m_fastReadout = false;
  m_hasShutter = true;
  m_delayActive = m_calibrate = false;
  m_elapsed = 0;
  m_percentPerSecond = m_percentPerDelaySecond = 100;
  m_overwrite = m_autosave = false;
  m_title.clear();
  {
    // In this code m_lock guards just the two image-ready flags; the other fields are used without
    // it.
    std::lock_guard<std::mutex> hold(m_lock);
    m_mainImageReady = m_guiderImageReady = false;
  }
  m_guideFrameSum = 0;
  m_guideFrameCount = 0;
  m_pendingErrorFlags = 0;
  m_pendingErrorText = 0;
  m_tricolourPhase = 0;
  RestartClock();

  m_guiderSeconds = 1.0f;
  m_guiderStartTime = 0;
  m_guiderBinning = 0;
  m_exposeOnce = m_calibrateGuider = m_track = false;
  m_stopRequested = m_ignoreFrame = false;
  m_errorX = m_errorY = 0;
  m_valuesAreOffsets = m_errorsUpdated = false;
  m_backlashX = m_backlashY = 0;
  // Starting from +1 means that a first negative pulse counts as a reversal in MoveTelescope and
  // gets the backlash added, while a first positive pulse does not.
  m_lastDirectionX = m_lastDirectionY = 1;
  m_windowX = m_windowY = m_windowWidth = m_windowHeight = 0;
  m_guideStarX = m_guideStarY = 0;
  m_lostCount = m_skipCount = 0;
  m_peak = 0;
  m_correctionX = m_correctionY = 0;
  m_enableX = m_enableY = false;
  m_rateX = m_rateY = 0;
  m_angle = 0;
  m_calMoveX = m_calMoveY = 1;
  m_calibrationStep = 0;
  for (int i = 0; i < 5; ++i) m_calX[i] = m_calY[i] = 0;
  m_referenceFlux = kNoReferenceFlux;
  m_slewMaxX = m_slewMaxY = 1000;
  m_guideMinX = m_guideMinY = 5;
  m_guideMaxX = m_guideMaxY = 100;
  m_guideDelay = m_slewDelay = 0;
  m_activeReported = false;
  RestartGuiderClock();
  SetGuiderState(0);
}

// Copies the request and the sheet's frame into the fields the main machine reads. Nothing is
// exposed here: StepMainCamera picks up m_startRequested when it is idle and the camera reports no
// busy state.
void CCameraController::StartExposureRequest(const ExposureRequest& r) {
  m_seconds = r.seconds < 0 ? 0.0f : r.seconds;
  m_delay = m_savedDelay = r.delaySeconds;
  m_newWindow = r.newWindow;
  m_fastReadout = r.fastReadout;
  m_autosave = r.autosave;
  m_overwrite = r.overwrite;
  m_colourFrame = r.colourFrame;
  m_optionA = r.optionA;
  m_optionB = r.optionB;
  m_optionC = r.optionC;
  m_optionD = r.optionD && (r.colourFrame || r.type == kExposureTricolour);
  // A negative count means "not given" and leaves the earlier m_count in place.
  if (r.count >= 0) m_count = r.count;

  // StepMainCamera tests the abort flag before anything else, so one left over from an earlier
  // abort would cancel this new request on the next tick.
  m_abortRequested = false;
  CameraInfo info{};
  if (m_main != nullptr) {
    m_main->GetCameraInfo(&info);
    m_hasShutter = info.hasShutter != 0;
  } else {
    m_hasShutter = true;
  }

  // With the guider active, a shorter delay, 0 included, is raised to 5 seconds, and m_settling
  // makes the status say settling instead of delay. m_savedDelay keeps the requested value, which
  // StepMainCamera restores once the host has taken the frame.
  if (IsGuiderActive() && m_delay < 5) {
    m_delay = 5;
    m_settling = true;
  } else {
    m_settling = false;
  }

  ExposureFrame frame;
  if (ICameraSheet* sheet = Sheet()) frame = sheet->GetExposureFrame();
  m_x = frame.x;
  m_y = frame.y;
  m_width = frame.width;
  m_height = frame.height;
  m_binX = frame.binX;
  m_binY = frame.binY;
  m_calibrate = frame.calibrate;
  m_setTemperature = kNoTemperature;

  m_type = r.type;
  // Phases 1, 2 and 3 are the red, green and blue frames of a tricolour series; 0 means that no
  // series is running. A colour frame delivers its colours in one exposure and therefore starts no
  // series.
  m_tricolourPhase = r.type == kExposureTricolour && !r.colourFrame ? 1 : 0;

  // Zero exposures and delays get a fixed 100 to avoid a division by zero. An exposure of 4
  // seconds gives 25 percent for each elapsed second.
  m_percentPerSecond = m_seconds == 0 ? 100.0f : 100.0f / m_seconds;
  m_percentPerDelaySecond = m_delay <= 0 ? 100.0f : 100.0f / static_cast<float>(m_delay);
  m_title = r.title;
  RestartClock();
  m_startRequested = true;
}

// Only records the error, so the disconnection and the message box happen inside the next tick and
// not in the caller. A text of 0 disconnects without a message, and a second error before that
// tick replaces the first one's text.
void CCameraController::PostPlugInError(int textId) {
  m_pendingErrorFlags |= kPendingPlugInError;
  m_pendingErrorText = textId;
}

void CCameraController::OnControllerTick() {
  // A message box of an earlier tick runs its own loop, in which timer
  // calls keep arriving: they must not step the machines meanwhile.
  if (m_tickRunning) return;
  m_tickRunning = true;
  // Clears the flag on leaving the function by whichever way, including an exception. A flag left
  // set would make later ticks return at once and stop both machines.
  struct Finish {
    bool& flag;
    ~Finish() { flag = false; }
  } finish{m_tickRunning};

  if ((m_pendingErrorFlags & kPendingPlugInError) != 0) {
    ICameraSheet* sheet = Sheet();
    // The disconnection comes before the message, so the camera is not left connected while the
    // box waits for the user, and before the machines step, so neither works with the camera
    // first.
    if (m_main != nullptr && sheet != nullptr) sheet->DisconnectMainCamera();
    if (m_pendingErrorText != 0) {
      if (sheet != nullptr) sheet->ResetLastMessage(true);
      ShowLibraryMessage(Text(m_pendingErrorText), kDriverErrorCaption, zf::MB_ICONWARNING);
      m_pendingErrorText = 0;
    }
    m_pendingErrorFlags &= ~kPendingPlugInError;
  }

  // The main machine goes first because StepTracking reads m_mainState to decide whether a guide
  // frame belongs to the main exposure; this way it sees the state of the same tick.
  const int kindMain = StepMainCamera();
  const int kindGuider = StepGuider();
  ShowMainStatus(kindMain);
  ShowGuiderStatus(kindGuider);
  if (m_main != nullptr) m_main->PollCooler(false);
  if (m_guider != nullptr) m_guider->PollCooler(false);
}

int CCameraController::ExposingKind() const {
  switch (m_type) {
    case kExposureLight:
      return zylar::kStatusExposing;
    case kExposureTricolour:
      // Phase 1 gives the red kind, phase 2 the one after it and phase 3 the next, so the three
      // status values must be consecutive. Outside a series the plain exposing kind is used.
      return m_tricolourPhase >= 1 && m_tricolourPhase <= 3 ? kStatusExposingRed + m_tricolourPhase - 1
                                                            : zylar::kStatusExposing;
    case kExposureAutoDark:
    case kExposureAutoDark2:
      return kStatusExposingAutoDark;
    case kExposureBias:
      return kStatusExposingBias;
    case kExposureDark:
      return kStatusExposingDark;
    case kExposureFlat:
      return kStatusExposingFlat;
    case kExposureVideo:
      return kStatusExposingVideo;
    default:
      return -1;
  }
}

// Makes one step of the main exposure and returns the status kind to show. The usual path is idle,
// exposing, waiting for the readout, downloading, waiting for the host and back to idle. Several
// states can pass in one tick when the camera is already idle again.
int CCameraController::StepMainCamera() {
  m_delayActive = false;
  // Handled before the test for a camera, so a pending request is also dropped when no camera is
  // connected; CancelExposure copes with a null m_main.
  if (m_abortRequested) {
    m_abortRequested = false;
    CancelExposure();
    m_mainState = kMainIdle;
  }
  if (m_main == nullptr) return zylar::kStatusNotAvailable;

  const int kind = m_main->GetStatus();
  // In these camera states the machine stays where it is. A start request, for example, waits here
  // until flushing has ended and is not lost.
  if (kind == zylar::kStatusNoCamera || kind == zylar::kStatusNotAvailable || kind == zylar::kStatusFlushing ||
      kind == zylar::kStatusWaitingTrigger || kind == zylar::kStatusWaitingFilter) {
    // The exposure time counts only from the moment the camera really exposes.
    if (m_mainState == kMainExposing && kind != zylar::kStatusNoCamera && kind != zylar::kStatusNotAvailable) {
      RestartClock();
    }
    return kind;
  }

  switch (m_mainState) {
    case kMainIdle: {
      if (!m_startRequested) {
        m_elapsed = 0;
        return zylar::kStatusIdle;
      }
      UpdateElapsed();
      if (m_type < kExposureLight || m_type > kExposureTricolour) {
        // Without clearing the request, an unknown type would be tried again on each following
        // tick.
        m_startRequested = false;
        m_mainState = kMainIdle;
        return zylar::kStatusNotAvailable;
      }
      if (m_type == kExposureLight || m_type == kExposureTricolour) {
        // The request stays set during the delay, so each tick comes back here until enough whole
        // seconds have passed. A delay of 5 ends on the first tick at or after 5000 ms on the
        // clock StartExposureRequest started.
        if (m_delay > 0 && m_elapsed < m_delay) {
          m_delayActive = true;
          return kStatusDelay;
        }
        m_delay = 0;
      }
      if (!m_hasShutter) {
        const bool wantUncovered = m_type == kExposureLight || m_type == kExposureTricolour || m_type == kExposureFlat;
        Module& module = TheModule();
        if (module.promptShowing) return kStatusCoverPrompt;
        // A camera without a shutter needs the user to cover or uncover it, but only when the
        // wanted state differs from the last one asked for. For light, dark, dark, light the box
        // appears before the first dark and before the last light. It holds up the tick, so the
        // exposure starts only after it has been closed.
        if (module.uncovered != wantUncovered) {
          module.promptShowing = true;
          module.uncovered = wantUncovered;
          if (ICameraSheet* sheet = Sheet()) sheet->Show(true);
          ShowWarning(Text(wantUncovered ? kTextUncoverCamera : kTextCoverCamera));
          module.promptShowing = false;
        }
      }
      int result = zylar::kStatusNotAvailable;
      bool openShutter = false;
      switch (m_type) {
        case kExposureLight:
        case kExposureTricolour:
          result = ExposingKind();
          openShutter = true;
          break;
        case kExposureAutoDark:
        case kExposureAutoDark2:
          result = kStatusExposingAutoDark;
          break;
        case kExposureBias:
          result = kStatusExposingBias;
          // A bias frame has no exposure time, whatever the request asked for.
          m_seconds = 0;
          break;
        case kExposureDark:
          result = kStatusExposingDark;
          break;
        case kExposureFlat:
          result = kStatusExposingFlat;
          openShutter = true;
          break;
        default:
          break;
      }
      // The guide frame totals behind TrackingSeconds cover one main exposure, so they start again
      // with each one.
      m_guideFrameSum = 0;
      m_guideFrameCount = 0;
      m_startRequested = false;
      if (BeginExposure(openShutter)) {
        m_mainState = kMainExposing;
        return result;
      }
      m_mainState = kMainIdle;
      return zylar::kStatusNotAvailable;
    }

    case kMainExposing:
      if (kind == zylar::kStatusExposing) {
        UpdateElapsed();
        const int exposing = ExposingKind();
        if (exposing < 0) {
          m_mainState = kMainIdle;
          return zylar::kStatusNotAvailable;
        }
        return exposing;
      }
      // The camera has stopped reporting an exposure. Falling through lets the readout start in
      // this same tick if the camera is already idle, and otherwise the next state goes on waiting
      // for it.
      m_mainState = kMainWaitReadout;
      [[fallthrough]];

    case kMainWaitReadout:
      IgnoreGuideFrame();
      if (kind != zylar::kStatusIdle) return kind;
      m_mainState = kMainDownload;
      [[fallthrough]];

    case kMainDownload: {
      m_elapsed = static_cast<int>(m_seconds);
      // ReadOut runs inside this tick, and no other status is sent until it returns. The status
      // and the page are therefore brought up to date first, and the pulse is ended so that it
      // does not run on unattended.
      ShowMainStatus(zylar::kStatusDownloading);
      if (m_guideOutput != nullptr) m_guideOutput->IsReady();
      MoveTelescope(0, 0, 0);
      if (ICameraSheet* sheet = Sheet()) sheet->RepaintActivePage();
      const int code = m_main->ReadOut();
      if (code != 0) {
        CancelExposure();
        m_mainState = kMainIdle;
        ShowCameraError(code);
        return zylar::kStatusNotAvailable;
      }
      switch (m_type) {
        case kExposureLight:
        case kExposureTricolour:
        case kExposureBias:
        case kExposureDark:
        case kExposureFlat: {
          m_mainState = kMainWaitHost;
          if (ICameraSheet* sheet = Sheet()) sheet->ResetStarLine();
          // The flag must be set before the notification: a host that reacts at once by taking the
          // image has to find it ready.
          SetImageReady(false);
          // Green and blue frames go into the image the red frame has already opened, so they are
          // reported as updates even when a new window was asked for.
          const bool update = !m_newWindow || (m_type == kExposureTricolour && m_tricolourPhase >= 2);
          NotifyHost(update ? CCDNOTIFY_IMAGE_UPDATE : CCDNOTIFY_IMAGE_NEW, 0);
          return kStatusWaitingHost;
        }
        // These frames are not announced to the host, so there is nothing to wait for and the
        // machine is idle again at once.
        case kExposureAutoDark:
        case kExposureAutoDark2:
        case kExposureVideo:
          m_mainState = kMainIdle;
          return zylar::kStatusIdle;
        default:
          m_mainState = kMainIdle;
          return zylar::kStatusNotAvailable;
      }
    }

    case kMainWaitHost: {
      bool ready;
      {
        // The flag is copied and the lock released before NotifyHost. TakeImageReady locks the
        // same mutex, so a host calling it from within the notification would otherwise block for
        // good.
        std::lock_guard<std::mutex> hold(m_lock);
        ready = m_mainImageReady;
      }
      if (ready) {
        const bool update = !m_newWindow || (m_type == kExposureTricolour && m_tricolourPhase >= 2);
        // Until the host takes the image, the notification is repeated on each tick and no new
        // exposure starts.
        NotifyHost(update ? CCDNOTIFY_IMAGE_UPDATE : CCDNOTIFY_IMAGE_NEW, 0);
        return kStatusWaitingHost;
      }
      bool followUp = false;
      if (m_colourFrame) {
        m_tricolourPhase = 0;
      } else if (m_type == kExposureTricolour) {
        // The phase moves on only after the host has taken the frame, because GetMainImageInfo
        // derives title and autosave from it. Phase 1 becomes 2 and phase 2 becomes 3, each with a
        // new start request. Phase 3 goes back to 1 without one, which ends the series.
        followUp = m_tricolourPhase == 1 || m_tricolourPhase == 2;
        m_tricolourPhase = m_tricolourPhase >= 3 ? 1 : m_tricolourPhase + 1;
      }
      if (followUp) m_startRequested = true;
      // The delay was set to 0 when it ran out. Restoring it and restarting the clock makes the
      // next frame of a series wait again, counted from here.
      m_delay = m_savedDelay;
      RestartClock();
      m_mainState = kMainIdle;
      return zylar::kStatusIdle;
    }

    default:
      m_mainState = kMainIdle;
      return zylar::kStatusNotAvailable;
  }
}

// Records the wall-clock start and starts the camera; m_main must not be null. The time is taken
// before the call, so it does not include however long StartExposure takes. On failure the whole
// sequence is cancelled before the error is shown, and the result is false.
bool CCameraController::BeginExposure(bool openShutter) {
  RestartClock();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  m_startTime = ms / 1000;
  // The start is split into whole seconds and a rest: 1234567 ms becomes 1234 and 567.
  m_startMilliseconds = static_cast<int>(ms % 1000);
  m_starting = true;
  const int code = m_main->StartExposure(m_seconds, m_x, m_y, m_width, m_height, m_binX, m_binY, openShutter,
                                         m_fastReadout, false);
  m_starting = false;
  if (code != 0) {
    CancelExposure();
    ShowCameraError(code);
    return false;
  }
  return true;
}

// Drops the start request, the delay, the rest of a tricolour series and an image the host has not
// yet taken, then aborts the camera. Setting the phase to 0 is what keeps further colour frames
// from following. It serves the abort request as well as a failed start or readout.
void CCameraController::CancelExposure() {
  m_startRequested = false;
  m_delay = 0;
  m_tricolourPhase = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_mainImageReady = false;
  }
  if (m_main != nullptr) m_main->AbortExposure();
  m_mainState = kMainIdle;
}

// Tells the host at once but leaves the real work to the next tick, where StepMainCamera calls
// CancelExposure. The exposure can therefore still be running when the host hears of the abort.
void CCameraController::AbortSequence() {
  if (m_main != nullptr) m_main->GetStatus();
  m_abortRequested = true;
  NotifyHost(CCDNOTIFY_ABORTED, 0);
}

int CCameraController::ShowWarning(const std::string& text, const std::string& caption) {
  return ShowLibraryMessage(text, caption, zf::MB_ICONWARNING);
}

void CCameraController::ShowCameraError(int code) {
  if (ICameraSheet* sheet = Sheet()) sheet->Show(true);
  ShowWarning(zf::FormatPrintf(Text(kTextCameraError), code));
}

// Turns a status kind into the sheet's report. The button state is 0 when idle, 2 when there is no
// usable camera and 1 while something is going on.
void CCameraController::ShowMainStatus(int kind) {
  MainStatusReport r;
  r.kind = kind;
  r.exposureSeconds = m_seconds;
  r.elapsedSeconds = m_elapsed;
  r.delaySeconds = static_cast<float>(m_delay);
  r.shutterOpen = m_main != nullptr && m_main->IsShutterOpen();
  r.buttonState = 1;
  const bool tricolour = m_type == kExposureTricolour && m_tricolourPhase > 0;
  const int phase = m_tricolourPhase;
  // The exposing kinds show the elapsed time held at the exposure.
  const auto exposingPercent = [&] {
    // Also writes r.elapsedSeconds, so it has to be called in each exposing case. For a 4 second
    // exposure, 3 elapsed seconds give 75, and 6 are held at 4 and give 100.
    const double shown = std::min<double>(m_elapsed, m_seconds);
    r.elapsedSeconds = static_cast<int>(shown);
    return static_cast<double>(r.elapsedSeconds) * m_percentPerSecond;
  };
  switch (kind) {
    case zylar::kStatusNoCamera:
      r.textId = kTextNoCamera;
      r.buttonState = 2;
      break;
    case zylar::kStatusIdle:
      r.textId = kTextIdle;
      // Between two frames of a series the machine is idle for a moment. Showing the finished
      // share, 33 before green and 66 before blue, and keeping the button state at 1 makes the
      // series look like one running job.
      if (m_type == kExposureTricolour && m_startRequested && phase > 1) {
        r.percent = Percent((phase - 1) * 100.0 / 3);
        r.buttonState = 1;
      } else {
        r.buttonState = 0;
      }
      break;
    case zylar::kStatusExposing:
      r.percent = Percent(exposingPercent());
      // The camera can go on reporting an exposure after the time is up; the text then changes to
      // reading.
      r.textId = m_elapsed > m_seconds ? kTextReading : kTextExposingLight;
      break;
    case zylar::kStatusReading:
    case zylar::kStatusDownloading:
      r.textId = kind == zylar::kStatusReading ? kTextReading : kTextDownloading;
      r.percent = tricolour ? Percent(phase * 100.0 / 3) : 100;
      break;
    case zylar::kStatusFlushing:
      r.textId = kTextFlushing;
      break;
    case zylar::kStatusWaitingTrigger:
      r.textId = kTextWaitingTrigger;
      break;
    case kStatusWaitingHost:
      r.textId = kTextWaitingHost;
      r.percent = tricolour ? Percent(phase * 100.0 / 3) : 0;
      break;
    case kStatusDelay: {
      r.textId = m_settling ? kTextSettling : kTextDelay;
      const int shown = std::min(m_elapsed, m_delay);
      r.elapsedSeconds = shown;
      // Five seconds of delay count 20 percent each, so 3 elapsed seconds show 60.
      r.percent = Percent(static_cast<double>(shown) * m_percentPerDelaySecond);
      break;
    }
    case kStatusExposingAutoDark:
    case kStatusExposingBias:
    case kStatusExposingDark:
    case kStatusExposingFlat:
    case kStatusExposingVideo:
      r.percent = Percent(exposingPercent());
      r.textId = kind == kStatusExposingAutoDark ? kTextExposingAutoDark
                 : kind == kStatusExposingBias   ? kTextExposingBias
                 : kind == kStatusExposingDark   ? kTextExposingDark
                 : kind == kStatusExposingFlat   ? kTextExposingFlat
                                                 : kTextExposingVideo;
      break;
    case zylar::kStatusWaitingFilter:
      r.textId = kTextWaitingFilter;
      // Counts only the frames finished before this one: 0 in phase 1, 33 in phase 2 and 66 in
      // phase 3.
      r.percent = tricolour ? Percent((phase * 100.0 - 100) / 3) : 0;
      break;
    case kStatusCoverPrompt:
      r.textId = kTextManualShutter;
      break;
    case kStatusExposingRed:
    case kStatusExposingGreen:
    case kStatusExposingBlue: {
      const int colour = kind - kStatusExposingRed;
      r.textId = kTextExposingRed + colour;
      // Each colour fills a third of the bar. Green at half its exposure gives 50 / 3 + 33, shown
      // as 49.
      r.percent = Percent(exposingPercent() / 3 + colour * 33);
      break;
    }
    default:
      r.textId = kTextNotAvailable;
      r.buttonState = 2;
      break;
  }
  if (ICameraSheet* sheet = Sheet()) sheet->ShowMainStatus(r);
}

// Reads and clears the flag under one lock, so each finished frame is given to one caller only.
// Clearing it is also what lets the machine leave its wait for the host.
bool CCameraController::TakeImageReady(bool guider) {
  std::lock_guard<std::mutex> hold(m_lock);
  bool& flag = guider ? m_guiderImageReady : m_mainImageReady;
  const bool was = flag;
  flag = false;
  return was;
}

void CCameraController::SetImageReady(bool guider) {
  std::lock_guard<std::mutex> hold(m_lock);
  (guider ? m_guiderImageReady : m_mainImageReady) = true;
}

// The mean exposure time of the guide frames measured during the main exposure: three frames of 2
// seconds give 2. Without guide frames the result is 0, which also avoids the division by zero.
double CCameraController::TrackingSeconds() const {
  return m_guideFrameCount > 0 ? static_cast<double>(m_guideFrameSum) / m_guideFrameCount : 0.0;
}

// Describes the current image for the host. It has to be asked before the tick that follows
// TakeImageReady, because that tick may advance the tricolour phase used below.
void CCameraController::GetMainImageInfo(MainImageInfo* info) {
  info->startTime = m_startTime;
  info->startMilliseconds = -1;
  info->exposureSeconds = m_seconds;
  info->darkSeconds = 0;
  info->pixelWidth = info->pixelHeight = 0;
  if (m_main != nullptr) m_main->GetPixelSize(&info->pixelWidth, &info->pixelHeight, true);
  info->setTemperature = kNoTemperature;
  info->ccdTemperature = kNoTemperature;
  info->title = m_title;
  // The suffix names the colours the image holds so far. After the third frame it is complete and
  // keeps the plain title.
  if (m_tricolourPhase == 1) info->title += " (R)";
  if (m_tricolourPhase == 2) info->title += " (R+G)";
  info->optionA = m_optionA ? 1 : 0;
  info->optionC = m_optionC && (m_type == kExposureLight || m_type == kExposureTricolour) ? 1 : 0;
  const std::int32_t caps = m_main != nullptr ? m_main->Capabilities() : 0;
  info->rawColor = (m_colourFrame && (caps & PLUGCAP_COLOR_SENSOR) != 0) || (caps & PLUGCAP_COLOR_PLANES) != 0;
  info->reservedFlag = 0;
  if (info->rawColor || m_type == kExposureTricolour) {
    info->optionB = m_optionB ? 1 : 0;
    info->optionD = m_optionD ? 1 : 0;
  } else {
    info->optionB = info->optionD = 0;
  }
  if (m_autosave) {
    // A tricolour image is saved only with its third frame; the first two would be incomplete.
    info->autoSave = m_type != kExposureTricolour || m_tricolourPhase == 3;
    info->overwrite = m_overwrite;
  } else {
    info->autoSave = info->overwrite = false;
  }
}

void CCameraController::RestartClock() {
  m_clockStart = zylar::platform::CurrentClock().NowMs();
  m_elapsed = 0;
}

void CCameraController::UpdateElapsed() {
  m_elapsed = WholeSeconds(zylar::platform::CurrentClock().NowMs() - m_clockStart);
}

// ---------------------------------------------------------------------------
// The guider machine. Single frames (state 2, handed over in state 3) come
// from the Expose mode or request 12; calibration (state 4) moves the mount
// along each axis and measures the star; tracking (state 5) measures each
// frame and sends the X correction (state 6) and the Y correction (state 7),
// each followed by the guide output's settle time.

namespace {

constexpr int kTextRelayFailed = 3430;  // "Failed to activate guider relay."

std::int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool CCameraController::OutputHost::GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) {
  ICameraSheet* sheet = Sheet();
  return sheet != nullptr && sheet->HasGuidePage() && sheet->GetEnabledOutputs(plusX, plusY, minusX, minusY);
}

bool CCameraController::OutputHost::HasGuideCamera() { return m_c.m_guider != nullptr; }

int CCameraController::OutputHost::PulseGuideCamera(int x, int y) {
  return m_c.m_guider != nullptr ? m_c.m_guider->PulseGuide(x, y) : -1;
}

bool CCameraController::OutputHost::IsGuideCameraPulseDone() {
  // Without a guide camera there is no pulse to wait for, so it counts as done and a wait on it
  // can end.
  return m_c.m_guider == nullptr || m_c.m_guider->IsPulseGuideDone();
}

void CCameraController::SetGuiderState(int state) { m_guiderState = state; }

void CCameraController::RestartGuiderClock() {
  m_guiderClockStart = zylar::platform::CurrentClock().NowMs();
  m_guiderElapsed = 0;
}

// A missing guide output counts as ready, because the calibration and correction states would
// otherwise wait for ever.
bool CCameraController::GuideOutputReady() { return m_guideOutput == nullptr || m_guideOutput->IsReady(); }

bool CCameraController::OpenGuideOutput(int kind, int port) {
  return m_guideOutput != nullptr && m_guideOutput->OpenGuideOutput(kind, port);
}

bool CCameraController::IsAscomAvailable() const {
  return m_guideOutput != nullptr && m_guideOutput->IsAscomAvailable();
}

void CCameraController::SetGuideLimits(int guideMinX, int guideMaxX, int guideMinY, int guideMaxY, int slewMaxX,
                                       int slewMaxY, int guideDelay, int slewDelay) {
  m_guideMinX = guideMinX;
  m_guideMaxX = guideMaxX;
  m_guideMinY = guideMinY;
  m_guideMaxY = guideMaxY;
  m_slewMaxX = slewMaxX;
  m_slewMaxY = slewMaxY;
  m_guideDelay = guideDelay;
  m_slewDelay = slewDelay;
}

void CCameraController::SetGuideParameters(bool enableX, bool enableY, float rateX, float rateY,
                                           float angleRadians) {
  m_enableX = enableX;
  m_enableY = enableY;
  m_rateX = rateX;
  m_rateY = rateY;
  m_angle = angleRadians;
}

// Takes the current settings from the guide page. Without a sheet, without the page or when the
// page returns false, the earlier values stay in force.
void CCameraController::RefreshGuideParameters(int flags) {
  ICameraSheet* sheet = Sheet();
  if (sheet == nullptr || !sheet->HasGuidePage()) return;
  GuideParameters p;
  if (!sheet->GetGuideParameters(flags, &p)) return;
  m_enableX = p.enableX;
  m_enableY = p.enableY;
  // These two fields carry the backlash that MoveTelescope adds when an axis changes direction.
  m_backlashX = p.reserved1;
  m_backlashY = p.reserved2;
  m_rateX = p.xRate;
  m_rateY = p.yRate;
  m_angle = p.angleRadians;
  m_calMoveX = p.xCalibrationTime;
  m_calMoveY = p.yCalibrationTime;
}

// Stores the request for StepGuider, which acts on it once the guider machine is in state 0.
// Without a guide camera the request is dropped silently.
void CCameraController::StartGuiderRequest(const GuiderRequest& r) {
  if (m_guider == nullptr) return;
  CameraInfo info{};
  m_guider->GetCameraInfo(&info);
  m_guiderSeconds = r.seconds;
  m_exposeOnce = r.exposeOnce;
  m_calibrateGuider = r.calibrate;
  m_track = r.track;
  m_guiderBinning = r.binning;
  m_windowX = r.x;
  m_windowY = r.y;
  m_windowWidth = r.width;
  m_windowHeight = r.height;
  m_guideStarX = r.starX;
  m_guideStarY = r.starY;
  m_lostCount = 0;
  m_skipCount = 0;
  m_peak = 0;
  if (r.track || r.calibrate) RefreshGuideParameters(0);
  if (r.calibrate) {
    m_calibrationStep = 0;
    for (int i = 0; i < 5; ++i) m_calX[i] = m_calY[i] = 0;
  } else if (r.track) {
    // Each tracking run takes its reference from its own first frame with a star, since another
    // star or exposure time would give a different flux.
    m_referenceFlux = kNoReferenceFlux;
  }
  RestartGuiderClock();
}

// Clears the modes and ends the pulse, but leaves aborting the camera to the next StepGuider
// through m_stopRequested. AbortGuider, in contrast, aborts the exposure and returns to state 0 at
// once.
void CCameraController::StopGuider() {
  m_exposeOnce = m_calibrateGuider = m_track = false;
  m_lostCount = 0;
  m_stopRequested = true;
  MoveTelescope(0, 0, 0);
  if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_STOPPED, nullptr);
}

void CCameraController::AbortGuider() {
  m_exposeOnce = m_calibrateGuider = m_track = false;
  m_stopRequested = true;
  if (m_guider != nullptr) m_guider->AbortExposure();
  MoveTelescope(0, 0, 0);
  SetGuiderState(0);
  if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_STOPPED, nullptr);
}

bool CCameraController::BeginGuiderExposure(bool openShutter, bool guiderFlag) {
  m_ignoreFrame = false;
  m_guiderStartTime = WallSeconds();
  const int code = m_guider->StartExposure(m_guiderSeconds, m_windowX, m_windowY, m_windowWidth, m_windowHeight,
                                           m_guiderBinning, m_guiderBinning, openShutter, false, guiderFlag);
  if (code == 0) return true;
  // The guider is stopped before the box opens, so the failed start is not repeated while the user
  // reads the message or afterwards.
  StopGuider();
  if (ICameraSheet* sheet = Sheet()) sheet->Show(true);
  ShowWarning(zf::FormatPrintf(Text(kTextAutoguiderError), code));
  return false;
}

// Enters state 2 without calling StartExposure, as if the exposure had already begun, so the
// following ticks wait for the frame and read it. Time and binning come from the plug-in in the
// long form and are 0 otherwise. It is refused unless the guider machine is in state 0.
bool CCameraController::StartGuiderExposures() {
  if (m_guider == nullptr || m_guider->PlugIn() == nullptr || m_guiderState != 0) return false;
  GuideExposureSettings settings{};
  if (m_guider->IsLongForm()) m_guider->PlugIn()->GetGuideExposureSettings(&settings);
  m_guiderSeconds = static_cast<float>(settings.exposureSeconds);
  m_guiderBinning = settings.binning;
  m_guiderStartTime = settings.startTime;
  m_ignoreFrame = false;
  RestartGuiderClock();
  SetGuiderState(2);
  return true;
}

void CCameraController::GetGuiderImageInfo(std::int64_t* startTime, double* exposureSeconds,
                                           std::string* title) const {
  *startTime = m_guiderStartTime;
  *exposureSeconds = m_guiderSeconds;
  *title = Text(kTextGuiderImage);
}

// Returns -1 when a frame has been read and otherwise the status kind to show, so callers return
// at once on a result of 0 or more. On a readout error AbortGuider has already put the machine
// back to state 0.
int CCameraController::ReadGuiderFrame(int kind) {
  if (kind == zylar::kStatusExposing || kind == zylar::kStatusReading) return kind;
  ShowGuiderStatus(zylar::kStatusDownloading);
  if (ICameraSheet* sheet = Sheet()) sheet->RepaintActivePage();
  const int code = m_guider->ReadOut();
  if (code == 0) return -1;
  AbortGuider();
  if (ICameraSheet* sheet = Sheet()) sheet->Show(true);
  ShowWarning(zf::FormatPrintf(Text(kTextAutoguiderError), code));
  return zylar::kStatusNotAvailable;
}

// Calibration and the guide watch go on without waiting for the host to clear this flag; only
// state 3 waits.
void CCameraController::GuiderImageForHost() {
  SetImageReady(true);
  NotifyHost(CCDNOTIFY_GUIDER_IMAGE, 0);
}

void CCameraController::MeasureGuideStar(float* x, float* y, bool first) {
  *x = m_guideStarX;
  *y = m_guideStarY;
  // Chip 1 is selected just for the measurement. Going back to 0 matters because exposures and
  // readouts make no selection of their own here.
  m_guider->SelectChip(1);
  m_guider->TrackStar(x, y, first);
  m_guider->SelectChip(0);
}

void CCameraController::NotifyCalibration() {
  float positions[10];
  for (int i = 0; i < 5; ++i) {
    // The five X positions come first and the five Y positions after them, so point 2 is found at
    // 2 and 7. The array is local and valid only during the call.
    positions[i] = m_calX[i];
    positions[5 + i] = m_calY[i];
  }
  if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_CALIBRATION, positions);
}

void CCameraController::FinishGuiderCalibration() {
  // Step, flag and state are cleared before the sheet is called; a flag still set would start a
  // new calibration from state 0.
  m_calibrationStep = 0;
  m_calibrateGuider = false;
  SetGuiderState(0);
  ICameraSheet* sheet = Sheet();
  if (sheet != nullptr && sheet->HasGuidePage()) sheet->FinishCalibration(m_calX, m_calY);
}

// Makes one step of the calibration. Even steps read a frame and measure the star, and odd steps
// start the next exposure once the mount has come to rest. Steps 0, 2, 4, 6 and 8 measure the
// start, X out, X back, Y out and Y back. With Y off it ends after step 4.
int CCameraController::StepCalibration(int kind) {
  if (!GuideOutputReady()) return kStatusTelescopeMoving;
  const int step = m_calibrationStep;
  if (step % 2 == 1) {  // 1, 3, 5, 7: the frame after a move
    if (!BeginGuiderExposure(true, false)) return zylar::kStatusNotAvailable;
    RestartGuiderClock();
    ++m_calibrationStep;
    return zylar::kStatusExposing;
  }
  const int read = ReadGuiderFrame(kind);
  if (read >= 0) return read;
  GuiderImageForHost();
  // The even steps 0, 2, 4, 6 and 8 fill places 0 to 4 of m_calX and m_calY.
  const int slot = step == 0 ? 0 : step == 2 ? 1 : step == 4 ? 2 : step == 6 ? 3 : 4;
  MeasureGuideStar(&m_calX[slot], &m_calY[slot], step == 0);
  NotifyCalibration();
  switch (step) {
    case 0:
      m_errorX = m_calX[0];
      m_errorY = m_calY[0];
      // During calibration the reported values are star positions; MeasureAndCorrect sets the flag
      // again when they become offsets from the guide star.
      m_valuesAreOffsets = false;
      m_errorsUpdated = true;
      if (m_enableX) {
        MoveTelescope(m_calMoveX, 0, m_guideDelay);
        m_calibrationStep = 1;
      } else {
        // Without X the start is the first Y position and X stays 0.
        m_calX[2] = m_calX[0];
        m_calY[2] = m_calY[0];
        m_calX[0] = m_calY[0] = 0;
        MoveTelescope(0, m_calMoveY, m_guideDelay);
        // Jumping to step 5 skips the X moves, and the Y measurements still land in places 3 and
        // 4, after the start copied to place 2.
        m_calibrationStep = 5;
      }
      return kStatusTelescopeMoving;
    case 2:
      m_errorX = m_calX[1];
      m_errorY = m_calY[1];
      m_errorsUpdated = true;
      // The opposite pulse brings the star back towards its start, so the Y part begins near the
      // same place.
      MoveTelescope(-m_calMoveX, 0, m_guideDelay);
      m_calibrationStep = 3;
      return kStatusTelescopeMoving;
    case 4:
      if (m_enableY) {
        MoveTelescope(0, m_calMoveY, m_guideDelay);
        m_calibrationStep = 5;
        return kStatusTelescopeMoving;
      }
      FinishGuiderCalibration();
      return zylar::kStatusIdle;
    case 6:
      MoveTelescope(0, -m_calMoveY, m_guideDelay);
      m_calibrationStep = 7;
      return kStatusTelescopeMoving;
    default:
      FinishGuiderCalibration();
      return zylar::kStatusIdle;
  }
}

bool CCameraController::AcceptStarFlux(float flux, float* referenceFlux) {
  if (*referenceFlux == kNoReferenceFlux) {
    // The reference comes only from a frame that holds a star: a frame
    // without one is lost and the next is asked again.
    if (!(flux > 0)) return false;
    *referenceFlux = flux;
    return true;
  }
  // Wide limits allow for thin cloud and seeing but catch a lost star or a wrong object: a
  // reference of 1000 accepts 30 to 50000. The reference is not adjusted by later frames, and a
  // NaN fails both comparisons.
  return flux <= 50 * *referenceFlux && flux >= 0.03f * *referenceFlux;
}

// Measures the frame just read and works out the correction. When the flux is refused it returns
// false before touching the errors or the correction, so the caller must not use them for this
// frame.
bool CCameraController::MeasureAndCorrect() {
  float x = 0, y = 0, flux = 0;
  std::uint16_t peak = 0;
  m_guider->SelectChip(1);
  m_guider->MeasureGuideFrame(&x, &y, &flux, &peak);
  m_guider->SelectChip(0);
  if (!AcceptStarFlux(flux, &m_referenceFlux)) return false;
  // Read again for each accepted frame, so a change on the guide page takes effect with the next
  // correction.
  RefreshGuideParameters(2);
  m_peak = peak;
  m_valuesAreOffsets = true;
  m_errorsUpdated = true;
  m_errorX = x - m_guideStarX;
  m_errorY = y - m_guideStarY;
  ComputeGuideCorrection(m_errorX, m_errorY, m_guideMaxX, m_guideMaxY);
  return true;
}

// Rotates the star's error by m_angle onto the mount's axes, multiplies by the rates and applies
// the limits. With angle 0, rate 30, minimum 5 and maximum 100, an error of 2.5 gives 75, an error
// of 5 gives 150 and is cut to 100, and 0.1 gives 3, which is dropped as too small.
void CCameraController::ComputeGuideCorrection(float errorX, float errorY, int maxX, int maxY) {
  m_correctionX = m_correctionY = 0;
  const double c = std::cos(static_cast<double>(m_angle));
  const double s = std::sin(static_cast<double>(m_angle));
  const double rotatedX = c * errorX - s * errorY;
  const double rotatedY = s * errorX + c * errorY;
  if (m_rateX == 0) m_enableX = false;
  if (m_rateY == 0) m_enableY = false;
  // Beyond 32767 (or no number at all) a correction is not trusted: none.
  const auto raw = [](double v) { return std::isfinite(v) && std::fabs(v) <= 32767.0 ? v : 0.0; };
  const double rawX = raw(rotatedX * m_rateX);
  const double rawY = raw(rotatedY * m_rateY);
  if (m_enableX) m_correctionX = static_cast<int>(std::trunc(rawX));
  if (m_enableY) m_correctionY = static_cast<int>(std::trunc(rawY));
  if (std::abs(m_correctionX) < m_guideMinX) m_correctionX = 0;
  if (std::abs(m_correctionY) < m_guideMinY) m_correctionY = 0;
  // The absolute value keeps the lower bound from exceeding the upper one if a maximum is
  // negative; std::clamp is undefined in that case.
  m_correctionX = std::clamp(m_correctionX, -std::abs(maxX), std::abs(maxX));
  m_correctionY = std::clamp(m_correctionY, -std::abs(maxY), std::abs(maxY));
}

int CCameraController::StepTracking(int kind) {
  const int read = ReadGuiderFrame(kind);
  if (read >= 0) return read;
  // The frame had to be read out to free the camera, but it is not measured and sends no
  // correction.
  if (m_ignoreFrame) {
    SetGuiderState(0);
    return kStatusCycleComplete;
  }
  // Only frames that finish while the main camera is exposing count towards its tracking time.
  if (m_mainState == kMainExposing) {
    m_guideFrameSum += m_guiderSeconds;
    ++m_guideFrameCount;
  }
  ICameraSheet* sheet = Sheet();
  if (sheet != nullptr && sheet->HasGuidePage() && sheet->IsGuideWatchOn()) GuiderImageForHost();
  // Starts afresh for each frame, so after a lost star the host receives the time without the
  // previous frame's errors and corrections.
  m_record = GuiderTrackingRecord{};
  m_record.time = static_cast<std::int32_t>(WallSeconds());
  if (MeasureAndCorrect()) {
    m_lostCount = 0;
    m_record.errorX = m_errorX;
    m_record.errorY = m_errorY;
    // Window origin, guide star position in the window and offset add up to the star's place: 100
    // + 16 + 0.5 gives 116.5.
    m_record.starX = static_cast<float>(m_windowX) + m_guideStarX + m_errorX;
    m_record.starY = static_cast<float>(m_windowY) + m_guideStarY + m_errorY;
    m_record.correctionX = m_correctionX;
    m_record.correctionY = m_correctionY;
    m_record.peak = m_peak;
    if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_TRACKING, &m_record);
    // The axes are moved one after the other. With an X correction, state 6 sends Y later; without
    // one, Y is sent directly.
    if (m_correctionX != 0) {
      MoveTelescope(m_correctionX, 0, m_guideDelay);
      SetGuiderState(6);
      return kStatusTelescopeMoving;
    }
    if (m_correctionY != 0) {
      MoveTelescope(0, m_correctionY, m_guideDelay);
      SetGuiderState(7);
      return kStatusTelescopeMoving;
    }
    SetGuiderState(0);
    return kStatusCycleComplete;
  }
  if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_TRACKING, &m_record);
  SetGuiderState(0);
  // The beep sounds on every fourth lost frame in a row, since an accepted frame sets the count
  // back to 0.
  if (++m_lostCount >= 4) {
    m_lostCount = 0;
    zf::MessageBeep(zf::MB_ICONWARNING);
  }
  // State 0 uses up this count, one per tick, so the star-lost status stays visible for two more
  // ticks before the next exposure.
  m_skipCount = 2;
  m_errorX = m_errorY = 0;
  m_errorsUpdated = true;
  return kStatusStarLost;
}

// Makes one step of the guider and returns the status kind to show. State 0 chooses the next job,
// 2 and 3 handle a single frame, 4 the calibration, 5 a tracking frame, and 6 and 7 wait for the X
// and Y corrections.
int CCameraController::StepGuider() {
  if (m_guider == nullptr) return zylar::kStatusNotAvailable;
  const int kind = m_guider->GetStatus();
  if (kind == zylar::kStatusNoCamera || kind == zylar::kStatusNotAvailable || kind == zylar::kStatusFlushing ||
      kind == zylar::kStatusWaitingTrigger) {
    return kind;
  }
  // Reached only when the camera is present and not flushing or waiting for a trigger; until then
  // the stop request stays pending.
  if (m_stopRequested) {
    m_stopRequested = false;
    m_exposeOnce = m_calibrateGuider = m_track = false;
    m_guider->AbortExposure();
    SetGuiderState(0);
    return zylar::kStatusIdle;
  }
  switch (m_guiderState) {
    case 0:
      if (m_skipCount > 0) {
        --m_skipCount;
        m_errorX = m_errorY = 0;
        return kStatusStarLost;
      }
      // A single frame goes before calibration, and calibration before tracking. The flag is
      // cleared before the start so that one request gives one frame.
      if (m_exposeOnce) {
        m_exposeOnce = false;
        if (!BeginGuiderExposure(true, false)) return zylar::kStatusNotAvailable;
        RestartGuiderClock();
        SetGuiderState(2);
        return zylar::kStatusExposing;
      }
      if (m_calibrateGuider) {
        if (!BeginGuiderExposure(true, false)) return zylar::kStatusNotAvailable;
        RestartGuiderClock();
        SetGuiderState(4);
        return zylar::kStatusExposing;
      }
      if (m_track) {
        // An exposure begun while the mount is still moving or settling would blur the star and
        // falsify the measurement.
        if (!GuideOutputReady()) return kStatusTelescopeMoving;
        m_calibrationStep = 0;
        if (!BeginGuiderExposure(true, true)) return zylar::kStatusNotAvailable;
        RestartGuiderClock();
        SetGuiderState(5);
        return zylar::kStatusExposing;
      }
      return kind;
    case 2: {
      const int read = ReadGuiderFrame(kind);
      if (read >= 0) return read;
      SetImageReady(true);
      SetGuiderState(3);
      [[fallthrough]];
    }
    case 3: {
      // Sent before the flag is read, so a host that takes the frame during the call lets the
      // machine finish in this same tick. Otherwise the notification repeats on each tick.
      NotifyHost(CCDNOTIFY_GUIDER_IMAGE, 0);
      bool ready;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        ready = m_guiderImageReady;
      }
      if (ready) return kStatusWaitingHost;
      // The plug-in hears that the frame is done only after the host has taken it, and only if it
      // declares this capability.
      if (m_guider->IsLongForm() && (m_guider->Capabilities() & PLUGCAP_GUIDER_FRAME_DONE) != 0) {
        m_guider->PlugIn()->CameraCommand(zylar::kCameraCommandGuiderFrameDone);
      }
      m_exposeOnce = false;
      RestartGuiderClock();
      SetGuiderState(0);
      return zylar::kStatusIdle;
    }
    case 4:
      return StepCalibration(kind);
    case 5:
      return StepTracking(kind);
    case 6:
      // The Y pulse waits until the X pulse and its settle time are over.
      if (!GuideOutputReady()) return kStatusTelescopeMoving;
      if (m_correctionY != 0) {
        MoveTelescope(0, m_correctionY, m_guideDelay);
        SetGuiderState(7);
        return kStatusTelescopeMoving;
      }
      // The end is reported only once no further pulse is due, so the host can rely on the mount
      // being at rest.
      NotifyHost(CCDNOTIFY_CORRECTION_END, 0);
      SetGuiderState(0);
      return kStatusCycleComplete;
    case 7:
      if (!GuideOutputReady()) return kStatusTelescopeMoving;
      NotifyHost(CCDNOTIFY_CORRECTION_END, 0);
      SetGuiderState(0);
      return kStatusCycleComplete;
    default:
      return kind;
  }
}

void CCameraController::ShowGuiderStatus(int kind) {
  m_guiderElapsed = WholeSeconds(zylar::platform::CurrentClock().NowMs() - m_guiderClockStart);
  GuiderStatusReport r;
  r.kind = kind;
  r.buttonState = 1;
  switch (kind) {
    case zylar::kStatusNoCamera:
      r.textId = kTextNoCamera;
      r.buttonState = 2;
      break;
    case zylar::kStatusIdle:
      r.textId = kTextIdle;
      r.buttonState = 0;
      break;
    case zylar::kStatusExposing:
      r.textId = m_guiderElapsed > m_guiderSeconds ? kTextReading : kTextExposingLight;
      break;
    case zylar::kStatusReading:
      r.textId = kTextReading;
      break;
    case zylar::kStatusDownloading:
      r.textId = kTextDownloading;
      break;
    case zylar::kStatusFlushing:
      r.textId = kTextFlushing;
      r.buttonState = 2;
      break;
    case zylar::kStatusWaitingTrigger:
      r.textId = kTextWaitingTrigger;
      break;
    case kStatusWaitingHost:
      r.textId = kTextWaitingHost;
      break;
    case kStatusCycleComplete:
      r.textId = kTextCycleComplete;
      break;
    case kStatusStarLost:
      r.textId = 2805;  // "Star faded"
      break;
    case kStatusTelescopeMoving:
      r.textId = kTextMoving;
      break;
    default:
      r.textId = kTextNotAvailable;
      r.buttonState = 2;
      break;
  }
  r.errorX = m_errorX;
  r.errorY = m_errorY;
  r.valuesAreOffsets = m_valuesAreOffsets;
  r.errorsUpdated = m_errorsUpdated;
  // Cleared after the copy, so a new pair of values is marked as updated in one report only.
  m_errorsUpdated = false;
  if (ICameraSheet* sheet = Sheet()) sheet->ReportGuiderStatus(r);
}

// Sends one pulse to the mount, with the backlash added when an axis reverses. After a positive
// pulse, -40 with a backlash of 10 becomes -50. A zero pulse leaves the remembered direction
// alone. The addition comes after the limits of ComputeGuideCorrection, so a pulse can exceed the
// maximum by the backlash.
void CCameraController::MoveTelescope(int x, int y, int settle) {
  const auto withBacklash = [](int pulse, int* lastDirection, int backlash) {
    const int direction = pulse > 0 ? 1 : pulse < 0 ? -1 : 0;
    if (direction * *lastDirection < 0) {
      *lastDirection = direction;
      pulse += direction * backlash;
    }
    return pulse;
  };
  x = withBacklash(x, &m_lastDirectionX, m_backlashX);
  y = withBacklash(y, &m_lastDirectionY, m_backlashY);
  // Ending a pulse with (0, 0) is not a correction, so the host is not told of one.
  if (x != 0 || y != 0) NotifyHost(CCDNOTIFY_CORRECTION_START, 0);
  // (0, 0) ends a running pulse. A failed pulse is shown; the machine goes
  // on as if it had been sent.
  if (m_guideOutput != nullptr && !m_guideOutput->GuidePulse(x, y, settle) && (x != 0 || y != 0)) {
    ICameraSheet* sheet = Sheet();
    if (sheet != nullptr && sheet->HasGuidePage()) sheet->ShowGuiderMessage(kTextRelayFailed);
  }
}

}  // namespace zylar::camera
