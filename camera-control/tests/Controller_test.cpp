// The controller's main-camera machine on the test clock: the library linked
// into the test, its window headless, the simulated camera as the plug-in
// (placed as "Dummy"), and the plug-in's requests reaching the library
// through a stand-in library of the library's file name.

#include <bit>
#include <cfloat>
#include <cstring>

#include "CameraLibrarySupport.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using cameratest::HeadlessSheet;
using plugintest::Place;

using ControllerTest = cameratest::InProcessTest;

TEST_F(ControllerTest, LightWithStartDelay) {
  Simulator();
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  const std::int64_t start = clock.NowMs();
  sheet->Start(Light(0.5f, 3));
  ASSERT_TRUE(TickUntilReady());
  Tick(3);  // not taken: waiting for the program
  ImageDescriptor d{};
  ASSERT_EQ(Take(&d), 1);
  Tick(2);
  EXPECT_EQ(Runs(sheet->Kinds()), (std::vector<int>{9, 3, 5, 8, 2}));
  // The delay lasts three seconds, counted in whole seconds of the clock.
  for (std::size_t i = 0; i < sheet->reports.size(); ++i) {
    if (sheet->reports[i].kind == zc::kStatusDelay) {
      EXPECT_LT(sheet->reportTimes[i] - start, 3000);
    }
    if (sheet->reports[i].kind == zylar::kStatusExposing) {
      EXPECT_GE(sheet->reportTimes[i] - start, 3000);
    }
  }
  const zc::MainStatusReport& delay = sheet->reports[0];
  EXPECT_EQ(delay.textId, 6);  // "Exposure Delay"
  EXPECT_EQ(delay.buttonState, 1);
  EXPECT_EQ(sheet->reports.back().textId, 4);  // "Camera Idle"
  EXPECT_EQ(sheet->reports.back().buttonState, 0);
  EXPECT_EQ(sheet->starLineResets, 1);
}

TEST_F(ControllerTest, FlushingTimesTheExposureFromTheRealStart) {
  plugintest::Dummy& sim = Simulator();
  sim.addStatus(CAMSTATE_FLUSHING, 40);  // two seconds of flushing after the start
  HeadlessSheet* sheet = Open();
  sheet->Start(Light(1.5f));
  ASSERT_TRUE(TickUntilReady());
  std::int64_t lastFlush = -1, download = -1;
  int mostElapsed = 0;
  for (std::size_t i = 0; i < sheet->reports.size(); ++i) {
    const zc::MainStatusReport& r = sheet->reports[i];
    if (r.kind == zylar::kStatusFlushing) lastFlush = sheet->reportTimes[i];
    if (r.kind == zylar::kStatusDownloading && download < 0) download = sheet->reportTimes[i];
    if (r.kind == zylar::kStatusExposing) mostElapsed = std::max(mostElapsed, r.elapsedSeconds);
  }
  ASSERT_GT(lastFlush, 0);
  EXPECT_NEAR(static_cast<double>(download - lastFlush), 1500.0, 100.0);
  // Counted from the start request the elapsed time would have reached 3 s.
  EXPECT_LE(mostElapsed, 1);
  // The start itself reports exposing; the camera then flushes first.
  EXPECT_EQ(Runs(sheet->Kinds()), (std::vector<int>{3, 6, 3, 5, 8}));
}

TEST_F(ControllerTest, CameraWithoutShutterAsksToCoverAndUncover) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("shutter", 0);
  HeadlessSheet* sheet = Open();
  struct Row {
    int type;
    const char* prompt;  // null: none
    int openShutter;
  };
  const Row rows[] = {
      {zc::kExposureDark, "Dark frame required; please cover the camera", 0},
      {zc::kExposureDark, nullptr, 0},
      {zc::kExposureLight, "Please uncover the camera", 1},
  };
  for (const Row& row : rows) {
    messages.Clear();
    sim.clearJournal();
    zc::ExposureRequest r = Light(0.2f);
    r.type = row.type;
    sheet->Start(r);
    if (row.prompt) {
      ASSERT_EQ(messages.Count(), 1u);
      EXPECT_EQ(messages.Last().text, row.prompt);
      EXPECT_EQ(messages.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
    } else {
      EXPECT_EQ(messages.Count(), 0u);
    }
    const auto starts = sim.Calls("StartExposure(");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find(std::string(",") + std::to_string(row.openShutter) + ",0,0)="), std::string::npos)
        << starts[0];
    ASSERT_TRUE(TickUntilReady());
    ImageDescriptor d{};
    ASSERT_EQ(Take(&d), 1);
    EXPECT_STREQ(d.imageType, row.type == zc::kExposureDark ? "DARK" : "LIGHT");
    Tick();
  }
}

