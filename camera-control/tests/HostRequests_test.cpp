// The plug-ins' request function: roles, the busy rules, the requests that
// reach the window, and bad input. Requests come from the simulated camera
// (from inside its Open and StartExposure, as plug-ins send them) and from
// the test itself with the plug-in objects as callers.

#include <bit>
#include <cstring>

#include "CameraLibrarySupport.h"
#include "settings/DialogSettings.h"

namespace {

namespace zc = zylar::camera;
using cameratest::HeadlessSheet;

using HostRequestTest = cameratest::InProcessTest;

int Request(CZylarCCDPlugIn* caller, int code, int value = 0) {
  return zc::HostRequest(caller, code, zc::HostRequestArgument{value, 0, nullptr});
}
int RequestPointer(CZylarCCDPlugIn* caller, int code, void* pointer) {
  return zc::HostRequest(caller, code, zc::HostRequestArgument{0, 0, pointer});
}
int RequestDouble(CZylarCCDPlugIn* caller, int code, double value) {
  return zc::HostRequest(caller, code, zc::HostRequestArgument{0, value, nullptr});
}
zc::ExposureRequest Seconds(float seconds) {
  zc::ExposureRequest r;
  r.seconds = seconds;
  return r;
}
CZylarCCDPlugIn* MainObject() { return zc::Controller()->MainCamera()->PlugIn(); }
CZylarCCDPlugIn* GuiderObject() { return zc::Controller()->GuiderCamera()->PlugIn(); }

TEST_F(HostRequestTest, ProfileNameWithoutCallerOrController) {
  char buffer[zylar::kProfileNameBufferSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(RequestPointer(nullptr, CCDREQ_GET_PROFILE_NAME, buffer), 29);
  EXPECT_STREQ(buffer, "Zylar QX Parvo\\Camera Control");
  EXPECT_EQ(buffer[30], 'x');  // the name and its terminator, nothing more
  EXPECT_EQ(RequestPointer(nullptr, CCDREQ_GET_PROFILE_NAME, nullptr), 0);
  EXPECT_EQ(Request(nullptr, CCDREQ_HOST_PRESENT), 1);
  // Without a controller nobody has a role and nothing is busy.
  for (int code : {CCDREQ_IS_MAIN_CAMERA, CCDREQ_IS_GUIDER_CAMERA, CCDREQ_IS_BUSY, CCDREQ_REFRESH_CAMERA_INFO,
                   CCDREQ_STOP_CORRECTION, CCDREQ_IS_GUIDER_TRACKING, CCDREQ_START_GUIDER_EXPOSURES,
                   CCDREQ_IS_SAME_CAMERA, CCDREQ_START_VIDEO_EXPOSURE, CCDREQ_SETTINGS_CHANGED, CCDREQ_POST_ERROR,
                   CCDREQ_UI_HOOK_103, CCDREQ_SET_MIN_EXPOSURE, CCDREQ_GET_WINDOW, 0, 6, 99, 102, 302, -1}) {
    EXPECT_EQ(Request(nullptr, code, 1), 0) << code;
  }
}

TEST_F(HostRequestTest, OneCameraServingBothRolesIsTheMainCamera) {
  plugintest::Dummy& sim = Simulator();
  sim.addHostRequest("Open", CCDREQ_IS_MAIN_CAMERA, 0);
  sim.addHostRequest("Open", CCDREQ_START_VIDEO_EXPOSURE, 0);
  sim.addHostRequest("Open", CCDREQ_GET_PROFILE_NAME, 0);
  Open();
  // Inside Open the camera already has its role; request 14 outside a start
  // does nothing. The second object, asked for the guider, fails to open.
  const std::string name = "ZylarCCDReq(303,\"Zylar QX Parvo\\Camera Control\")=29";
  EXPECT_EQ(sim.Calls("ZylarCCDReq("), (std::vector<std::string>{"ZylarCCDReq(1,0)=1", "ZylarCCDReq(14,0)=0", name,
                                                                 "ZylarCCDReq(1,0)=0", "ZylarCCDReq(14,0)=0", name}));
  ASSERT_EQ(zc::Controller()->MainCamera(), zc::Controller()->GuiderCamera());
  EXPECT_EQ(Request(MainObject(), CCDREQ_IS_MAIN_CAMERA), 1);
  EXPECT_EQ(Request(MainObject(), CCDREQ_IS_GUIDER_CAMERA), 0);
  EXPECT_EQ(Request(MainObject(), CCDREQ_IS_SAME_CAMERA), 1);
  int stranger = 0;
  EXPECT_EQ(Request(reinterpret_cast<CZylarCCDPlugIn*>(&stranger), CCDREQ_IS_MAIN_CAMERA), 0);
}

TEST_F(HostRequestTest, MinimumExposureReachesStartExposureAsFloatSeconds) {
  plugintest::Dummy& sim = Simulator();
  sim.addHostRequest("Open", CCDREQ_SET_MIN_EXPOSURE, 0.25);
  HeadlessSheet* sheet = Open();
  // The main camera, then the second object asked for the guider.
  EXPECT_EQ(sim.Calls("ZylarCCDReq("), (std::vector<std::string>(2, "ZylarCCDReq(201,0.25)=1")));
  EXPECT_EQ(zc::Controller()->MainCamera()->MinimumExposure(), 0.25f);
  sim.clearJournal();
  sheet->Start(Seconds(0.1f));
  const auto starts = sim.Calls("StartExposure(");
  ASSERT_EQ(starts.size(), 1u);
  const int bits = std::stoi(starts[0].substr(std::strlen("StartExposure(")));
  EXPECT_EQ(std::bit_cast<float>(bits), 0.25f);
  // The window's exposure field follows the camera's minimum.
  EXPECT_EQ(zc::ExposureMinimum(), 0.25f);
  // Nobody's request changes nothing; what is no time above 0 leaves no minimum.
  int stranger = 0;
  EXPECT_EQ(RequestDouble(reinterpret_cast<CZylarCCDPlugIn*>(&stranger), CCDREQ_SET_MIN_EXPOSURE, 2.0), 0);
  EXPECT_EQ(zc::Controller()->MainCamera()->MinimumExposure(), 0.25f);
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e300}) {
    EXPECT_EQ(RequestDouble(MainObject(), CCDREQ_SET_MIN_EXPOSURE, bad), 1) << bad;
    EXPECT_EQ(zc::Controller()->MainCamera()->MinimumExposure(), 0.0f) << bad;
  }
}

