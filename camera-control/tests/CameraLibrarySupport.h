#pragma once

// What the camera library's tests share: a host callback that records its
// events, a camera window without a window (HeadlessSheet) that drives the
// library only through its window interfaces, the timer factory that hands
// the tests the controller's timer, and a test fixture with the test clock,
// recording message sinks, a registry of its own and a folder of its own as
// the library's folder. The headless window works the same against the
// library linked into the test and against a copy of CCD.so loaded at run time.

#include "QtTestApp.h"
#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlugInTestSupport.h"
#include "control/CameraController.h"
#include "control/Library.h"
#include "host/PlugInCamera.h"
#include "connect/CameraDetection.h"
#include "control/CameraSheet.h"
#include "framework/Timers.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/TestRegistry.h"
#include "window/CCDSheet.h"
#include "zylar/CVCallback.h"

namespace cameratest {

namespace zc = zylar::camera;
namespace zp = zylar::platform;

inline QApplication& App() { return zylar::test::EnsureApplication("camera_control_test"); }

// The main program's callback: every Notify and GuiderNotify in order.
class RecordingCallback final : public CVCallback {
 public:
  void Notify(int event, int) override { events.push_back(event); }
  bool Reserved1(int, int, int, int) override { return Fail(); }
  std::uint8_t Reserved2() override { return static_cast<std::uint8_t>(Fail()); }
  int Reserved3(int) override { return Fail(); }
  bool Reserved4(int, int, int) override { return Fail(); }
  int Reserved5() override { return Fail(); }
  bool Query(int, int) override { return Fail(); }
  bool GuiderNotify(int code, void* data) override {
    guiderCodes.push_back(code);
    if (code == GUIDERNOTIFY_TRACKING && data) tracking.push_back(*static_cast<GuiderTrackingRecord*>(data));
    if (code == GUIDERNOTIFY_CALIBRATION && data) {
      const auto* f = static_cast<const float*>(data);
      calibration.emplace_back(f, f + 10);
    }
    return true;
  }
  bool Reserved8(int, int) override { return Fail(); }
  int Reserved9(int) override { return Fail(); }
  void ShowHelp(int) override { Fail(); }
  void Reserved11(int) override { Fail(); }
  bool SetNightVision(int) override { return Fail(); }
  int Reserved13() override { return Fail(); }

  // Events of one kind, and all taken out.
  int Count(int event) const {
    int n = 0;
    for (int e : events) n += e == event ? 1 : 0;
    return n;
  }
  std::vector<int> Take() { return std::exchange(events, {}); }

  std::vector<int> events;
  std::vector<int> guiderCodes;
  std::vector<GuiderTrackingRecord> tracking;
  std::vector<std::vector<float>> calibration;
  int unexpectedCalls = 0;

 private:
  int Fail() {
    ++unexpectedCalls;
    return 0;
  }
};

// The camera window's state as far as the library reaches it, kept in plain
// fields the tests set and read. The Expose page's detection is the library's.
class HeadlessSheet final : public zc::ICameraSheet {
 public:
  struct Options {
    bool guidePage = true;
    int modeIndex = 0;
  };

  HeadlessSheet(zc::ICameraLibrary& library, Options options) : m_library(library), m_options(options) {
    detection = library.NewDetection(*this);
    detection->SetModeIndex(options.modeIndex);
    detection->DetectCameras();
  }
  ~HeadlessSheet() override { detection.reset(); }

