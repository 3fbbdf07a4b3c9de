// The requests the video plug-in sends to the camera library, through a test
// host library loaded under the camera library's file name: the role
// question and the two hooks at Open (0 in the AVI mode), the video exposure
// request that can refuse an AVI capture, and the settings-changed note after
// a rebuilt pipeline.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <utility>
#include <vector>

#include "PlugInHelpers.h"
#include "TestHost.h"
#include "TestVideoDevices.h"
#include "VideoPlugIn.h"
#include "VideoSettingsMenu.h"
#include "framework/Dialog.h"
#include "platform/ModuleLoader.h"
#include "platform/TestRegistry.h"

namespace {

namespace fs = std::filesystem;
namespace zp = zylar::platform;
using Request = std::pair<int, int>;  // code, int parameter

// Stands in for the host side of the conversation: it notes each request in order and answers from
// fields that a test can change between calls, so one plug-in object can meet both a consenting
// and a refusing host.
struct Host {
  int isMain = 1;
  int videoExposure = 1;
  std::vector<Request> requests;
  static int Handle(CZylarCCDPlugIn*, int request, int value, double, void*, void* context) {
    auto* self = static_cast<Host*>(context);
    // Answered before the recording step, so the expected lists in the tests need not mention
    // profile name requests.
    if (request == CCDREQ_GET_PROFILE_NAME) return 0;
    self->requests.emplace_back(request, value);
    if (request == CCDREQ_IS_MAIN_CAMERA) return self->isMain;
    if (request == CCDREQ_START_VIDEO_EXPOSURE) return self->videoExposure;
    return 0;
  }
};

class HostRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "video";
    static char* argv[] = {name, nullptr};
    // The application object is created once per process and never deleted. QApplication keeps
    // references to argc and argv, which is why they are static.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    // Each test gets a folder named after itself, and the é takes the module path through
    // non-ASCII handling.
    const fs::path folder = fs::path(ZYLAR_TEST_TMP) / "host é" /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    fs::copy_file(fs::path(ZYLAR_PLUGIN_FIXTURE_DIR) / "ZylarTestHost.so", folder / "CCD.so",
                  fs::copy_options::overwrite_existing);
    module = zp::Module::Load(folder.string(), "CCD.dll");
    ASSERT_TRUE(module.loaded()) << module.error();
    module.Function<TestHostSetHandlerProc>("TestHost_SetHandler")(&Host::Handle, &host);
    ResetPlugInHelpersForTest();
    // The AVI test later exposes 64 x 48 from the origin, which is exactly this stored frame size.
    zylar::video::StoreCaptureFormatSettings({64, 48, 0});
    host.requests.clear();
  }
  void TearDown() override {
    // TearDown runs even when the ASSERT in SetUp failed, so the function may be absent. The
    // handler is cleared here because host, declared last, is destroyed before module.
    if (auto set = module.Function<TestHostSetHandlerProc>("TestHost_SetHandler")) set(nullptr, nullptr);
    ResetPlugInHelpersForTest();
  }
  static std::int32_t OpenWith(CVideoCapturePlugIn& p, std::int32_t mode) {
    const std::int32_t values[5] = {mode, 0, 0, 0, 0};
    return p.Open("", values);
  }

  zp::ScopedTestRegistry registry;
  // Declared before injected, which refers to it, so the injection is undone while the devices
  // still exist.
  videotest::TestDevices devices{std::vector<videotest::TestDevices::Device>{{"Kinevo Vx", videotest::kTestSource}}};
  videotest::ScopedVideoDevices injected{devices};
  zp::Module module;
  Host host;
};

TEST_F(HostRequests, OpenAsksTheRoleAndSendsTheHooks) {
  struct Case {
    int isMain;
    std::int32_t mode;
    std::vector<Request> requests;
  } cases[] = {
      {1, VIDEO_MODE_SINGLE_FRAME, {{CCDREQ_IS_MAIN_CAMERA, 0}, {CCDREQ_UI_HOOK_104, 1}, {CCDREQ_UI_HOOK_105, 1}}},
      {1, VIDEO_MODE_AVI_CAPTURE, {{CCDREQ_IS_MAIN_CAMERA, 0}, {CCDREQ_UI_HOOK_104, 0}, {CCDREQ_UI_HOOK_105, 0}}},
      {0, VIDEO_MODE_FRAME_INTEGRATION, {{CCDREQ_IS_MAIN_CAMERA, 0}}},
      {1, VIDEO_MODE_SERIAL, {}},  // refused before any request
  };
  for (const Case& c : cases) {
    host.isMain = c.isMain;
    // The previous iteration's plug-in is already destroyed here, so nothing it sent on closing
    // can leak into this case's list.
    host.requests.clear();
    CVideoCapturePlugIn p;
    OpenWith(p, c.mode);
    EXPECT_EQ(host.requests, c.requests) << c.mode;
  }
}

TEST_F(HostRequests, TheHostCanRefuseAnAviCapture) {
  const fs::path out = fs::path(ZYLAR_TEST_TMP) / "refused é";
  fs::create_directories(out);
  WriteString("AVIPath", out.c_str());
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_AVI_CAPTURE), 0);
  // Refusal is switched on only after Open has succeeded. StartExposure then asks once, returns 4
  // and leaves no capture.avi; with the answer back at 1 the same call returns 0.
  host.videoExposure = 0;
  host.requests.clear();
  EXPECT_EQ(p.StartExposure(100, 0, 0, 64, 48, 1, 1, 0, 0, 0), 4);
  EXPECT_EQ(host.requests, (std::vector<Request>{{CCDREQ_START_VIDEO_EXPOSURE, 0}}));
  EXPECT_FALSE(fs::exists(out / "capture.avi"));
  host.videoExposure = 1;
  EXPECT_EQ(p.StartExposure(100, 0, 0, 64, 48, 1, 1, 0, 0, 0), 0);
  // Ends the recording before the file's size is read.
  p.AbortExposure();
  EXPECT_GT(fs::file_size(out / "capture.avi"), 0u);
}

TEST_F(HostRequests, ARebuiltPipelineIsReportedAfterTheSettings) {
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  host.requests.clear();
  p.ShowSetupDialog(nullptr, nullptr, nullptr);
  EXPECT_TRUE(host.requests.empty());
  // A suspend and resume pair is enough to count as a rebuilt pipeline, even though the stored
  // format stays the same.
  p.SuspendGraphForFormatDialog();
  p.ResumeGraphAfterFormatDialog();
  const std::int32_t values[5] = {};
  // The camera set-up ("Camera Setup", cancelled here) says nothing.
  std::vector<int> shown;
  // Replaces the real dialog loop: it records the template number and returns 2, the cancel
  // result. The lambda holds shown by reference, so the runner is reset right after the call.
  zylar::video::SetPageRunner([&](zylar::fw::CDialog& window) {
    shown.push_back(window.TemplateId());
    return 2;
  });
  p.ShowSetupDialog(nullptr, values, nullptr);
  zylar::video::SetPageRunner({});
  EXPECT_EQ(shown, std::vector<int>{2003});
  EXPECT_TRUE(host.requests.empty());
  // The change was still pending after the call with values; this call without them reports it.
  // The next one adds nothing, so the count stays at 1.
  p.ShowSetupDialog(nullptr, nullptr, nullptr);
  EXPECT_EQ(host.requests, (std::vector<Request>{{CCDREQ_SETTINGS_CHANGED, 0}}));
  p.ShowSetupDialog(nullptr, nullptr, nullptr);
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