TEST_F(HostRequestTest, VideoExposureOnlyFromInsideTheStart) {
  plugintest::Dummy& sim = Simulator();
  sim.addHostRequest("StartExposure", CCDREQ_START_VIDEO_EXPOSURE, 0);
  HeadlessSheet* sheet = Open();
  sheet->Start(Seconds(0.2f));
  EXPECT_EQ(sim.Calls("ZylarCCDReq("), (std::vector<std::string>{"ZylarCCDReq(14,0)=1"}));
  EXPECT_EQ(zc::Controller()->ExposureType(), zc::kExposureVideo);
  Tick(2);
  EXPECT_EQ(sheet->reports.back().kind, zc::kStatusExposingVideo);
  EXPECT_EQ(sheet->reports.back().textId, 30);
  Tick(20);
  // A video exposure is read and kept by the plug-in: no image for the program.
  EXPECT_EQ(callback.Count(CCDNOTIFY_IMAGE_NEW) + callback.Count(CCDNOTIFY_IMAGE_UPDATE), 0);
  EXPECT_EQ(sheet->reports.back().kind, zylar::kStatusIdle);
  EXPECT_EQ(Request(MainObject(), CCDREQ_START_VIDEO_EXPOSURE), 0);
}

TEST_F(HostRequestTest, PostedErrorDisconnectsAtTheNextTick) {
  struct Row {
    int textId;
    const char* message;  // null: none
  };
  const Row rows[] = {{0, nullptr}, {3, "Camera not available"}};
  plugintest::Dummy& sim = Simulator();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.textId);
    HeadlessSheet* sheet = Open();
    messages.Clear();
    callback.Take();
    EXPECT_EQ(Request(MainObject(), CCDREQ_POST_ERROR, row.textId), 0);
    EXPECT_NE(zc::Controller()->MainCamera(), nullptr);  // nothing before the tick
    Tick();
    EXPECT_EQ(zc::Controller()->MainCamera(), nullptr);
    EXPECT_EQ(zc::Controller()->GuiderCamera(), nullptr);
    EXPECT_FALSE(sheet->IsCameraConnected());
    EXPECT_EQ(callback.Count(CCDNOTIFY_ABORTED), 1);
    EXPECT_EQ(sim.liveObjects(), 0);
    if (row.message == nullptr) {
      EXPECT_EQ(messages.Count(), 0u);
    } else {
      ASSERT_EQ(messages.Count(), 1u);
      EXPECT_EQ(messages.Last().text, row.message);
      EXPECT_EQ(messages.Last().caption, "Error from Camera Driver");
    }
    EXPECT_EQ(zc::Controller()->PendingErrorFlags(), 0);
    zc::lib::ShutdownCCDDLL();
  }
}