  bool HasExposePage() override { return detection != nullptr; }
  bool HasGuidePage() override {
    return m_options.guidePage && detection->Role(zc::kMainRole).plugInIndex != zc::kVideoPlugIn;
  }
  void CreateAndShow() override {
    created = true;
    visible = true;
  }
  bool IsVisible() override { return visible; }
  void Show(bool show) override {
    visible = show;
    ++shows;
  }
  void Destroy() override {
    detection->CloseCameras();
    destroyed = true;
    visible = false;
  }
  HWND WindowHandle() override { return reinterpret_cast<HWND>(this); }
  int PreTranslateMessage(CCDMessage*) override {
    if (translationFails) throw std::runtime_error("translation failed");
    return consumeMessages ? 1 : 0;
  }

  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
    if (!showBoxes) {
      lastMessage = text;
      return 1;
    }
    return zylar::platform::ShowMessageBox(text, caption, style);
  }
  void ResetLastMessage(bool show) override {
    showBoxes = show;
    lastMessage.clear();
  }
  std::string LastMessage() override { return lastMessage; }
  bool ActivateAllPages() override {
    ++activations;
    return true;
  }

  bool IsCameraConnected() override { return detection->IsMainConnected(); }
  void DisconnectMainCamera() override { detection->ConnectCamera(zc::kDisconnect, zc::kMainRole); }
  bool IsSeriesRunning() override { return seriesRunning; }
  std::string GetMainCameraName() override { return detection->GetMainCameraName(); }
  void RefreshCameraInfo(int role) override {
    refreshes.push_back(role);
    detection->RefreshCameraInfo(role);
  }
  void ResetStarLine() override { ++starLineResets; }
  void ShowMainStatus(const zc::MainStatusReport& report) override {
    reports.push_back(report);
    reportTimes.push_back(zylar::platform::CurrentClock().NowMs());
  }
  zc::ExposureFrame GetExposureFrame() override {
    return zc::ComputeExposureFrame(mainInfo.width, mainInfo.height, binning, subframeOn, subframe[0], subframe[1],
                                    subframe[2], subframe[3], calibrate);
  }
  void SetSubframeFromView(const CCDRect& rect) override { viewRects.push_back(rect); }
  void SetMainCameraInfo(const CameraInfo& info) override { mainInfo = info; }
  void SetGuiderCameraInfo(const CameraInfo& info) override { guiderInfo = info; }
  void UpdateSetupButtons() override { ++setupUpdates; }
  void RepaintActivePage() override { ++repaints; }
  void ReactivateActivePage() override { ++reactivations; }
  void ResetGuideFrame() override { ++guideFrameResets; }
  void ReportGuiderStatus(const zc::GuiderStatusReport& report) override { guiderReports.push_back(report); }
  // The Guide page's answers come from its logic; what the guider gives it is kept.
  bool GetGuideParameters(int flags, zc::GuideParameters* parameters) override {
    return guide.GetGuideParameters(flags, parameters);
  }
  bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) override {
    guide.GetEnabledOutputs(plusX, plusY, minusX, minusY);
    return true;
  }
  void FinishCalibration(const float x[5], const float y[5]) override {
    calibrations.emplace_back(x, x + 5);
    calibrations.back().insert(calibrations.back().end(), y, y + 5);
    calibrationOutcomes.push_back(guide.FinishCalibration(x, y));
  }
  bool IsGuideWatchOn() override { return watch; }
  void ShowGuiderMessage(int textId) override { guiderMessages.push_back(textId); }

  // The Expose page's start: the request, then one controller step at once.
  void Start(const zc::ExposureRequest& request) {
    m_library.StartExposureRequest(request);
    m_library.RunControllerStep();
  }
  zc::ICameraLibrary& Library() { return m_library; }
  // The kinds of the main status reports from index `from` on.
  std::vector<int> Kinds(std::size_t from = 0) const {
    std::vector<int> kinds;
    for (std::size_t i = from; i < reports.size(); ++i) kinds.push_back(reports[i].kind);
    return kinds;
  }

  std::unique_ptr<CCameraDetection> detection;
  bool created = false, visible = false, destroyed = false;
  bool showBoxes = true;
  bool seriesRunning = false;
  bool consumeMessages = false;
  bool translationFails = false;
  std::string lastMessage;
  int binning = 1;
  bool subframeOn = false;
  int subframe[4] = {0, 0, 0, 0};
  bool calibrate = false;
  CameraInfo mainInfo{};
  CameraInfo guiderInfo{};
  std::vector<int> refreshes;
  std::vector<zc::MainStatusReport> reports;
  std::vector<std::int64_t> reportTimes;  // process clock, ms
  std::vector<zc::GuiderStatusReport> guiderReports;
  std::vector<CCDRect> viewRects;
  int shows = 0, activations = 0, starLineResets = 0, setupUpdates = 0, repaints = 0, reactivations = 0;
  int guideFrameResets = 0;
  zc::CGuideLogic guide;
  bool watch = false;
  std::vector<std::vector<float>> calibrations;  // X[5] then Y[5] per FinishCalibration
  std::vector<zc::CalibrationOutcome> calibrationOutcomes;
  std::vector<int> guiderMessages;

 private:
  zc::ICameraLibrary& m_library;
  Options m_options;
};