TEST_F(ControllerTest, AbortWhileExposing) {
  plugintest::Dummy& sim = Simulator();
  HeadlessSheet* sheet = Open();
  sheet->Start(Light(10));
  Tick(10);
  ASSERT_EQ(sheet->reports.back().kind, zylar::kStatusExposing);
  callback.Take();
  sim.clearJournal();
  zc::lib::CCDAbortSequence();
  EXPECT_EQ(callback.Take(), (std::vector<int>{CCDNOTIFY_ABORTED}));
  EXPECT_TRUE(sim.Calls("AbortExposure(").empty());  // the plug-in's abort waits for the step
  const std::size_t from = sheet->reports.size();
  Tick();
  EXPECT_EQ(sim.Calls("AbortExposure(").size(), 1u);
  Tick(5);
  for (int kind : sheet->Kinds(from)) EXPECT_EQ(kind, zylar::kStatusIdle);
  EXPECT_TRUE(callback.events.empty());
}

TEST_F(ControllerTest, ReadoutErrorLeavesTheMachineIdleWithoutAnImage) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("error.ReadOut", -5);
  HeadlessSheet* sheet = Open();
  sheet->shows = 0;
  sheet->Start(Light(0.2f));
  Tick(10);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"CCD camera error (-5)"}));
  EXPECT_EQ(sheet->shows, 1);  // the window is shown first
  EXPECT_EQ(callback.Count(CCDNOTIFY_IMAGE_NEW) + callback.Count(CCDNOTIFY_IMAGE_UPDATE), 0);
  EXPECT_EQ(zc::Controller()->MainState(), zc::kMainIdle);
  EXPECT_FALSE(zc::Controller()->IsMainBusy());
  ImageDescriptor d{};
  EXPECT_EQ(Take(&d), 0);
  EXPECT_EQ(sim.Calls("AbortExposure(").size(), 1u);
}

TEST_F(ControllerTest, StartErrorShowsTheCodeAndSendsNoEvent) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("error.StartExposure", -3);
  HeadlessSheet* sheet = Open();
  sheet->Start(Light(0.2f));
  EXPECT_EQ(sheet->reports.back().kind, zylar::kStatusNotAvailable);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"CCD camera error (-3)"}));
  Tick(3);
  EXPECT_TRUE(callback.events.empty());
  EXPECT_EQ(sheet->reports.back().kind, zylar::kStatusIdle);
}

TEST_F(ControllerTest, TricolourSetRedGreenBlue) {
  Simulator();
  HeadlessSheet* sheet = Open();
  zc::ExposureRequest r = Light(0.2f);
  r.type = zc::kExposureTricolour;
  r.newWindow = true;
  r.autosave = true;
  r.title = "/data/m42_0001.fit";
  sheet->Start(r);
  struct Expected {
    int event;
    int planeKind;
    const char* title;
    int autoSave;
  };
  const Expected rows[] = {
      {CCDNOTIFY_IMAGE_NEW, 1, "/data/m42_0001.fit (R)", 0},
      {CCDNOTIFY_IMAGE_UPDATE, 2, "/data/m42_0001.fit (R+G)", 0},
      {CCDNOTIFY_IMAGE_UPDATE, 3, "/data/m42_0001.fit", 1},
  };
  for (const Expected& e : rows) {
    callback.Take();
    ASSERT_TRUE(TickUntilReady()) << e.title;
    EXPECT_EQ(callback.events.back(), e.event) << e.title;
    ImageDescriptor d{};
    std::string title;
    ASSERT_EQ(Take(&d, &title), 1);
    EXPECT_EQ(d.planeKind, e.planeKind);
    EXPECT_STREQ(d.imageType, "COLOR");
    EXPECT_EQ(title, e.title);
    EXPECT_EQ(d.autoSave, e.autoSave) << e.title;
  }
  callback.Take();
  Tick(40);
  EXPECT_TRUE(callback.events.empty());  // the set ends after blue
  EXPECT_FALSE(zc::Controller()->IsMainBusy());
  // Between the colours the window sees the share of the set done.
  bool between = false;
  for (const zc::MainStatusReport& report : sheet->reports) {
    if (report.kind == zylar::kStatusIdle && report.buttonState == 1) {
      between = true;
      EXPECT_TRUE(report.percent == 33 || report.percent == 66) << report.percent;
    }
  }
  EXPECT_TRUE(between);
}