TEST_F(HostRequestTest, RefreshAndSettingsChangedGoThroughTheWindow) {
  Simulator();
  HeadlessSheet* sheet = Open();
  CZylarCCDPlugIn* main = MainObject();
  sheet->refreshes.clear();
  EXPECT_EQ(Request(main, CCDREQ_REFRESH_CAMERA_INFO), 1);
  EXPECT_EQ(sheet->refreshes, (std::vector<int>{zc::kMainRole}));
  EXPECT_EQ(sheet->reactivations, 1);
  EXPECT_EQ(Request(main, CCDREQ_SETTINGS_CHANGED, 2), 0);
  EXPECT_EQ(sheet->refreshes.size(), 1u);
  EXPECT_EQ(sheet->guideFrameResets, 0);
  EXPECT_EQ(Request(main, CCDREQ_SETTINGS_CHANGED, 1), 0);
  EXPECT_EQ(sheet->refreshes.size(), 2u);
  EXPECT_EQ(sheet->guideFrameResets, 1);
  int stranger = 0;
  EXPECT_EQ(Request(reinterpret_cast<CZylarCCDPlugIn*>(&stranger), CCDREQ_REFRESH_CAMERA_INFO), 0);
  // While the main machine is busy, and while a series runs, neither refreshes.
  sheet->Start(Seconds(5.0f));
  EXPECT_EQ(Request(main, CCDREQ_IS_BUSY), 1);
  EXPECT_EQ(Request(main, CCDREQ_REFRESH_CAMERA_INFO), 0);
  EXPECT_EQ(Request(main, CCDREQ_SETTINGS_CHANGED, 0), 0);
  EXPECT_EQ(sheet->refreshes.size(), 2u);
  zc::lib::CCDAbortSequence();
  Tick();
  EXPECT_EQ(Request(main, CCDREQ_IS_BUSY), 0);
  sheet->seriesRunning = true;
  EXPECT_EQ(Request(main, CCDREQ_IS_BUSY), 1);
  EXPECT_EQ(Request(main, CCDREQ_REFRESH_CAMERA_INFO), 0);
  EXPECT_EQ(sheet->refreshes.size(), 2u);
  sheet->seriesRunning = false;
  // The window's handle; a null pointer gets nothing.
  HWND window = nullptr;
  EXPECT_EQ(RequestPointer(main, CCDREQ_GET_WINDOW, &window), 1);
  EXPECT_EQ(window, sheet->WindowHandle());
  EXPECT_EQ(RequestPointer(main, CCDREQ_GET_WINDOW, nullptr), 0);
  // The UI hooks answer the main camera for 0 and 1 only.
  for (int code : {CCDREQ_UI_HOOK_103, CCDREQ_UI_HOOK_104, CCDREQ_UI_HOOK_105}) {
    EXPECT_EQ(Request(main, code, 0), 1);
    EXPECT_EQ(Request(main, code, 1), 1);
    EXPECT_EQ(Request(main, code, 2), 0);
    EXPECT_EQ(Request(nullptr, code, 1), 0);
  }
}