// Installs the sheet factory for the life of the object; `last` is the
// window it made most recently (null before).
class ScopedSheets {
 public:
  explicit ScopedSheets(HeadlessSheet::Options options = {}) {
    zc::SetCameraSheetFactory([this, options](zc::ICameraLibrary& library, void*) {
      auto sheet = std::make_unique<HeadlessSheet>(library, options);
      last = sheet.get();
      return std::unique_ptr<zc::ICameraSheet>(std::move(sheet));
    });
  }
  ~ScopedSheets() { zc::SetCameraSheetFactory({}); }
  ScopedSheets(const ScopedSheets&) = delete;
  ScopedSheets& operator=(const ScopedSheets&) = delete;

  HeadlessSheet* last = nullptr;
};

// Hands out the timers the framework makes, so that a test fires the
// controller's tick itself; refuses them when asked to.
class ScopedTimers {
 public:
  ScopedTimers() {
    zylar::fw::SetTimerFactory([this]() -> std::unique_ptr<QTimer> {
      if (refuse) return nullptr;
      auto timer = std::make_unique<QTimer>();
      made.push_back(timer.get());
      return timer;
    });
  }
  ~ScopedTimers() { zylar::fw::SetTimerFactory({}); }
  ScopedTimers(const ScopedTimers&) = delete;
  ScopedTimers& operator=(const ScopedTimers&) = delete;

  // The timer's timeout, as the event loop would deliver it.
  static void Fire(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

  bool refuse = false;
  std::vector<QTimer*> made;
};

// Clock, sinks and registry of the test; the main window that owns the timers.
class LibraryTest : public plugintest::HostTest {
 protected:
  int appReady = (App(), 0);  // before any widget below
  zylar::platform::ScopedTestRegistry registry;
  zylar::platform::TestClock clock{std::chrono::hours(1)};
  zylar::platform::ScopedClock scopedClock{clock};
  zylar::platform::RecordingMessageSink messages;
  zylar::platform::RecordingBeepSink beeps;
  zylar::platform::ScopedSinks sinks{messages, beeps};
  RecordingCallback callback;
  QWidget mainWindow;
  ScopedTimers timers;