TEST_F(ControllerTest, BiasIsAlwaysZeroSeconds) {
  plugintest::Dummy& sim = Simulator();
  HeadlessSheet* sheet = Open();
  zc::ExposureRequest r = Light(5);
  r.type = zc::kExposureBias;
  sheet->Start(r);
  const auto starts = sim.Calls("StartExposure(");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].rfind("StartExposure(1,", 0), 0u) << starts[0];  // one hundredth: the shortest the camera takes
  ASSERT_TRUE(TickUntilReady(1000));
  ImageDescriptor d{};
  ASSERT_EQ(Take(&d), 1);
  EXPECT_EQ(d.exposureSeconds, 0.0);
  EXPECT_STREQ(d.imageType, "BIAS");
  EXPECT_EQ(d.calibrate, 0);
}

TEST_F(ControllerTest, AFrameNotTakenIsAnnouncedEveryTick) {
  Simulator();
  HeadlessSheet* sheet = Open();
  sheet->Start(Light(0.1f));
  ASSERT_TRUE(TickUntilReady());
  callback.Take();
  Tick(7);
  EXPECT_EQ(callback.Take(), std::vector<int>(7, CCDNOTIFY_IMAGE_UPDATE));
  ImageDescriptor d{};
  ASSERT_EQ(Take(&d), 1);
  EXPECT_EQ(Take(&d), 0);  // a second call finds nothing
  Tick(3);
  EXPECT_TRUE(callback.events.empty());
}

TEST_F(ControllerTest, TimerRefused) {
  Simulator();
  timers.refuse = true;
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "No timers available. Please restart windows.");
  EXPECT_EQ(messages.Last().owner, nullptr);
  EXPECT_EQ(messages.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
  EXPECT_TRUE(timers.made.empty());
  EXPECT_EQ(zylar::fw::LibraryTimerCount(zc::LibraryAddress()), 0);
  sheet->Start(Light(0.1f));  // the page's own step still runs; nothing ticks after it
  clock.AdvanceMs(5000);
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet->reports.size(), 1u);
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(zc::Controller(), nullptr);
  EXPECT_EQ(zylar::fw::ActiveTimerCount(), 0);
}

TEST_F(ControllerTest, TheTimerIsTheLibrarysAndGoesWithShutdown) {
  Simulator();
  Open();
  ASSERT_EQ(timers.made.size(), 1u);
  EXPECT_EQ(timers.made[0]->interval(), 50);
  EXPECT_EQ(zylar::fw::LibraryTimerCount(zc::LibraryAddress()), 1);
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(zylar::fw::LibraryTimerCount(zc::LibraryAddress()), 0);
  EXPECT_FALSE(zc::ControllerTickEnabled());
}