// Two cameras of the simulator: main and guider are different objects.
TEST_F(HostRequestTest, BusyRulesAndTheGuiderFrame) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  sim.Set("guide.binning", 2);
  sim.Set("guide.exposure", 0.5);
  sim.Set("guide.startTime", 1700000000);
  sim.Set("capabilities", PLUGCAP_CAMERA_NAME | PLUGCAP_ELECTRONS_PER_ADU | PLUGCAP_GUIDER_FRAME_DONE);
  HeadlessSheet* sheet = Open();
  ASSERT_NE(zc::Controller()->GuiderCamera(), nullptr);
  ASSERT_NE(zc::Controller()->GuiderCamera(), zc::Controller()->MainCamera());
  CZylarCCDPlugIn* main = MainObject();
  CZylarCCDPlugIn* guider = GuiderObject();
  EXPECT_EQ(Request(guider, CCDREQ_IS_GUIDER_CAMERA), 1);
  EXPECT_EQ(Request(guider, CCDREQ_IS_MAIN_CAMERA), 0);
  EXPECT_EQ(Request(main, CCDREQ_IS_SAME_CAMERA), 0);
  EXPECT_EQ(Request(guider, CCDREQ_IS_GUIDER_TRACKING), 0);

  // The guider plug-in runs an exposure of its own; request 12 reads it out.
  ASSERT_EQ(zc::Controller()->GuiderCamera()->StartExposure(0.5f, 0, 0, 0, 0, 2, 2, true, false, true), 0);
  EXPECT_EQ(Request(guider, CCDREQ_START_GUIDER_EXPOSURES), 1);
  EXPECT_EQ(Request(guider, CCDREQ_START_GUIDER_EXPOSURES), 0);  // not idle any more

  struct Row {
    const char* name;
    CZylarCCDPlugIn* caller;
    int busy;
  };
  int strangerObject = 0;
  CZylarCCDPlugIn* stranger = reinterpret_cast<CZylarCCDPlugIn*>(&strangerObject);
  // The guider is active, the main machine idle.
  for (const Row& row : {Row{"main", main, 0}, Row{"guider", guider, 1}, Row{"none", stranger, 1}}) {
    EXPECT_EQ(Request(row.caller, CCDREQ_IS_BUSY), row.busy) << row.name;
  }

  bool guiderImage = false;
  for (int i = 0; i < 40 && !guiderImage; ++i) {
    Tick();
    guiderImage = callback.Count(CCDNOTIFY_GUIDER_IMAGE) > 0;
  }
  ASSERT_TRUE(guiderImage);
  ImageDescriptor d{};
  std::string title;
  EXPECT_EQ(Take(&d, &title, 0), 0);  // the main camera has none
  ASSERT_EQ(Take(&d, &title, 1), 1);
  EXPECT_EQ(title, "Autoguider Image");
  EXPECT_STREQ(d.imageType, "LIGHT");
  EXPECT_EQ(d.planeKind, 0);
  EXPECT_EQ(d.autoSave, 0);
  EXPECT_EQ(d.calibrate, 0);
  EXPECT_EQ(d.binX, 2);
  EXPECT_EQ(d.startTime, 1700000000);
  EXPECT_EQ(d.exposureSeconds, 0.5);
  EXPECT_EQ(d.startMilliseconds, -1);
  EXPECT_EQ(d.keepGuideLines, 0);
  Tick();
  EXPECT_EQ(sim.Calls("CameraCommand(5)").size(), 1u);  // the plug-in hears the frame was taken
  EXPECT_EQ(Request(guider, CCDREQ_IS_BUSY), 0);

  // The main machine busy: the main camera and nobody hear 1, the guider 0.
  sheet->Start(Seconds(5.0f));
  for (const Row& row : {Row{"main", main, 1}, Row{"guider", guider, 0}, Row{"none", stranger, 1}}) {
    EXPECT_EQ(Request(row.caller, CCDREQ_IS_BUSY), row.busy) << row.name;
  }
  // Request 7 makes the guider drop the frame it is taking.
  EXPECT_EQ(Request(guider, CCDREQ_STOP_CORRECTION), 0);
  EXPECT_TRUE(zc::Controller()->IgnoringGuideFrame());
}

}  // namespace