  // The main window as the program hands it to the library.
  HWND MainWindowHandle() { return reinterpret_cast<HWND>(&mainWindow); }
};

// The library linked into the test, the plug-ins' requests reaching it
// through the stand-in request library placed under the library's file name.
class InProcessTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    zc::ResetCoverPrompt();
    plugintest::Place(folder, "ZylarTestHost.so", "CCD.so");
    host = zp::Module::Load(folder.string(), "CCD");
    ASSERT_TRUE(host.loaded()) << host.error();
    setHandler = host.Function<TestHostSetHandlerProc>("TestHost_SetHandler");
    ASSERT_NE(setHandler, nullptr);
    setHandler(&Forward, nullptr);
  }
  void TearDown() override {
    zc::lib::ShutdownCCDDLL();
    if (setHandler) setHandler(nullptr, nullptr);
    LibraryTest::TearDown();
  }
  static int Forward(CZylarCCDPlugIn* caller, int request, int i, double d, void* p, void*) {
    return zc::HostRequest(caller, request, zc::HostRequestArgument{i, d, p});
  }

  // The simulator as plug-in "Dummy", set up by the caller before Open.
  plugintest::Dummy& Simulator() { return UseDummy("CCDPlugDummy.so", "CCDPlugDummy.so"); }

  // InitCCDControl and the first ShowCCDControl (expected to answer
  // `shown`); the window made, null when none was.
  HeadlessSheet* Open(HeadlessSheet::Options options = {}, int shown = 1) {
    sheets.emplace(options);
    zc::lib::InitCCDControl(MainWindowHandle(), nullptr, &callback);
    zc::SetLibraryFolder(folder.string());
    EXPECT_EQ(zc::lib::ShowCCDControl(1), shown);
    return shown ? sheets->last : nullptr;
  }

  // One controller tick 50 ms later, as the timer delivers it.
  void Tick(int n = 1) {
    ASSERT_FALSE(timers.made.empty());
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMs(50);
      ScopedTimers::Fire(timers.made.back());
    }
  }
  // Ticks until the main program has an image to take (at most `ms`).
  bool TickUntilReady(int ms = 20000) {
    for (int t = 0; t < ms; t += 50) {
      const std::size_t before = callback.events.size();
      Tick();
      for (std::size_t i = before; i < callback.events.size(); ++i) {
        if (callback.events[i] == CCDNOTIFY_IMAGE_NEW || callback.events[i] == CCDNOTIFY_IMAGE_UPDATE) return true;
      }
    }
    return false;
  }
  int Take(ImageDescriptor* d, std::string* title = nullptr, int camera = 0) {
    char text[zylar::kCCDTitleSize] = {};
    const int r = zc::lib::PreGetCCDImage(camera, d, text);
    if (title) *title = text;
    return r;
  }
  static zc::ExposureRequest Light(float seconds, int delay = 0) {
    zc::ExposureRequest r;
    r.seconds = seconds;
    r.type = zc::kExposureLight;
    r.delaySeconds = delay;
    r.title = "Image 1";
    return r;
  }
  // Runs of equal kinds collapsed: 9 9 9 3 3 5 gives 9 3 5.
  static std::vector<int> Runs(const std::vector<int>& kinds) {
    std::vector<int> runs;
    for (int k : kinds) {
      if (runs.empty() || runs.back() != k) runs.push_back(k);
    }
    return runs;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> texts;
    for (const zp::MessageBoxRequest& r : messages.Shown()) texts.push_back(r.text);
    return texts;
  }

  zp::Module host;
  TestHostSetHandlerProc setHandler = nullptr;
  std::optional<ScopedSheets> sheets;
};

// The library linked into the test with the camera window the shipped
// library makes (window/CCDSheet.h), which `window` points at once made.
class ShippedWindowTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    zc::SetCameraSheetFactory([this](zc::ICameraLibrary& library, void* frame) {
      std::unique_ptr<zc::ICameraSheet> sheet = zc::MakeCameraSheet(library, frame);
      window = static_cast<zc::CCCDSheet*>(sheet.get());
      return sheet;
    });
  }
  void TearDown() override {
    zc::lib::ShutdownCCDDLL();
    zc::SetCameraSheetFactory({});
    InProcessTest::TearDown();
  }
  // InitCCDControl with the main window as the frame, and the first show.
  bool OpenWindow() {
    zc::lib::InitCCDControl(MainWindowHandle(), &mainWindow, &callback);
    zc::SetLibraryFolder(folder.string());
    return zc::lib::ShowCCDControl(1) == 1 && window != nullptr;
  }

  zc::CCCDSheet* window = nullptr;
};

}  // namespace cameratest