// Status texts, percentages and button states of the kinds the machine
// reports, for a 4 s light frame 2 s in, and for the other kinds with the
// same request.
TEST_F(ControllerTest, StatusReportTable) {
  Simulator();
  HeadlessSheet* sheet = Open();
  sheet->Start(Light(4));
  Tick(40);
  struct Row {
    int kind, textId, percent, buttonState;
  };
  const Row rows[] = {
      {zylar::kStatusNoCamera, 9, 0, 2},   {zylar::kStatusNotAvailable, 3, 0, 2},
      {zylar::kStatusExposing, 5, 50, 1},  {zylar::kStatusReading, 8, 100, 1},
      {zylar::kStatusDownloading, 55, 100, 1}, {zylar::kStatusFlushing, 7, 0, 1},
      {zylar::kStatusWaitingTrigger, 2840, 0, 1}, {zc::kStatusWaitingHost, 69, 0, 1},
      {zc::kStatusExposingAutoDark, 13, 50, 1}, {zc::kStatusExposingBias, 15, 50, 1},
      {zc::kStatusExposingDark, 14, 50, 1}, {zc::kStatusExposingFlat, 16, 50, 1},
      {zylar::kStatusWaitingFilter, 85, 0, 1}, {zc::kStatusCoverPrompt, 3270, 0, 1},
      {zc::kStatusExposingRed, 3365, 16, 1}, {zc::kStatusExposingGreen, 3366, 49, 1},
      {zc::kStatusExposingBlue, 3367, 82, 1}, {zc::kStatusExposingVideo, 30, 50, 1},
      {14, 3, 0, 2},
  };
  for (const Row& row : rows) {
    zc::Controller()->ShowMainStatus(row.kind);
    const zc::MainStatusReport& r = sheet->reports.back();
    EXPECT_EQ(r.textId, row.textId) << "kind " << row.kind;
    EXPECT_EQ(r.percent, row.percent) << "kind " << row.kind;
    EXPECT_EQ(r.buttonState, row.buttonState) << "kind " << row.kind;
    EXPECT_EQ(r.exposureSeconds, 4.0f);
  }
  EXPECT_EQ(sheet->reports.back().elapsedSeconds, 2);
}

// While the guider is active an exposure waits at least 5 s for the mount
// to settle, and says so.
TEST_F(ControllerTest, GuiderSettlingDelay) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  HeadlessSheet* sheet = Open();
  zc::CCameraController* c = zc::Controller();
  ASSERT_NE(c->GuiderCamera(), c->MainCamera());
  ASSERT_EQ(c->GuiderCamera()->StartExposure(60, 0, 0, 0, 0, 1, 1, true, false, true), 0);
  ASSERT_TRUE(c->StartGuiderExposures());
  ASSERT_TRUE(c->IsGuiderActive());
  const std::int64_t start = clock.NowMs();
  sheet->Start(Light(0.5f));
  EXPECT_EQ(sheet->reports.front().kind, zc::kStatusDelay);
  EXPECT_EQ(sheet->reports.front().textId, 3283);  // "Guider Settling Delay"
  ASSERT_TRUE(TickUntilReady());
  std::int64_t exposing = -1;
  for (std::size_t i = 0; i < sheet->reports.size(); ++i) {
    if (sheet->reports[i].kind == zc::kStatusDelay) {
      EXPECT_EQ(sheet->reports[i].textId, 3283);
      EXPECT_EQ(sheet->reports[i].delaySeconds, 5.0f);
    }
    if (sheet->reports[i].kind == zylar::kStatusExposing && exposing < 0) exposing = sheet->reportTimes[i];
  }
  EXPECT_GE(exposing - start, 5000);
  EXPECT_LT(exposing - start, 5100);
  // The guider drops the frame it is taking whenever asked.
  zc::lib::IgnoreGuider();
  EXPECT_TRUE(c->IgnoringGuideFrame());
}

// The clock is the process clock in 64 bits: a clock far beyond 32-bit
// milliseconds (and beyond what clock() counts) still times the exposure.
TEST_F(ControllerTest, ElapsedTimeOnALargeClock) {
  Simulator();
  HeadlessSheet* sheet = Open();
  clock.AdvanceMs(std::int64_t{1} << 40);
  sheet->Start(Light(3));
  Tick(41);
  EXPECT_EQ(sheet->reports.back().kind, zylar::kStatusExposing);
  EXPECT_EQ(sheet->reports.back().elapsedSeconds, 2);
}

}  // namespace
